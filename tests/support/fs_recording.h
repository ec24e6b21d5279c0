// The file-system calls of a real run in its working directory, read from an strace
// trace: what each call changed or made durable, with offsets and lengths.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

/// What one call did to the working directory or to a file in it.
enum class fs_op_kind {
  create,          // a new entry for a new file
  remove,          // an entry unlinked
  truncate,        // a file cut or extended to `length`
  write,           // `length` bytes written at `offset`
  file_sync,       // fsync or fdatasync of a file
  directory_sync,  // fsync of the working directory
  full_sync,       // sync or syncfs: everything durable
  writeback_hint,  // sync_file_range: starts writeback, promises nothing
};

/// One call that changed the working directory's files or their durability.
struct fs_op {
  fs_op_kind kind = fs_op_kind::write;
  int file = -1;          // the file (an inode number of the recording), or -1
  std::string name{};     // the entry, for create and remove
  uint64_t offset = 0;    // for write
  uint64_t length = 0;    // for write and truncate
  std::string call{};     // the trace's line, for reports
};

/// A run's calls, from the working directory it started with to the one it left.
struct fs_recording {
  std::map<std::string, int> initial_entries{};  // name -> file, at the start
  std::map<int, std::string> initial_bytes{};    // file -> bytes, at the start
  std::vector<fs_op> ops{};
  std::map<int, std::string> final_bytes{};      // file -> bytes at the end, for those written
  std::vector<std::string> problems{};  // calls the recording cannot model; empty when sound
};

/// Reads the trace of a run that started in a directory holding `initial` (name ->
/// bytes: every file of the directory's top level that the run may write or delete)
/// and ended in `dir`, from which the written files' final bytes are taken. Calls
/// that change nothing on disk are passed over; calls that would change the top level
/// in a way not modelled (rename, link, a write to an untracked file) are problems.
fs_recording record_fs_calls(const std::string& trace_file, const std::string& dir,
                             const std::map<std::string, std::string>& initial);

/// A one-line description of `op`, e.g. "write molvek.in 262144 bytes at 524288".
std::string describe_op(const fs_recording& recording, const fs_op& op);
