// The inspection follows a run's steps with the run's own functions, but where a
// run would stop it records why and goes on, so that one report shows every fault.
#include "inspection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "reply/listing.h"
#include "run/process_message.h"
#include "run/run_failure.h"
#include "run/run_server.h"
#include "run/text_file.h"

namespace {

exclusion_check check_exclusions(const std::vector<std::string>& words) {
  exclusion_check check;
  try {
    check.list = load_exclusion_list(words, exclusion_file_name, &check.source);
  } catch (const run_failure&) {
    check.read_failed = true;
    check.error = errno;
  }
  return check;
}

// Whether every line of the file can be read; `error` gets the errno if not.
bool reads_to_end(const std::string& file_name, int& error) {
  text_reader reader;
  if (!open_text_read(file_name, reader)) {
    error = errno;
    return false;
  }
  try {
    std::string line;
    while (read_line(reader, general_line_limit, line)) {
    }
  } catch (const run_failure&) {
    error = errno;
    return false;
  }
  return true;
}

config_check check_config() {
  config_check check;
  {
    text_reader probe;
    if (!open_text_read(config_file_name, probe)) {
      check.state = config_state::cannot_open;
      check.error = errno;
      return check;
    }
  }
  try {
    check.table = load_directory_table();
    return check;
  } catch (const run_failure&) {
    // The loader says only that it stopped; a plain read tells the two causes apart.
  }
  check.state = reads_to_end(config_file_name, check.error) ? config_state::incomplete_record
                                                            : config_state::read_failed;
  return check;
}

// The absolute path of the open directory `fd`, found by entering it for a moment.
std::string directory_path(int fd) {
  int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (here < 0) return {};
  std::string path;
  if (::fchdir(fd) == 0) {
    std::error_code ignored;
    path = std::filesystem::current_path(ignored).string();
    if (::fchdir(here) != 0) {
      ::close(here);
      throw std::runtime_error("cannot return to the working directory");
    }
  }
  ::close(here);
  return path;
}

void scan_messages(text_reader& requests, request_check& check) {
  std::string line;
  bool more = read_line(requests, general_line_limit, line);
  while (more) {
    message_state state;
    bool in_message = read_header_block(requests, line, state, nullptr);
    ++check.messages;
    if (state.request_present) ++check.listing_requests;
    more = in_message && skip_request_body(requests, line) &&
           read_line(requests, general_line_limit, line);
  }
}

// Whether the file could be created or truncated, judged without touching it.
reply_check check_reply(const std::string& file_name) {
  reply_check check;
  const char* target = file_name.c_str();
  int mode = W_OK;
  struct stat st;
  if (::stat(target, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      check.error = EISDIR;
      return check;
    }
  } else if (errno == ENOENT) {
    target = ".";
    mode = W_OK | X_OK;
  } else {
    check.error = errno;
    return check;
  }
  check.creatable = ::access(target, mode) == 0;
  if (!check.creatable) check.error = errno;
  return check;
}

}  // namespace

record_check check_record(const directory_record& record) {
  std::string_view path = without_line_end(record.path);
  record_check check;
  check.target = map_search_path(path);
  directory_search search;
  errno = 0;
  check.start = start_search(path, search);
  if (check.start != search_start::found) {
    check.error = errno;
    return check;
  }
  file_entry entry;
  while (next_entry(search, entry))
    if (is_listed_name(entry.name)) ++check.listed_files;
  check.resolved = directory_path(::dirfd(search.dir));
  return check;
}

request_check check_requests(const std::string& file_name) {
  request_check check;
  text_reader requests;
  if (!open_text_read(file_name, requests)) {
    check.error = errno;
    return check;
  }
  check.opened = true;
  try {
    scan_messages(requests, check);
  } catch (const run_failure&) {
    check.read_failed = true;
    check.error = errno;
  }
  return check;
}

inspection inspect_working_directory(const std::vector<std::string>& words) {
  inspection result;
  std::error_code ignored;
  result.working_directory = std::filesystem::current_path(ignored).string();
  result.exclusions = check_exclusions(words);
  result.config = check_config();
  for (const directory_record& record : result.config.table.records)
    result.records.push_back(check_record(record));
  result.requests = check_requests(request_file_name);
  result.reply = check_reply(reply_file_name);
  return result;
}
