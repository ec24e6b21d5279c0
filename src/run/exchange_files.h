// The exchange files as a run holds them: the request file locked against a second
// run and remembered as it was, the reply file never the request file and locked
// before it is truncated, and the request file deleted only when it is unchanged.
#pragma once

#include <sys/stat.h>

#include <string>

#include "base/text_file.h"
#include "base/unique_fd.h"

/// The request file, open for reading and locked, with what fstat gave once locked.
struct request_file {
  text_reader reader;
  std::string entry;      // the directory entry it was opened by
  const char* name = "";  // names it in a run_failure; must outlive the file
  struct stat locked_as {};
};

/// Opens the directory entry `entry` without blocking, checks that it is a regular
/// file, takes its lock and checks that the entry still refers to the file opened.
/// Failures name the file `name`. Throws run_failure: cannot_open, not_regular_file
/// or locked (by flock, or by a record lock of another process).
void open_request_file(const std::string& entry, const char* name, request_file& file);

/// What open_reply_file may do to the reply file.
enum class reply_access {
  create,  // create it when missing, and truncate it once it is locked
  probe,   // open it only if it exists, and change nothing
};

/// Opens the entry `entry` for writing without blocking and takes its lock, after
/// checking that it is not the request file; failures name the file `name`. Throws
/// run_failure: cannot_open, same_file or locked. With probe, a missing file gives no
/// descriptor, or cannot_open when the working directory would not let it be created.
unique_fd open_reply_file(const std::string& entry, const char* name,
                          const request_file& requests, reply_access access);

/// Names the directory a linked reply file lies in, in a run_failure.
inline constexpr const char* reply_directory_name = "the directory molvek.in leads into";
/// The most symbolic links followed from the reply file's entry, as the kernel follows.
inline constexpr int max_followed_links = 40;

/// The directory a reply file reached through links lies in, held for its sync.
struct reply_directory {
  unique_fd fd;  // the directory; none when the working directory's sync covers the entry
  bool whole_file_system = false;  // fd is the reply file: its directory may not be read
};

/// Opens the directory that holds the regular file `reply_fd`, reached by following
/// the symbolic links from the working directory's entry `entry`: the directory whose
/// entry for it must be durable before the delete, like the working directory's. No
/// descriptor when that is the working directory, or the reply file is no regular file;
/// for a directory that may be entered but not read, the reply file again, to sync its
/// whole file system. Throws run_failure cannot_open when a directory on the way cannot
/// be entered, or the entry found is no longer the file open as `reply_fd`.
reply_directory open_reply_directory(const std::string& entry, int reply_fd);

/// Makes the entry in `directory` durable: 0, or the errno of the failing sync.
int sync_reply_directory(const reply_directory& directory);

/// Syncs the entries of the open directory `directory` to disk: 0, or the errno of the
/// failure. A directory that cannot be synced at all (EINVAL) has nothing there to lose.
int sync_directory(int directory);

/// Throws run_failure `changed` unless the entry still refers to the request file and
/// the file has the size and modification time it had when it was locked.
void check_request_unchanged(const request_file& file);

/// Whether a run can tell that nobody writes to the request file as it deletes it.
enum class lease_state {
  held,         // the read lease was granted: nobody has the file open for writing
  unavailable,  // no lease here (not the owner without CAP_LEASE, or no leases at all)
};

/// Takes a read lease on the request file, which the kernel grants only while no
/// process has it open for writing, and blocks the signal that tells of its break.
/// Throws run_failure being_written when a process has the file open for writing.
lease_state lease_request_file(const request_file& file);

/// Gives the lease back.
void release_request_file(const request_file& file);

/// How the delete went, when the request file is gone.
enum class delete_outcome {
  deleted,       // gone, and nobody opened it for writing meanwhile
  late_writer,   // gone, but a writer's open came between the last check and the delete:
                 // what it writes goes into the deleted file
};

/// Deletes the request file. Under a lease, a writer's open that has broken it keeps
/// the file: throws run_failure being_written. Throws delete_failed unless it is gone.
delete_outcome delete_request_file(const request_file& file, lease_state lease);

/// Throws run_failure delete_failed when the working directory's permissions would
/// refuse the deletion of the request file: what a run would meet, judged without deleting.
void check_deletable(const request_file& file);
