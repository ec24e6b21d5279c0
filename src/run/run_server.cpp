// The run: tables first, then the request file, then the reply file, so that a
// missing input never truncates an earlier reply file; every request is answered
// and safely on disk before the request file is deleted.
#include "run_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "config/directory_table.h"
#include "config/exclusion_list.h"
#include "process_message.h"
#include "reply/listing_cache.h"
#include "run_failure.h"
#include "text_file.h"

namespace {

// Makes the directory entry of the reply file durable, so that a crash after the
// request file is deleted can never lose both.
bool sync_working_directory() {
  int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0 || errno == EINVAL;
  ::close(fd);
  return ok;
}

int serve(const std::vector<std::string>& words) {
  exclusion_list exclusions = load_exclusion_list(words);
  directory_table directories = load_directory_table();

  text_reader requests;
  if (!open_text_read(request_file_name, requests)) return 1;
  text_writer replies;
  if (!open_text_write(reply_file_name, replies)) return 1;
  listing_cache listings;
  open_listing_cache(reply_file_name, listings);
  reply_tables tables{directories, exclusions, &listings};

  std::string line;
  line.reserve(general_line_limit);
  bool more = read_line(requests, general_line_limit, line);
  while (more) more = process_message(requests, replies, tables, line);

  finish_text_write(replies);
  if (!sync_working_directory()) return 1;
  ::unlink(request_file_name);
  return 0;
}

}  // namespace

int run_server(const std::vector<std::string>& words) {
  try {
    return serve(words);
  } catch (const run_failure&) {
    return 1;
  } catch (const std::bad_alloc&) {
    return 1;
  }
}
