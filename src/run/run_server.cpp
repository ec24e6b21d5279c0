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
#include <string>
#include <string_view>

#include "config/directory_table.h"
#include "config/exclusion_list.h"
#include "exchange_files.h"
#include "fixed_names.h"
#include "journal.h"
#include "base/memory_reserve.h"
#include "process_message.h"
#include "reply/listing_cache.h"
#include "reply/local_zone.h"
#include "base/run_failure.h"
#include "base/text_file.h"
#include "base/unique_fd.h"

namespace {

// Syncs the working directory's entries to disk: 0, or the errno of the failure.
int sync_working_directory() {
  unique_fd directory(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.fd < 0) return errno;
  return sync_directory(directory.fd);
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

// A run that stops: the journal told why, where it listens, and status 1.
int stopped(failure_cause cause, const char* file, int error) {
  tell_journal_why(cause, file, error);
  return 1;
}

}  // namespace

void serve(const std::vector<std::string>& arguments, run_mode mode) {
  fixed_names names = find_fixed_names();
  exclusion_list exclusions = load_exclusion_list(command_words(arguments), names.exclusions);
  directory_table directories = load_directory_table(names.config);

  request_file requests;
  open_request_file(names.requests, request_file_name, requests);
  bool answer = mode == run_mode::answer;
  unique_fd reply = open_reply_file(names.replies, reply_file_name, requests,
                                    answer ? reply_access::create : reply_access::probe);
  // A reply file reached through a link into another directory has its entry there.
  reply_directory reply_entry =
      reply.fd >= 0 ? open_reply_directory(names.replies, reply.fd) : reply_directory();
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
  attach_listing_cache(listings, replies);
  reply_tables tables{directories, exclusions, listings};

  answer_requests(requests.reader, replies, tables);

  if (!answer) {
    if (lease_request_file(requests) == lease_state::held) release_request_file(requests);
    check_deletable(requests);
    return;
  }
  finish_text_write(replies);
  // The reply file's entry is durable before the request file's goes, so that a
  // crash between the two can never lose both.
  if (int error = sync_working_directory())
    stop_run(failure_cause::sync_failed, "the working directory", error);
  if (int error = sync_reply_directory(reply_entry))
    stop_run(failure_cause::sync_failed, reply_directory_name, error);
  lease_state lease = lease_request_file(requests);
  check_request_unchanged(requests);
  delete_outcome deleted = delete_request_file(requests, lease);
  // The replies are durable and the request is gone: a status 1 now would be untrue,
  // so what the sysop must know is only told.
  if (deleted == delete_outcome::late_writer)
    tell_sysop("molvek: molvek.out may have been opened for writing as it was deleted: "
               "what was written to it from then on is lost");
  if (sync_working_directory() != 0)
    tell_sysop("molvek: the deletion of molvek.out is not synced to disk; after a power "
               "loss its requests may be answered twice");
}

// With no words the exclusion file is in force: a blank argument must never take it away.
std::vector<std::string> command_words(const std::vector<std::string>& arguments) {
  std::vector<std::string> words;
  for (const std::string& argument : arguments) {
    size_t at = 0;
    while ((at = argument.find_first_not_of(" \t\n", at)) != std::string::npos) {
      size_t end = argument.find_first_of(" \t\n", at);
      words.push_back(argument.substr(at, end - at));
      at = end;
    }
  }
  return words;
}

int run_server(const std::vector<std::string>& words) {
  ignore_writer_signals();
  // The zone first, while every descriptor and all memory are free: a zone file that
  // fails to load would give UTC dates without a word.
  zone_refusal zone;
  if (!load_local_zone(zone))
    return stopped(zone.cause, zone.file ? zone.file.get() : "the zone file", zone.error);
  // Too little memory for the reserve: stop before any file is touched.
  if (!set_aside_memory_reserve()) return stopped(failure_cause::out_of_memory, "memory", ENOMEM);
  try {
    serve(words, run_mode::answer);
    return 0;
  } catch (const run_failure& failure) {
    return stopped(failure.cause, failure.file, failure.error);
  } catch (const std::bad_alloc&) {
    return stopped(failure_cause::out_of_memory, "memory", ENOMEM);
  }
}
