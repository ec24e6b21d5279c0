// The recording of a run's file-system calls: descriptors followed from their opening
// to their closing, file positions kept, and each state-changing call turned into an op.
#include "support/fs_recording.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>

#include "support/syscall_trace.h"
#include "support/test_support.h"

namespace {

// An open file description: descriptors made by dup, or inherited by fork, share it
// and its position.
struct description {
  // Stays -1 for a path outside the recorded directories, and for an entry the recording does not
  // know that was opened without O_CREAT.
  int file = -1;          // the recording's file, or -1 when not tracked
  int directory = -1;     // the recorded directory it is, or -1
  bool append = false;
  // Where the next plain write lands: moved by reads, writes and lseek, left alone by the calls
  // that carry their own offset.
  uint64_t position = 0;
  // A name with neither file nor directory number marks an entry of a recorded directory that is
  // not tracked, and writing to it is reported. An empty name marks a path outside, whose writes
  // are ignored.
  std::string name{};     // the entry it was opened by, for reports
};

// A line that does not parse keeps the result -1, so take treats it like a failed call.
struct parsed_call {
  std::vector<std::string> arguments{};
  long long result = -1;
};

// Splits "name(a, b, c) = r" into its arguments at the commas outside strings,
// brackets and braces, and its result.
parsed_call parse_call(const std::string& line) {
  parsed_call parsed;
  // strace pads the result to a column: "write(4, ""..., 367)        = 367".
  size_t open = line.find('(');
  // Searched from the right, because a string argument may itself contain " = ".
  size_t equals = line.rfind(" = ");
  // Starts on the space before the equals sign and walks back over the padding, so it should land
  // on the closing parenthesis.
  size_t close = equals == std::string::npos ? equals : line.find_last_not_of(' ', equals);
  if (open == std::string::npos || close == std::string::npos || close <= open ||
      line[close] != ')')
    return parsed;
  // Conversion stops at the first character that is no digit, so "-1 ENOENT (...)" gives -1.
  parsed.result = std::strtoll(line.c_str() + equals + 3, nullptr, 0);
  std::string current;
  int depth = 0;
  bool quoted = false;
  for (size_t i = open + 1; i < close; ++i) {
    char c = line[i];
    if (quoted) {
      current += c;
      // A backslash takes the next character with it, so an escaped quote does not end the string.
      // The escapes stay in the argument until unquote undoes them.
      if (c == '\\' && i + 1 < close) current += line[++i];
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    // An iovec such as "[{iov_base="ab", iov_len=2}]" has commas of its own and has to stay one
    // argument, or the offset after it would be counted wrongly.
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') --depth;
    if (c == ',' && depth == 0) {
      parsed.arguments.push_back(current);
      current.clear();
      if (i + 1 < close && line[i + 1] == ' ') ++i;
      continue;
    }
    current += c;
  }
  // The last argument has no comma after it. The test keeps "sync()" at no arguments instead of
  // one empty one.
  if (!current.empty() || !parsed.arguments.empty()) parsed.arguments.push_back(current);
  return parsed;
}

// The text of a quoted strace string, its escapes undone; `whole` says whether strace
// wrote it all (no "..." after the closing quote).
std::string unquote(const std::string& argument, bool* whole = nullptr) {
  // The outermost quotes bound the text, so a "..." that strace puts after the closing quote is
  // left out. Without a quoted string the result is empty and `whole` is false.
  size_t begin = argument.find('"');
  size_t end = argument.rfind('"');
  if (whole) *whole = begin != std::string::npos && end > begin &&
                      argument.compare(end + 1, 3, "...") != 0;
  if (begin == std::string::npos || end <= begin) return {};
  // The two strings are matched by index: the letter after the backslash at position k stands for
  // the byte at position k of `meanings`.
  static const std::string escapes = "ntvfrab", meanings = "\n\t\v\f\r\a\b";
  std::string text;
  for (size_t i = begin + 1; i < end; ++i) {
    if (argument[i] != '\\' || i + 1 >= end) {
      text += argument[i];
      continue;
    }
    char c = argument[++i];
    if (size_t at = escapes.find(c); at != std::string::npos) {
      text += meanings[at];
    } else if (c == 'x' && i + 2 < end) {
      text += static_cast<char>(std::strtol(argument.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else if (c >= '0' && c <= '7') {
      // An octal escape has one to three digits and ends at the first other character: in "\12a"
      // two digits are taken, giving byte 10, and the "a" is copied as itself.
      size_t digits = 1;
      while (digits < 3 && i + digits < end && argument[i + digits] >= '0' &&
             argument[i + digits] <= '7')
        ++digits;
      text += static_cast<char>(std::strtol(argument.substr(i, digits).c_str(), nullptr, 8));
      i += digits - 1;
    } else {
      // An escaped quote or backslash stands for itself.
      text += c;
    }
  }
  return text;
}

// Base 0 reads decimal, 0x and leading-zero octal alike, whichever strace printed.
long long number(const std::string& argument) { return std::strtoll(argument.c_str(), nullptr, 0); }

// Calls that would change a directory in ways the ops cannot say.
const std::set<std::string>& unmodelled_changes() {
  // The chdir family belongs here because resolve takes relative paths from the first recorded
  // directory for the whole run. A call in this set is reported when it succeeded and never
  // becomes an op.
  static const std::set<std::string> calls = {
      "symlink", "symlinkat", "mkdir", "mkdirat", "rmdir", "mknod", "mknodat", "fallocate",
      "copy_file_range", "sendfile", "sendfile64", "splice", "msync", "open_by_handle_at",
      "chmod", "fchmod", "fchmodat", "utimensat", "setxattr", "fsetxattr", "removexattr",
      "fremovexattr", "chdir", "fchdir", "chroot",
  };
  return calls;
}

// A path with "." and ".." taken out and no doubled or trailing "/".
std::string normal_path(const std::string& path) {
  // Works on the text alone, without looking at symbolic links: "/a/./b//../c/" becomes "/a/c". A
  // ".." at the root is dropped, and the result starts with "/" even when the input did not, so
  // callers pass absolute paths.
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = std::min(path.find('/', at), path.size());
    std::string part = path.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string normal;
  for (const std::string& part : parts) normal += "/" + part;
  return normal.empty() ? "/" : normal;
}

// Where a path lies: in which recorded directory (or -1) and under which entry ("."
// for the directory itself).
struct place {
  // Has to be checked before label is called, which uses it as an index.
  int directory = -1;
  std::string entry{};
};

using descriptor_table = std::map<int, std::shared_ptr<description>>;

// Replays the trace one call at a time through take, which must see the calls in trace order: each
// op depends on the entries, sizes and descriptors the earlier calls left. A file is known by a
// number that outlives its names, so an open descriptor can go on writing to it after a rename or
// an unlink.
struct recorder {
  fs_recording recording;
  std::vector<std::string> directory_paths;  // each recorded directory, absolute, normal
  std::map<std::string, int> entries;        // the entries as the run sees them
  std::map<int, uint64_t> sizes;             // each file's size as the run sees it
  std::map<int, descriptor_table> processes; // pid -> its descriptors
  std::map<int, int> parents;                // pid -> the pid that forked it
  std::map<int, std::vector<std::pair<uint64_t, uint64_t>>> written;  // since the last cut
  std::map<int, std::map<uint64_t, std::string>> copies;  // file -> offset -> bytes traced
  std::set<int> uncopied;                    // files with a write the trace cut short
  // Numbers are never reused: a name removed and created again gets a new file.
  int next_file = 1;
  int pid = 0;
  std::string line;

  // Replaying goes on after a problem, so one recording can collect several, each with the trace
  // line that was being taken.
  void problem(const std::string& what) { recording.problems.push_back(what + ": " + line); }

  // Stamps the op with the current line and pid, so the callers fill in just what the call
  // changed.
  void add(fs_op op) {
    op.call = line;
    op.pid = pid;
    recording.ops.push_back(std::move(op));
  }

  // The name of `entry` of directory `directory` in the recording.
  std::string label(const place& where) const {
    return recording.directories[static_cast<size_t>(where.directory)].label + where.entry;
  }

  // The descriptors of the current process; a child starts with its parent's.
  descriptor_table& descriptors() {
    // The copied table holds the same shared descriptions, so a parent and child writing through
    // an inherited descriptor advance one position. References into a std::map survive later
    // insertions, which lets take hold on to its table.
    auto it = processes.find(pid);
    if (it != processes.end()) return it->second;
    auto parent = parents.find(pid);
    descriptor_table inherited;
    if (parent != parents.end() && processes.count(parent->second))
      inherited = processes[parent->second];
    return processes[pid] = inherited;
  }

  // Null for a descriptor whose opening was not seen, such as an inherited standard output;
  // callers have to test for it.
  std::shared_ptr<description> described(const std::string& fd) {
    auto& table = descriptors();
    auto it = table.find(static_cast<int>(number(fd)));
    return it == table.end() ? nullptr : it->second;
  }

  // Where `path` lies, relative to `dirfd` as strace writes it ("AT_FDCWD" or a number).
  place resolve(const std::string& dirfd, const std::string& path) {
    std::string base;
    if (path.starts_with("/")) {
      base = "";
    } else if (dirfd.find("AT_FDCWD") != std::string::npos) {
      // Relative paths start from the first recorded directory, so that one must be the run's
      // working directory.
      base = directory_paths[0];
    } else {
      auto at = described(dirfd);
      // A descriptor of an unrecorded directory gives no place, and the call is then treated as
      // happening elsewhere.
      if (!at || at->directory < 0) return {};
      base = directory_paths[static_cast<size_t>(at->directory)];
    }
    const std::string full = normal_path(base + "/" + path);
    for (size_t k = 0; k < directory_paths.size(); ++k) {
      if (full == directory_paths[k]) return {static_cast<int>(k), "."};
      const std::string& dir = directory_paths[k];
      // Matches direct entries alone. With "/t/run" recorded, "/t/run/1.msg" is entry "1.msg",
      // while "/t/run/sub/x" has a further slash and "/t/run2/x" fails the comparison that
      // includes the slash.
      if (full.size() > dir.size() + 1 && full.compare(0, dir.size() + 1, dir + "/") == 0 &&
          full.find('/', dir.size() + 1) == std::string::npos)
        return {static_cast<int>(k), full.substr(dir.size() + 1)};
    }
    return {};
  }

  void opened(const place& where, const std::string& flags, long long fd) {
    if (fd < 0) return;
    auto opened = std::make_shared<description>();
    // Entered in the table even for a path outside the recorded directories, so that a reused
    // descriptor number cannot still point to the file it meant before.
    descriptors()[static_cast<int>(fd)] = opened;
    if (where.directory < 0) return;
    if (where.entry == ".") {
      opened->directory = where.directory;
      opened->name = recording.directories[static_cast<size_t>(where.directory)].label;
      return;
    }
    const std::string name = label(where);
    opened->name = name;
    opened->append = flags.find("O_APPEND") != std::string::npos;
    auto entry = entries.find(name);
    if (entry == entries.end()) {
      if (flags.find("O_CREAT") == std::string::npos) return;  // not a file the run writes
      // A new file starts empty, so O_TRUNC adds no truncate op here. For an entry that exists it
      // is the other way round: no create, but a cut to 0 when O_TRUNC is given.
      int file = next_file++;
      entries[name] = file;
      sizes[file] = 0;
      add({.kind = fs_op_kind::create, .file = file, .name = name, .directory = where.directory});
      opened->file = file;
      return;
    }
    opened->file = entry->second;
    if (flags.find("O_TRUNC") != std::string::npos) cut(opened->file, 0);
  }

  // Ops hold offsets and lengths, and the bytes are taken from the file's final state. A write of
  // 100 bytes at 0 followed by a cut to 60 has lost 40 of them, hence the problem. Descriptor
  // positions are left alone, as ftruncate leaves them.
  void cut(int file, uint64_t length) {
    for (const auto& [offset, size] : written[file])
      if (offset + size > length)
        problem("a write cut again later: its bytes are not in the final file");
    written[file].clear();
    sizes[file] = length;
    add({.kind = fs_op_kind::truncate, .file = file, .length = length});
  }

  // `at` is the explicit offset of a positioned write, or -1 to write at the description's
  // position. `count` is what the call returned, which may be less than it was asked to write.
  void wrote(const std::shared_ptr<description>& to, long long count, long long at,
             const std::string& data_argument) {
    if (!to || count <= 0) return;
    if (to->file < 0) {
      if (!to->name.empty() && to->directory < 0) problem("a write to a file not tracked");
      return;
    }
    // An appending descriptor writes at the current end, wherever its position was and whoever
    // extended the file.
    uint64_t offset = at >= 0 ? static_cast<uint64_t>(at)
                              : to->append ? sizes[to->file] : to->position;
    uint64_t length = static_cast<uint64_t>(count);
    // Ranges are half open: after 100 bytes at 0, a write at 100 is no overlap, but 20 bytes at 90
    // are, since 90 < 100 and 0 < 110.
    for (const auto& [o, n] : written[to->file])
      if (offset < o + n && o < offset + length)
        problem("an overwrite: the final bytes cannot stand for each write");
    written[to->file].push_back({offset, length});
    bool whole = false;
    std::string data = unquote(data_argument, &whole);
    // After a short write the copy is cut to what was written: "abcdef" with result 4 keeps
    // "abcd". A string strace shortened, or no string at all, marks the file as one that cannot be
    // rebuilt from the trace.
    if (whole && data.size() >= length) copies[to->file][offset] = data.substr(0, length);
    else uncopied.insert(to->file);
    // A positioned write leaves the position where it was.
    if (at < 0) to->position = offset + length;
    sizes[to->file] = std::max(sizes[to->file], offset + length);
    add({.kind = fs_op_kind::write, .file = to->file, .offset = offset, .length = length});
  }

  // A description with neither number lies outside the recording or is untracked, and its sync
  // adds no op.
  void synced(const std::shared_ptr<description>& what) {
    if (!what) return;
    if (what->directory >= 0)
      add({.kind = fs_op_kind::directory_sync, .directory = what->directory});
    else if (what->file >= 0)
      add({.kind = fs_op_kind::file_sync, .file = what->file});
  }

  void removed(const place& where) {
    if (where.directory < 0 || where.entry == ".") return;
    const std::string name = label(where);
    auto entry = entries.find(name);
    if (entry == entries.end()) {
      problem("an unlink of a file not tracked");
      return;
    }
    // The op is added first because it needs the file number in the entry erased below. Size and
    // copied bytes stay, for bytes_from_copies and for descriptors still open.
    add({.kind = fs_op_kind::remove, .file = entry->second, .name = name,
         .directory = where.directory});
    entries.erase(entry);
  }

  void renamed(const place& from, const place& to, const std::string& flags) {
    // A rename wholly outside the recorded directories is ignored. Past the next check both ends
    // lie in the same recorded directory, which is why the op needs a single directory number.
    if (from.directory < 0 && to.directory < 0) return;
    if (from.directory != to.directory) return problem("a rename into or out of a directory");
    if (flags.find("RENAME_EXCHANGE") != std::string::npos) return problem("an exchange");
    auto entry = entries.find(label(from));
    if (entry == entries.end()) return problem("a rename of a file not tracked");
    const int file = entry->second;
    entries.erase(entry);
    // A file that already had the target name loses it here without a remove op: the rename op
    // stands for both changes.
    entries[label(to)] = file;
    add({.kind = fs_op_kind::rename, .file = file, .name = label(to), .from = label(from),
         .directory = to.directory});
  }

  void linked(const place& from, const place& to) {
    if (to.directory < 0) return;  // a name elsewhere: the file's own changes are still seen
    auto entry = from.directory < 0 ? entries.end() : entries.find(label(from));
    if (entry == entries.end()) return problem("a link to a file not tracked");
    // Both names now lead to one file number, so a write through either is a write to the same
    // file.
    entries[label(to)] = entry->second;
    add({.kind = fs_op_kind::link, .file = entry->second, .name = label(to),
         .directory = to.directory});
  }

  void take(const traced_call& call) {
    line = call.line;
    pid = call.pid;
    const std::string& name = call.name;
    parsed_call c = parse_call(call.line);
    const std::vector<std::string>& a = c.arguments;
    // Tested before the general failure check and before any descriptor work, because these calls
    // are reported and not replayed.
    if (unmodelled_changes().count(name)) {
      if (c.result >= 0) problem("a call the power-loss model does not know");
      return;
    }
    if (c.result < 0) return;  // a failed call changed nothing
    // Also gives a process its table, inherited from its parent where there is one, before the
    // call is acted on.
    auto& table = descriptors();
    if (name == "openat" && a.size() >= 3) {
      opened(resolve(a[0], unquote(a[1])), a[2], c.result);
    } else if (name == "open" && a.size() >= 2) {
      opened(resolve("AT_FDCWD", unquote(a[0])), a[1], c.result);
    } else if (name == "creat" && !a.empty()) {
      opened(resolve("AT_FDCWD", unquote(a[0])), "O_CREAT|O_TRUNC", c.result);
    } else if (name == "close" && !a.empty()) {
      // Drops one reference: a duplicate in this table or in another process keeps the description
      // and its position alive.
      table.erase(static_cast<int>(number(a[0])));
    } else if ((name == "dup" || name == "dup2" || name == "dup3") && !a.empty()) {
      // When the source is not tracked, the target number must be forgotten too: dup2 may have
      // closed a tracked file there, and later writes to that number would be charged to it.
      if (auto from = described(a[0])) table[static_cast<int>(c.result)] = from;
      else table.erase(static_cast<int>(c.result));
    } else if (name == "fcntl" && a.size() >= 2 && a[1].find("F_DUPFD") != std::string::npos) {
      if (auto from = described(a[0])) table[static_cast<int>(c.result)] = from;
    } else if (name == "write" && a.size() >= 2) {
      wrote(described(a[0]), c.result, -1, a[1]);
    } else if (name == "writev" && !a.empty()) {
      // The data sits in an iovec and is not unpacked. The empty argument marks the file as
      // uncopied, so its bytes can come from disk alone.
      wrote(described(a[0]), c.result, -1, {});
    } else if (name == "pwrite64" && a.size() >= 4) {
      wrote(described(a[0]), c.result, number(a.back()), a[1]);
    } else if (name == "pwritev" && a.size() >= 4) {
      wrote(described(a[0]), c.result, number(a.back()), {});
    } else if (name == "pwritev2" && a.size() >= 5) {
      // The flags come last, so the offset is the argument before them. An offset of -1 means the
      // current position to the kernel, and wrote reads -1 the same way.
      wrote(described(a[0]), c.result, number(a[a.size() - 2]), {});
    } else if ((name == "read" || name == "readv") && !a.empty()) {
      // Reads matter because a later write through the same description starts where they ended.
      if (auto from = described(a[0])) from->position += static_cast<uint64_t>(c.result);
    } else if (name == "lseek" && !a.empty()) {
      // The result is the new absolute offset, so the whence argument need not be looked at.
      if (auto at = described(a[0])) at->position = static_cast<uint64_t>(c.result);
    } else if (name == "ftruncate" && a.size() >= 2) {
      auto what = described(a[0]);
      if (what && what->file >= 0) cut(what->file, static_cast<uint64_t>(number(a[1])));
      else if (what && !what->name.empty()) problem("a truncate of a file not tracked");
    } else if (name == "truncate" && a.size() >= 2) {
      const place where = resolve("AT_FDCWD", unquote(a[0]));
      if (where.directory >= 0 && entries.count(label(where)))
        cut(entries[label(where)], static_cast<uint64_t>(number(a[1])));
      else if (where.directory >= 0)
        problem("a truncate of a file not tracked");
    } else if (name == "fsync" || name == "fdatasync") {
      if (!a.empty()) synced(described(a[0]));
    } else if (name == "sync" || name == "syncfs") {
      // Both become one op for everything, whichever descriptor syncfs was given.
      add({.kind = fs_op_kind::full_sync});
    } else if (name == "sync_file_range" && !a.empty()) {
      auto what = described(a[0]);
      if (what && what->file >= 0) add({.kind = fs_op_kind::writeback_hint, .file = what->file});
    } else if (name == "unlink" && !a.empty()) {
      removed(resolve("AT_FDCWD", unquote(a[0])));
    } else if (name == "unlinkat" && a.size() >= 2) {
      const place where = resolve(a[0], unquote(a[1]));
      // With AT_REMOVEDIR the call is a rmdir, which no op can express.
      if (a.size() >= 3 && a[2].find("AT_REMOVEDIR") != std::string::npos) {
        if (where.directory >= 0) problem("a directory removed");
      } else {
        removed(where);
      }
    } else if (name == "rename" && a.size() >= 2) {
      renamed(resolve("AT_FDCWD", unquote(a[0])), resolve("AT_FDCWD", unquote(a[1])), {});
    } else if ((name == "renameat" || name == "renameat2") && a.size() >= 4) {
      renamed(resolve(a[0], unquote(a[1])), resolve(a[2], unquote(a[3])),
              a.size() >= 5 ? a[4] : std::string());
    } else if (name == "link" && a.size() >= 2) {
      linked(resolve("AT_FDCWD", unquote(a[0])), resolve("AT_FDCWD", unquote(a[1])));
    } else if (name == "linkat" && a.size() >= 4) {
      linked(resolve(a[0], unquote(a[1])), resolve(a[2], unquote(a[3])));
    }
  }

  // The bytes of a file written and then removed, from the trace's copies of its writes.
  bool bytes_from_copies(int file, std::string& bytes) {
    // One write with missing bytes is enough to give up, since the gap could not be told from real
    // zeros.
    if (uncopied.count(file)) return false;
    auto initial = recording.initial_bytes.find(file);
    if (initial != recording.initial_bytes.end()) bytes = initial->second;
    // Starts from the bytes before the run, brought to the last known size: cut when the file
    // shrank, filled with zeros where it grew.
    bytes.resize(sizes[file], '\0');
    for (const auto& [offset, piece] : copies[file])
      if (offset < bytes.size()) {
        // Clips a piece that runs past the end: with a size of 10, a 5-byte piece at 8 keeps 2
        // bytes.
        const size_t kept = std::min(piece.size(), static_cast<size_t>(bytes.size() - offset));
        bytes.replace(offset, kept, piece, 0, kept);
      }
    return true;
  }
};

// Whether a call makes a new process, which starts with a copy of its maker's descriptors.
bool makes_a_process(const std::string& name) {
  return name == "fork" || name == "vfork" || name == "clone" || name == "clone3";
}

}  // namespace

// Needs at least one directory, the working directory first, and absolute paths. It must run after
// the traced program has ended and before its files are changed, because final bytes are read from
// disk. Labels have to keep equal entry names of different directories apart.
fs_recording record_fs_calls(const std::string& trace_file,
                             const std::vector<fs_directory>& directories) {
  recorder r;
  r.recording.directories = directories;
  for (const fs_directory& directory : directories) {
    r.directory_paths.push_back(normal_path(directory.path));
    for (const auto& [entry, bytes] : directory.initial) {
      const std::string name = directory.label + entry;
      int file = r.next_file++;
      r.recording.initial_entries[name] = file;
      r.recording.initial_bytes[file] = bytes;
      // The recording keeps the starting state, while the recorder's own copies of the names and
      // sizes change as the calls are replayed.
      r.entries[name] = file;
      r.sizes[file] = bytes.size();
    }
  }
  const std::vector<traced_call> calls = read_trace(trace_file);
  // A child's first calls may come before the call that made it has returned.
  for (const traced_call& call : calls)
    if (makes_a_process(call.name))
      if (long long child = parse_call(call.line).result; child > 0)
        r.parents[static_cast<int>(child)] = call.pid;
  // A second pass, after every parent is known, so that a child's first call already finds whose
  // descriptors to copy.
  for (const traced_call& call : calls) r.take(call);
  // Problems found from here on belong to no single call and must not quote the last one.
  r.line.clear();
  for (const fs_op& op : r.recording.ops) {
    if (op.kind != fs_op_kind::write || r.recording.final_bytes.count(op.file)) continue;
    // Searches by number because the file may have been renamed since the write. With several
    // links the first name in order is used, as they all hold the same bytes.
    auto entry = std::find_if(r.entries.begin(), r.entries.end(),
                              [&](const auto& e) { return e.second == op.file; });
    if (entry != r.entries.end()) {
      // An entry matching no non-empty label belongs to the first directory. For the label "out/",
      // "out/1.msg" is read as "1.msg" in that directory's path.
      const fs_directory* in = &directories[0];
      for (const fs_directory& directory : directories)
        if (!directory.label.empty() && entry->first.starts_with(directory.label)) in = &directory;
      r.recording.final_bytes[op.file] =
          read_file(in->path + "/" + entry->first.substr(in->label.size()));
    } else if (std::string bytes; r.bytes_from_copies(op.file, bytes)) {
      // The file has no name left to read it by, so its bytes are put together from the traced
      // writes.
      r.recording.final_bytes[op.file] = bytes;
    } else {
      r.problem("a written file gone at the end, its writes not all in the trace");
    }
  }
  return r.recording;
}

fs_recording record_fs_calls(const std::string& trace_file, const std::string& dir,
                             const std::map<std::string, std::string>& initial) {
  // With an empty label the names in the recording are the bare entry names.
  return record_fs_calls(trace_file, {{.path = dir, .label = "", .initial = initial}});
}

std::string describe_op(const fs_recording& recording, const fs_op& op) {
  // Prefers the name from before the run, then the first one an op gave the file. A file created
  // as "tmp" and renamed to "1.msg" is thus called "tmp" in its writes, even those after the
  // rename.
  auto file_name = [&](int file) {
    for (const auto& [name, f] : recording.initial_entries)
      if (f == file) return name;
    for (const fs_op& o : recording.ops)
      if ((o.kind == fs_op_kind::create || o.kind == fs_op_kind::link ||
           o.kind == fs_op_kind::rename) &&
          o.file == file)
        return o.name;
    return "file " + std::to_string(file);
  };
  auto directory_name = [&](int directory) {
    const std::string& label = recording.directories.empty()
                                   ? std::string()
                                   : recording.directories[static_cast<size_t>(directory)].label;
    return label.empty() ? std::string("the directory") : "the directory " + label;
  };
  switch (op.kind) {
    case fs_op_kind::create: return "create " + op.name;
    case fs_op_kind::remove: return "unlink " + op.name;
    case fs_op_kind::rename: return "rename " + op.from + " to " + op.name;
    case fs_op_kind::link: return "link " + op.name + " to " + file_name(op.file);
    case fs_op_kind::truncate:
      return "truncate " + file_name(op.file) + " to " + std::to_string(op.length);
    case fs_op_kind::write:
      return "write " + file_name(op.file) + " " + std::to_string(op.length) + " bytes at " +
             std::to_string(op.offset);
    case fs_op_kind::file_sync: return "fsync " + file_name(op.file);
    case fs_op_kind::directory_sync: return "fsync of " + directory_name(op.directory);
    case fs_op_kind::full_sync: return "sync of everything";
    case fs_op_kind::writeback_hint: return "early writeback of " + file_name(op.file);
  }
  return "?";
}
