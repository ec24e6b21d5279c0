// The exchange files as a run holds them: the request file locked against a second
// run and remembered as it was, the reply file never the request file and locked
// before it is truncated, and the request file deleted only when it is unchanged.
#pragma once

#include <sys/stat.h>

#include "text_file.h"
#include "unique_fd.h"

/// The request file, open for reading and locked, with what fstat gave once locked.
struct request_file {
  text_reader reader;
  struct stat locked_as {};
};

/// Opens `name` without blocking, checks that it is a regular file, takes its lock
/// and checks that the name still refers to the file opened. Throws run_failure:
/// cannot_open, not_regular_file or locked.
void open_request_file(const char* name, request_file& file);

/// What open_reply_file may do to the reply file.
enum class reply_access {
  create,  // create it when missing, and truncate it once it is locked
  probe,   // open it only if it exists, and change nothing
};

/// Opens `name` for writing without blocking and takes its lock, after checking that
/// it is not the request file. Throws run_failure: cannot_open, same_file or locked.
/// With probe, a missing file gives no descriptor, or cannot_open when the working
/// directory would not let it be created.
unique_fd open_reply_file(const char* name, const request_file& requests, reply_access access);

/// Throws run_failure `changed` unless `name` still refers to the request file and the
/// file has the size and modification time it had when it was locked.
void check_request_unchanged(const char* name, const request_file& file);

/// Deletes `name`. Throws run_failure delete_failed unless it is gone.
void delete_request_file(const char* name);

/// Throws run_failure delete_failed when the working directory's permissions would
/// refuse the deletion of `name`: what a run would meet, judged without deleting.
void check_deletable(const char* name);
