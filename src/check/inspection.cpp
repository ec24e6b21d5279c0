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
#include "run/exchange_files.h"
#include "run/process_message.h"
#include "run/run_server.h"
#include "run/text_file.h"
#include "run/unique_fd.h"

namespace {

exclusion_check check_exclusions(const std::vector<std::string>& words) {
  exclusion_check check;
  try {
    check.list = load_exclusion_list(words, exclusion_file_name, &check.source);
  } catch (const run_failure& failure) {
    check.failure = note_failure(failure);
  }
  return check;
}

config_state state_of(failure_cause cause) {
  switch (cause) {
    case failure_cause::cannot_open:
      return config_state::cannot_open;
    case failure_cause::incomplete_record:
      return config_state::incomplete_record;
    case failure_cause::not_regular_file:
      return config_state::not_regular_file;
    default:
      return config_state::read_failed;
  }
}

config_check check_config() {
  config_check check;
  try {
    check.table = load_directory_table();
  } catch (const run_failure& failure) {
    check.state = state_of(failure.cause);
    check.error = failure.error;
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
    check.failure = note_failure(failure);
  }
  return check;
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
      return check;
    }
    file_entry entry;
    while (next_entry(search, entry))
      if (is_listed_name(entry.name)) ++check.listed_files;
    check.resolved = directory_path(search_directory_fd(search));
  } catch (const run_failure& failure) {
    check.start = search_start::failed;
    check.search_failed = true;
    check.error = failure.error;
  }
  return check;
}

}  // namespace

noted_failure note_failure(const run_failure& failure) {
  return {failure.cause, failure.file, failure.error};
}

namespace {

// Opens and reads the request file into `requests`, as a run would; `requests` stays
// open and locked, for the reply file's check.
request_check read_request_file(const std::string& entry, request_file& requests) {
  request_check check;
  try {
    open_request_file(entry, request_file_name, requests);
    check.opened = true;
    read_requests(requests.reader, [&](const message_state& message) {
      ++check.messages;
      if (message.request_present) ++check.listing_requests;
    });
  } catch (const run_failure& failure) {
    check.failure = note_failure(failure);
  }
  return check;
}

}  // namespace

request_check check_requests(const std::string& file_name) {
  request_file requests;
  return read_request_file(file_name, requests);
}

inspection inspect_working_directory(const std::vector<std::string>& words) {
  inspection result;
  std::error_code ignored;
  result.working_directory = std::filesystem::current_path(ignored).string();
  result.exclusions = check_exclusions(words);
  result.config = check_config();
  for (const directory_record& record : result.config.table.records)
    result.records.push_back(check_record(record));
  // Without the request file there is nothing the reply file could be the same as.
  request_file requests;
  result.requests = read_request_file(request_file_name, requests);
  result.reply = check_reply(reply_file_name, requests);
  return result;
}
