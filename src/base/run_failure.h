// The one way a run stops early: thrown where the failure happens, with what went
// wrong, on which file and the system's error, and caught by run_server, which returns 1.
#pragma once

#include <cerrno>
#include <exception>

#include "memory_reserve.h"

/// What stopped a run.
enum class failure_cause {
  cannot_open,        // a file cannot be opened or created
  read_failed,        // a read other than the end of the file failed
  write_failed,       // a write, flush or close of the reply file failed
  sync_failed,        // the reply file or the working directory cannot be synced
  delete_failed,      // the request file cannot be deleted
  locked,             // another run, or the BBS, holds the file's lock
  not_regular_file,   // a FIFO, device, directory or socket where a file must be
  same_file,          // the reply file is the request file under another name
  changed,            // the request file grew, was rewritten or replaced during the run
  incomplete_record,  // a directory record lacks its path or description line
  empty_table,        // a reply body is due and no directory is configured
  search_failed,      // a listed directory cannot be searched now (descriptors, memory, I/O)
  out_of_memory,      // memory for the run cannot be obtained
  two_entries,        // two entries of the working directory are one file name but for case
  being_written,      // another process holds the request file open for writing
  zone_not_loaded,    // a time zone file exists but was not loaded: dates would be UTC
  zone_malformed,     // a time zone file exists but is none the run can read: dates would be UTC
};

/// Thrown to stop the run with exit status 1. Holds no heap data, so that it can be
/// thrown when memory has run out.
struct run_failure : std::exception {
  failure_cause cause = failure_cause::read_failed;
  const char* file = "";  // the file's name, or a description of what was being done
  int error = 0;          // the errno of the failure, 0 when there is none

  run_failure(failure_cause c, const char* f, int e) : cause(c), file(f), error(e) {}
  const char* what() const noexcept override { return "run stopped"; }
};

/// Stops the run: throws run_failure with `cause`, `file` and `error` (errno by default).
/// A run that stops needs its memory reserve no longer; the throw itself may need it.
[[noreturn]] inline void stop_run(failure_cause cause, const char* file, int error = errno) {
  release_memory_reserve();
  throw run_failure(cause, file, error);
}
