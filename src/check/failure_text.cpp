// Failure wording shared by the report's sections and its verdict, so that the
// same fault reads the same in both places.
#include "failure_text.h"

#include <cerrno>
#include <cstring>

#include "config/directory_table.h"
#include "config/exclusion_list.h"
#include "run/run_server.h"

// An `error` of 0 means there is no system reason to give, and `what` stands alone. With EACCES,
// "cannot be read" becomes "cannot be read (Permission denied)".
std::string with_reason(const std::string& what, int error) {
  return error == 0 ? what : what + " (" + std::strerror(error) + ")";
}

std::string open_failure(int error) {
  return error == ENOENT ? "not found" : with_reason("cannot be opened", error);
}

namespace {

// The order of the tests matters: the exclusion file's ENOENT must be caught before the general
// wording would call it "not found". Its other errors go on to open_failure like any other
// input's. Past the second test only the reply file is left.
std::string cannot_open_text(const std::string& file, int error) {
  // An exclusion file not there never stops a run: one that is an entry but no file is.
  if (file == exclusion_file_name && error == ENOENT)
    return quoted(file) + " is there but leads to no file (a dangling link, a share not "
           "mounted?): the directories it hides would be shown";
  if (file != reply_file_name) return quoted(file) + " " + open_failure(error);
  // ENXIO is what a non-blocking open for writing gives on a FIFO without a reader.
  if (error == ENXIO) return quoted(file) + " is a FIFO that nobody reads";
  // The reply file is one a run creates, so even ENOENT is worded as a failed creation, not as
  // "not found".
  return with_reason(quoted(file) + " cannot be created", error);
}

// Every name but the request file's gets the reply file's wording, so a lock on a third file would
// need a case of its own.
std::string locked_text(const std::string& file) {
  if (file == request_file_name)
    return quoted(file) + " is locked: a run is in progress, or the BBS is adding to it";
  return quoted(file) + " is locked: the BBS is taking up the replies of the last run";
}

}  // namespace

// Each case returns a whole clause without a closing full stop. The switch has no default, which
// lets a compiler's -Wswitch point out a cause added to the enum but not worded here.
std::string failure_text(const noted_failure& failure) {
  const std::string& file = failure.file;
  const int error = failure.error;
  switch (failure.cause) {
    case failure_cause::cannot_open:
      return cannot_open_text(file, error);
    case failure_cause::read_failed:
      return with_reason(quoted(file) + " cannot be read", error);
    case failure_cause::write_failed:
      return with_reason(quoted(file) + " cannot be written", error);
    case failure_cause::sync_failed:
      // `file` goes in without quotes, as it does for search_failed and zone_not_loaded: the
      // thrower's text opens the clause as it stands.
      return with_reason(file + " cannot be synced to disk", error);
    case failure_cause::delete_failed:
      // The consequence follows the parenthesised reason, so the clause still reads well when
      // `error` is 0 and the parentheses are dropped.
      return with_reason(quoted(file) + " cannot be deleted", error) +
             ": the replies would be written but the messages kept, to be answered again";
    case failure_cause::locked:
      return locked_text(file);
    case failure_cause::not_regular_file:
      return quoted(file) + " is not a regular file (a FIFO, device, directory or socket)";
    case failure_cause::same_file:
      return quoted(file) + " is the same file as " + quoted(request_file_name) +
             " (a link): truncating it would destroy the messages";
    case failure_cause::changed:
      return with_reason(quoted(file) + " changed while the run read it", error);
    case failure_cause::incomplete_record:
      // The text names the configuration file by its constant; `file` and `error` play no part in
      // it, nor in the empty_table text.
      return "the last directory record in " + quoted(config_file_name) +
             " lacks its path or description line: the file ends too early";
    case failure_cause::empty_table:
      return "the directory table is empty and " + quoted(request_file_name) +
             " holds a message: the run stops at its reply body (no records after the first "
             "line containing \"*** EOF\" in " +
             quoted(config_file_name) + ", or no such line)";
    case failure_cause::search_failed:
      return with_reason(file + " cannot be searched now", error);
    case failure_cause::out_of_memory:
      return "memory ran out";
    case failure_cause::two_entries:
      return "two entries of the working directory are " + quoted(file) +
             " but for case: the run would not guess which one is meant";
    case failure_cause::being_written:
      return quoted(file) + " is open for writing by another process (the BBS may still be "
             "writing it): the run keeps it, and a later run answers it whole";
    case failure_cause::zone_not_loaded:
      return with_reason(file + " exists but was not loaded: the dates would be UTC", error);
  }
  // Reached only by a cause without a case above; the caller then gets an empty clause.
  return {};
}
