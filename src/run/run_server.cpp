// The run: tables first, then the request file, then the reply file, so that a
// missing input never truncates an earlier reply file; every request is answered
// and safely on disk before the request file is deleted.
#include "run_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string_view>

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

// Syncs the working directory's entries to disk: 0, or the errno of the failure. A
// directory that cannot be synced at all (EINVAL) has nothing there to lose.
int sync_working_directory() {
  unique_fd directory(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.fd < 0) return errno;
  return ::fsync(directory.fd) == 0 || errno == EINVAL ? 0 : errno;
}

// The one line a run writes, where its status 0 hides something the sysop must know.
// It allocates nothing, as it comes after the delete, where no failure may stop the run.
void tell_sysop(std::string_view line) {
  char end = '\n';
  iovec parts[] = {{const_cast<char*>(line.data()), line.size()}, {&end, 1}};
  ssize_t ignored = ::writev(STDERR_FILENO, parts, 2);
  (void)ignored;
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
  // The reply file's entry is durable before the request file's goes, so that a
  // crash between the two can never lose both.
  if (int error = sync_working_directory())
    stop_run(failure_cause::sync_failed, "the working directory", error);
  check_request_unchanged(request_file_name, requests);
  delete_request_file(request_file_name);
  // The replies are durable and the request is gone: a status 1 now would be untrue,
  // so a delete that may not survive a power loss is only told.
  if (sync_working_directory() != 0)
    tell_sysop("molvek: the deletion of molvek.out is not synced to disk; after a power "
               "loss its requests may be answered twice");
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
