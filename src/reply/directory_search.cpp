// The directory search on Linux: DOS paths become Linux directories looked up
// without regard to case, and one stat per candidate decides what is a plain file.
#include "directory_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

#include <memory>

#include "local_date.h"
#include "base/run_failure.h"
#include "base/byte_words.h"
#include "base/line_text.h"
#include "base/unique_fd.h"

namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Whether a name holds nothing but printable ASCII and no "/", as most names do:
// such a name needs no closer look. Eight bytes a step.
bool is_plain_name(std::string_view name) {
  auto plain_word = [](uint64_t word) {
    return (word & byte_highs) == 0 && !any_byte_below(word, 32) && !any_byte_is(word, '/');
  };
  size_t i = 0;
  for (; i + 8 <= name.size(); i += 8)
    if (!plain_word(load_word(name.data() + i))) return false;
  for (; i < name.size(); ++i) {
    auto raw = static_cast<unsigned char>(name[i]);
    if (raw < 32 || raw >= 128 || raw == '/') return false;
  }
  return true;
}

// Whether the stat of a listed entry failed in a way that shows the entry leads to no
// file the run can reach, now or on any retry: gone (a dangling link, or deleted while
// listed), a link through a plain file, a link loop, a name too long on the way, a
// directory on the way that may not be entered. Such an entry is no plain file to list.
// Every other error stops the run: those of its own resources (EMFILE, ENFILE, ENOMEM,
// EIO), and those that show nothing about the entry (EOVERFLOW: a file this build
// cannot describe; EINTR, ESTALE, ENOTCONN, EPERM from a network or FUSE file system;
// anything stat is not documented to give), since a plain file may lie behind them.
bool leads_to_no_file(int error) {
  return error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG ||
         error == EACCES;
}

// Failures that come from how the directories are set up and last until the sysop
// changes that: the listing shows them and the run goes on. Any other failure (no
// descriptor, no memory, I/O) may pass, so it stops the run to be retried.
bool is_persistent(int error) {
  return error == EACCES || error == ELOOP || error == ENAMETOOLONG;
}

[[noreturn]] void stop_search(int error) {
  stop_run(failure_cause::search_failed, "a listed directory", error);
}

// Reads the next entry, or null at the end; a failed read stops the run, since a
// listing cut short would pass for a complete one.
dirent* read_entry(DIR* dir) {
  errno = 0;
  dirent* d = ::readdir(dir);
  if (!d && errno != 0) stop_search(errno);
  return d;
}

// Reads every name of `parent`: false with a persistent errno when it cannot be read.
bool read_names(int parent, case_names::directory_names& names) {
  unique_fd fd(::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.fd < 0) {
    if (!is_persistent(errno)) stop_search(errno);
    return false;
  }
  DIR* dir = ::fdopendir(fd.fd);
  if (!dir) stop_search(errno);
  fd.release();
  std::unique_ptr<DIR, int (*)(DIR*)> owned(dir, ::closedir);
  while (dirent* d = read_entry(dir)) {
    std::string upper = d->d_name;
    upper_case(upper);
    names.emplace_back(std::move(upper), d->d_name);
  }
  std::sort(names.begin(), names.end());
  names.shrink_to_fit();
  return true;
}

// The entry of a directory with `names` that `name` means: the one of exactly that
// name, or else the case variant that sorts first by bytes; false with errno ENOENT
// when there is none.
bool choose_entry(const case_names::directory_names& names, const std::string& name,
                  std::string& found) {
  std::string upper = name;
  upper_case(upper);
  auto first = std::lower_bound(names.begin(), names.end(), upper,
                                [](const auto& entry, const std::string& key) { return entry.first < key; });
  auto end = first;
  while (end != names.end() && end->first == upper) ++end;
  if (first == end) {
    errno = ENOENT;
    return false;
  }
  auto exact = std::find_if(first, end, [&](const auto& entry) { return entry.second == name; });
  found = exact != end ? exact->second : first->second;
  return true;
}

