// The inspection follows a run's steps with the run's own functions, but where a
// run would stop it records the stop and goes on, so that one report shows them all.
#include "inspection.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "base/text_file.h"
#include "base/unique_fd.h"
#include "reply/listing.h"
#include "run/process_message.h"
#include "run/run_server.h"

namespace {

// Only the first three bytes are read: the mark counts only at the very start of a
// file, where an editor saving as UTF-8 puts it.
bool starts_with_byte_order_mark(const std::string& name) {
  unique_fd file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.fd < 0) return false;
  char start[3];
  size_t got = 0;
  while (got < sizeof start) {
    ssize_t n = ::read(file.fd, start + got, sizeof start - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got == sizeof start && byte_order_mark == std::string_view(start, sizeof start);
}

input_marks find_byte_order_marks(const fixed_names& names) {
  input_marks marks;
  marks.exclusions = starts_with_byte_order_mark(names.exclusions);
  marks.config = starts_with_byte_order_mark(names.config);
  marks.requests = starts_with_byte_order_mark(names.requests);
  return marks;
}

exclusion_check check_exclusions(const std::vector<std::string>& words,
                                 const fixed_names& names) {
  exclusion_check check;
  try {
    check.list = load_exclusion_list(command_words(words), names.exclusions, &check.source);
  } catch (const run_failure& failure) {
    check.stop = stop_of(failure);
  }
  return check;
}

config_check check_config(const fixed_names& names) {
  config_check check;
  try {
    check.table = load_directory_table(names.config);
  } catch (const run_failure& failure) {
    check.stop = stop_of(failure);
  }
  return check;
}

// The absolute path of the open directory `fd`, found by entering it for a moment.
std::string directory_path(int fd) {
  unique_fd here(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (here.fd < 0) return {};
  std::string path;
  if (::fchdir(fd) == 0) {
    std::error_code ignored;
    path = std::filesystem::current_path(ignored).string();
    if (::fchdir(here.fd) != 0) throw std::runtime_error("cannot return to the working directory");
  }
  return path;
}

// The replies a regular reply file holds: one closing "/EX" line each.
size_t count_replies(const std::string& entry) {
  request_file replies;
  open_request_file(entry, reply_file_name, replies);
  size_t count = 0;
  std::string line;
  while (read_line(replies.reader, general_line_limit, line))
    if (line == "/EX\n" || line == "/EX") ++count;
  return count;
}

reply_check check_reply(const std::string& entry, const request_file& requests) {
  reply_check check;
  try {
    unique_fd reply = open_reply_file(entry, reply_file_name, requests, reply_access::probe);
    check.exists = reply.fd >= 0;
    struct stat st;
    if (check.exists && ::fstat(reply.fd, &st) == 0 && S_ISREG(st.st_mode)) {
      reply.reset();
      check.pending_replies = count_replies(entry);
    }
  } catch (const run_failure& failure) {
    check.stop = stop_of(failure);
  }
  return check;
}

// The first component of a DOS path that looks like a short name, or empty.
std::string short_name_in(std::string_view path) {
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find_first_of("\\/:", at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(at, end - at);
    if (looks_like_short_name(component)) return std::string(component);
    at = end + 1;
  }
  return {};
}

// Follows the search a listing of `record` would make, counting what it shows.
record_check check_record(const directory_record& record) {
  std::string_view path = without_line_end(record.path);
  record_check check;
  try {
    check.target = map_search_path(path);
    directory_search search;
    errno = 0;
    check.start = start_search(path, search);
    if (check.start != search_start::found) {
      check.error = errno;
      if (check.start == search_start::not_found) check.short_name_part = short_name_in(path);
      return check;
    }
    file_entry entry;
    while (next_entry(search, entry)) {
      if (!is_listed_name(entry.name)) continue;
      ++check.listed_files;
      if (is_dos_name(entry.name)) continue;
      if (check.long_names++ == 0) check.first_long_name = entry.name;
    }
    check.resolved = directory_path(search_directory_fd(search));
  } catch (const run_failure& failure) {
    check.start = search_start::failed;
    check.search_stops = true;
    check.error = failure.error;
  }
  return check;
}

// Each path searched once, however many records configure it: a search of the same
// path finds the same, and a table may hold thousands of records on one directory.
void check_records(const directory_table& table, inspection& result) {
  result.record_search.reserve(table.records.size());
  std::unordered_map<std::string_view, size_t> search_of_path;
  for (const directory_record& record : table.records) {
    auto [search, fresh] =
        search_of_path.try_emplace(without_line_end(record.path), result.searches.size());
    if (fresh) result.searches.push_back(check_record(record));
    result.record_search.push_back(search->second);
  }
}

}  // namespace

run_stop stop_of(const run_failure& failure) {
  return {failure.cause, failure.file, failure.error};
}

namespace {

// The attributes of the open file `fd` (FS_IOC_GETFLAGS); none where the file system
// keeps none.
std::optional<unsigned> attributes_of(int fd) {
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return std::nullopt;
  return static_cast<unsigned>(flags);
}

// The delete unlinks the entry: its own attributes count, and a link's target's do not.
delete_attributes read_delete_attributes(const request_file& requests) {
  delete_attributes attributes;
  unique_fd directory(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.fd >= 0) attributes.directory = attributes_of(directory.fd);
  struct stat entry;
  if (::lstat(requests.entry.c_str(), &entry) == 0 && S_ISREG(entry.st_mode))
    attributes.requests = attributes_of(requests.reader.fd);
  return attributes;
}

// Whether `bytes` after a control-Z are padding alone: more control-Zs, line ends,
// blanks and zeros, as DOS programs fill a file's last block, hold no message.
bool padding_only(std::string_view bytes) {
  return bytes.find_first_not_of(std::string_view("\x1a\r\n \t\0", 6)) == std::string_view::npos;
}

// Where the first control-Z of the open file `fd`, `size` bytes long, stands, when
// text follows it.
std::optional<unread_text> find_unread_text(int fd, uint64_t size) {
  std::unique_ptr<char[]> buffer(new char[read_buffer_size]);
  std::optional<uint64_t> control_z;
  for (uint64_t offset = 0; offset < size;) {
    ssize_t got = ::pread(fd, buffer.get(), read_buffer_size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::string_view piece(buffer.get(), static_cast<size_t>(got));
    if (!control_z) {
      size_t at = piece.find('\x1a');
      if (at != std::string_view::npos) {
        control_z = offset + at;
        piece.remove_prefix(at);
      }
    }
    if (control_z && !padding_only(piece)) return unread_text{*control_z, size - *control_z - 1};
    offset += static_cast<uint64_t>(got);
  }
  return std::nullopt;
}

// Opens and reads the request file into `requests`, as a run would; `requests` stays
// open and locked, for the reply file's check.
request_check read_request_file(const std::string& entry, request_file& requests) {
  request_check check;
  try {
    open_request_file(entry, request_file_name, requests);
    check.opened = true;
    check.attributes = read_delete_attributes(requests);
    check.last_unended = !read_requests(requests.reader, [&](const message_state& message) {
      ++check.messages;
      if (message.request_present) ++check.listing_requests;
    });
    check.unread = find_unread_text(requests.reader.fd,
                                    static_cast<uint64_t>(requests.locked_as.st_size));
  } catch (const run_failure& failure) {
    check.stop = stop_of(failure);
    return check;
  }
  // The lease a run takes before its delete, tried and given back at once.
  try {
    check.lease = lease_request_file(requests);
    check.lease_error = errno;
    if (check.lease == lease_state::held) release_request_file(requests);
  } catch (const run_failure& failure) {
    check.being_written = failure.cause == failure_cause::being_written;
    if (!check.being_written) check.stop = stop_of(failure);
  }
  return check;
}

}  // namespace

bool is_dos_name(std::string_view name) {
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3 ||
      extension.find('.') != std::string_view::npos ||
      (dot != std::string_view::npos && extension.empty()))
    return false;
  for (char c : name) {
    unsigned char b = static_cast<unsigned char>(c);
    if (c == '.') continue;
    if (b <= ' ' || b >= 127 || std::string_view("\"*+,/:;<=>?[\\]|").find(c) != std::string_view::npos)
      return false;
  }
  return true;
}

bool looks_like_short_name(std::string_view component) {
  std::string_view base = component.substr(0, component.find('.'));
  size_t tilde = base.find('~');
  if (tilde == std::string_view::npos || tilde == 0 || base.size() > 8) return false;
  std::string_view digits = base.substr(tilde + 1);
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

inspection inspect_working_directory(const std::vector<std::string>& words) {
  inspection result;
  std::error_code ignored;
  result.working_directory = std::filesystem::current_path(ignored).string();
  // First, as in a run: before anything else converts a time.
  result.zone = inspect_local_zone();
  try {
    result.names = find_fixed_names();
  } catch (const run_failure& failure) {
    // A run stops here; the rest is looked at under the lower-case names.
    result.names_stop = stop_of(failure);
    result.names = {exclusion_file_name, config_file_name, request_file_name, reply_file_name};
  }
  const fixed_names& names = result.names;
  result.marks = find_byte_order_marks(names);
  result.exclusions = check_exclusions(words, names);
  result.config = check_config(names);
  check_records(result.config.table, result);
  // Without the request file there is nothing the reply file could be the same as.
  request_file requests;
  result.requests = read_request_file(names.requests, requests);
  result.reply = check_reply(names.replies, requests);
  return result;
}
