// The clauses are built piece by piece in a fixed buffer and the system's reasons come
// from strerror_r, into a buffer of the caller's: the journal line of a run that ran
// out of memory must need none.
#include "failure_words.h"

#include <cerrno>
#include <cstring>

#include "file_names.h"

namespace {

// strerror_r is either the XSI one, which returns 0 and fills the buffer, or the GNU
// one, which returns the text; both leave the buffer for the overload to read.
[[maybe_unused]] const char* strerror_result(int result, const char* buffer) noexcept {
  // A nonzero result means the XSI call failed, and the buffer may then hold no usable text, so a
  // fixed phrase stands in for it.
  return result == 0 ? buffer : "Unknown error";
}
// The return type of strerror_r picks the overload at compile time, so one of the two stays
// uncalled on a given platform, hence maybe_unused. The GNU text may lie outside the caller's
// buffer, which is why the second argument is ignored here.
[[maybe_unused]] const char* strerror_result(const char* result, const char*) noexcept {
  return result;
}

void quoted(failure_words& out, std::string_view file) noexcept {
  out.append("\"");
  out.append(file);
  out.append("\"");
}

// `file` in quotes, then `what`, then the reason for `error`.
void quoted_with_reason(failure_words& out, std::string_view file, std::string_view what,
                        int error) noexcept {
  quoted(out, file);
  out.append(what);
  word_reason(out, error);
}

// Names are compared exactly, case included, so callers must pass them as file_names.h spells
// them. An exclusion file that fails with anything but ENOENT takes the general branch, as the
// request and configuration files do: "config.mb" with ENOENT reads `"config.mb" not found`.
void word_open_failure(failure_words& out, std::string_view file, int error) noexcept {
  // An exclusion file not there never stops a run: one that is an entry but no file is.
  if (file == exclusion_file_name && error == ENOENT) {
    quoted(out, file);
    out.append(" is there but leads to no file (a dangling link, a share not mounted?): the "
               "directories it hides would be shown");
  } else if (file != reply_file_name) {
    quoted(out, file);
    out.append(" ");
    word_open(out, error);
  } else if (error == ENXIO) {
    // ENXIO is what a non-blocking open for writing gives on a FIFO without a reader; the clause
    // says so itself, so no system reason follows.
    quoted(out, file);
    out.append(" is a FIFO that nobody reads");
  } else {
    quoted_with_reason(out, file, " cannot be created", error);
  }
}

// Every name but the request file's gets the wording for the reply file.
void word_locked(failure_words& out, std::string_view file) noexcept {
  quoted(out, file);
  out.append(file == request_file_name
                 ? " is locked: a run is in progress, or the BBS is adding to it"
                 : " is locked: the BBS is taking up the replies of the last run");
}

}  // namespace

// `size` never passes the capacity, so `room` cannot wrap below 0. With 4600 of the 4608 bytes
// used, a text of 20 adds its first 8, and later calls add nothing. The cut counts bytes, and no
// terminating 0 is written: readers must go by text().
void failure_words::append(std::string_view text) noexcept {
  const size_t room = sizeof bytes - size;
  const size_t n = text.size() < room ? text.size() : room;
  std::memcpy(bytes + size, text.data(), n);
  size += n;
}

void word_reason(failure_words& out, int error) noexcept {
  if (error == 0) return;
  char buffer[256];
  out.append(" (");
  // The reason may lie in `buffer`, which ends with this call; append copies it out before then.
  out.append(strerror_result(::strerror_r(error, buffer, sizeof buffer), buffer));
  out.append(")");
}

// No blank is put in front, so the caller adds its own. ENOENT gets no reason in parentheses, as
// "not found" already says it.
void word_open(failure_words& out, int error) noexcept {
  if (error == ENOENT) {
    out.append("not found");
    return;
  }
  out.append("cannot be opened");
  word_reason(out, error);
}

void word_table_empty(failure_words& out, bool named) noexcept {
  out.append("no records after the first line containing \"*** EOF\"");
  if (named) {
    out.append(" in ");
    quoted(out, config_file_name);
  }
  out.append(", or no such line");
}

// The clause is added after whatever `out` already holds. The switch has no default, so a compiler
// that warns about unhandled enumerators can point out a cause added without words.
void word_failure(failure_words& out, failure_cause cause, std::string_view file,
                  int error) noexcept {
  switch (cause) {
    case failure_cause::cannot_open:
      return word_open_failure(out, file, error);
    case failure_cause::read_failed:
      return quoted_with_reason(out, file, " cannot be read", error);
    case failure_cause::write_failed:
      return quoted_with_reason(out, file, " cannot be written", error);
    case failure_cause::sync_failed:
      // Unquoted, since the `file` of a run_failure may be a description instead of a file name.
      out.append(file);
      out.append(" cannot be synced to disk");
      return word_reason(out, error);
    case failure_cause::delete_failed:
      // The reason comes before the colon, next to the failure it explains, and the consequence
      // follows.
      quoted_with_reason(out, file, " cannot be deleted", error);
      return out.append(": the replies are written but the messages kept, to be answered again");
    case failure_cause::locked:
      return word_locked(out, file);
    case failure_cause::not_regular_file:
      quoted(out, file);
      out.append(" is ");
      return out.append(not_a_file);
    case failure_cause::same_file:
      quoted(out, file);
      out.append(" is the same file as ");
      quoted(out, request_file_name);
      return out.append(" (a link): truncating it would destroy the messages");
    case failure_cause::changed:
      return quoted_with_reason(out, file, " changed while the run read it", error);
    case failure_cause::incomplete_record:
      out.append("the last directory record in ");
      quoted(out, config_file_name);
      out.append(" ");
      out.append(lacks_a_line);
      return out.append(": the file ends too early");
    case failure_cause::empty_table:
      // `file` and `error` are not used: the clause names both files itself. It passes true below
      // because the words so far name only the request file, not the configuration file.
      out.append("the directory table is empty and ");
      quoted(out, request_file_name);
      out.append(" holds a message: the run stops at its reply body (");
      word_table_empty(out, true);
      return out.append(")");
    case failure_cause::search_failed:
      out.append(file);
      out.append(" ");
      out.append(cannot_search);
      return word_reason(out, error);
    case failure_cause::out_of_memory:
      return out.append("memory ran out");
    case failure_cause::two_entries:
      out.append("two entries of the working directory are ");
      quoted(out, file);
      return out.append(" but for case: a run does not guess which one is meant");
    case failure_cause::being_written:
      quoted(out, file);
      out.append(" ");
      // The unqualified name is the phrase from failure_words.h; the enumerator of the same name
      // is reached only through failure_cause::.
      out.append(being_written);
      return out.append(" (the BBS may still be writing it): the run keeps it, and a later run "
                        "answers it whole");
    case failure_cause::zone_not_loaded:
      out.append(file);
      out.append(" exists but was not loaded: the dates would be UTC");
      return word_reason(out, error);
    case failure_cause::zone_malformed:
      quoted(out, file);
      return out.append(" is not a zone file: the dates would be UTC");
  }
}
