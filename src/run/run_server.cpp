// The run: tables first, then the request file, then the reply file, so that a
// missing input never truncates an earlier reply file; every request is answered
// and safely on disk before the request file is deleted.
#include "run_server.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "config/directory_table.h"
#include "config/exclusion_list.h"
#include "exchange_files.h"
#include "memory_reserve.h"
#include "process_message.h"
#include "reply/listing_cache.h"
#include "run_failure.h"
#include "text_file.h"
#include "unique_fd.h"

namespace {

// Makes the directory entry of the reply file durable, so that a crash after the
// request file is deleted can never lose both.
void sync_working_directory() {
  unique_fd directory(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.fd < 0) stop_run(failure_cause::sync_failed, "the working directory");
  if (::fsync(directory.fd) != 0 && errno != EINVAL)
    stop_run(failure_cause::sync_failed, "the working directory");
}

// A reader of the replies that quits, or a file-size limit, must fail a write like a
// full disk does, not kill the run before it can say so.
void ignore_writer_signals() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

void serve_or_throw(const std::vector<std::string>& words, run_mode mode) {
  exclusion_list exclusions = load_exclusion_list(words);
  directory_table directories = load_directory_table();

  request_file requests;
  open_request_file(request_file_name, requests);
  bool answer = mode == run_mode::answer;
  unique_fd reply = open_reply_file(reply_file_name, requests,
                                    answer ? reply_access::create : reply_access::probe);
  text_writer replies;
  if (answer) {
    attach_text_write(reply.release(), replies);
  } else {
    // A rehearsal meets every failure of the message loop without writing a reply.
    int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere < 0) stop_run(failure_cause::cannot_open, "/dev/null");
    attach_text_write(nowhere, replies);
  }
  replies.name = reply_file_name;
  listing_cache listings;
  reply_tables tables{directories, exclusions, answer ? &listings : nullptr};

  answer_requests(requests.reader, replies, tables);

  if (!answer) {
    check_deletable(request_file_name);
    return;
  }
  finish_text_write(replies);
  sync_working_directory();
  check_request_unchanged(request_file_name, requests);
  delete_request_file(request_file_name);
}

}  // namespace

void serve(const std::vector<std::string>& words, run_mode mode) {
  try {
    serve_or_throw(words, mode);
  } catch (const std::bad_alloc&) {
    stop_run(failure_cause::out_of_memory, "memory", ENOMEM);
  }
}

int run_server(const std::vector<std::string>& words) {
  ignore_writer_signals();
  // Too little memory to report a failure: stop before any file is touched.
  if (!set_aside_memory_reserve()) return 1;
  try {
    serve(words, run_mode::answer);
    return 0;
  } catch (const run_failure&) {
    return 1;
  }
}