// Opens the component `name` of the directory `parent`, whose path as resolved is
// `resolved`; `found` is the entry taken. In a directory already read, the entry is
// chosen from its names; otherwise the exact name is tried first, and the directory
// is read only when there is no entry of that name at all.
int open_component(int parent, const std::string& resolved, const std::string& name,
                   case_names& names, std::string& found) {
  auto known = names.directories.find(resolved);
  if (known == names.directories.end()) {
    found = name;
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    // An entry of exactly this name that leads nowhere (a dangling link) is still
    // the entry meant; a case variant is taken only when there is none.
    struct stat st;
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = ENOENT;
      return -1;
    }
    if (errno != ENOENT) return -1;
    case_names::directory_names read;
    if (!read_names(parent, read)) return -1;
    known = names.directories.emplace(resolved, std::move(read)).first;
  }
  if (!choose_entry(known->second, name, found)) return -1;
  return ::openat(parent, found.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

struct directory_stream {
  DIR* dir;
};

directory_search::~directory_search() {
  if (!stream) return;
  ::closedir(stream->dir);
  delete stream;
}

int search_directory_fd(const directory_search& search) {
  return ::dirfd(search.stream->dir);
}

search_target map_search_path(std::string_view path) {
  search_target target;
  target.drive = find_dos_drive(path);
  if (target.drive.rule != drive_rule::none) path.remove_prefix(2);
  std::string p;
  if (target.drive.rule == drive_rule::mapped) {
    // C:\BBS and the drive-relative C:BBS both lie under the entry.
    p = target.drive.entry;
    if (path.empty() || (path[0] != '\\' && path[0] != '/')) p.push_back('/');
  }
  p.append(path);
  for (char& c : p)
    if (c == '\\') c = '/';

  size_t slash = p.rfind('/');
  std::string_view name = p;
  if (slash == std::string::npos) {
    target.directory.assign(1, '.');  // the working directory
  } else {
    target.directory.assign(p, 0, slash == 0 ? 1 : slash);
    name.remove_prefix(slash + 1);
  }
  target.pattern.reserve(name.size() + 1);
  target.pattern.append(name).push_back('*');
  return target;
}

int open_directory_ignoring_case(const std::string& directory) {
  case_names names;
  return open_directory_ignoring_case(directory, names);
}

int open_directory_ignoring_case(const std::string& directory, case_names& names) {
  bool absolute = !directory.empty() && directory[0] == '/';
  unique_fd fd(::open(absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string resolved = absolute ? "/" : ".";
  std::string found;
  size_t pos = 0;
  while (fd.fd >= 0 && pos < directory.size()) {
    size_t next = directory.find('/', pos);
    if (next == std::string::npos) next = directory.size();
    std::string component = directory.substr(pos, next - pos);
    pos = next + 1;
    if (component.empty()) continue;
    int child = open_component(fd.fd, resolved, component, names, found);
    int saved = errno;
    fd.reset(child);
    errno = saved;
    resolved.append(1, '/').append(found);
  }
  return fd.release();
}

search_start start_search(std::string_view path, directory_search& search) {
  case_names names;
  return start_search(map_search_path(path), search, names);
}

search_start start_search(search_target target, directory_search& search, case_names& names) {
  unique_fd fd(open_directory_ignoring_case(target.directory, names));
  if (fd.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return search_start::not_found;
    if (is_persistent(errno)) return search_start::failed;
    stop_search(errno);
  }
  auto stream = std::make_unique<directory_stream>();
  stream->dir = ::fdopendir(fd.fd);
  if (!stream->dir) stop_search(errno);
  fd.release();
  search.stream = stream.release();
  search.pattern = std::move(target.pattern);
  search.matches_every_name = search.pattern == "*";
  return search_start::found;
}

bool next_entry(directory_search& search, file_entry& entry) {
  DIR* dir = search.stream->dir;
  int fd = ::dirfd(dir);
  while (dirent* d = read_entry(dir)) {
    // The name first: an entry that would never be listed is never stat-ed, so that
    // whatever it leads to cannot stop a run.
    std::string_view name = d->d_name;
    if (!is_listed_name(name)) continue;
    if (!search.matches_every_name && !wildcard_match(search.pattern, name)) continue;
    struct stat st;
    if (::fstatat(fd, d->d_name, &st, 0) != 0) {
      if (leads_to_no_file(errno)) continue;
      stop_search(errno);
    }
    if (!S_ISREG(st.st_mode)) continue;
    const local_date date = date_of_time(st.st_mtime);
    entry.name = name;
    entry.size = static_cast<uint64_t>(st.st_size);
    entry.year = date.year;
    entry.month = date.month;
    entry.day = date.day;
    entry.device = st.st_dev;
    entry.inode = st.st_ino;
    return true;
  }
  return false;
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
  // Greedy matching with one backtrack point: linear for the patterns in use.
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || upper_char(pattern[p]) == upper_char(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_listed_name(std::string_view name) {
  if (name.empty() || !is_ascii_alnum(name[0]) || name.size() > NAME_MAX) return false;
  if (is_plain_name(name)) return true;
  // The BBS reads the reply file with its top bits cleared: 0x8A is a line feed
  // there and 0xAF a "/", so such a name could end the reply or forge another one.
  char seen[NAME_MAX];
  bool slash = false;
  for (size_t i = 0; i < name.size(); ++i) {
    auto raw = static_cast<unsigned char>(name[i]);
    seen[i] = static_cast<char>(raw & 127);
    if (raw < 32 || seen[i] == '\n') return false;
    slash = slash || seen[i] == '/';
  }
  // Without a "/" there is no end-of-message mark to look for.
  return !slash || !is_end_of_message(std::string_view(seen, name.size()));
}
