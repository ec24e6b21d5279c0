// The file-system calls of a real run in the directories it works in, read from an strace
// trace: what each call changed or made durable, with offsets and lengths.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

/// What one call did to a recorded directory or to a file in it.
enum class fs_op_kind {
  create,          // a new entry for a new file
  remove,          // an entry unlinked
  rename,          // the entry `from` moved to `name`, replacing what `name` was
  link,            // a second entry `name` for a file that has one
  truncate,        // a file cut or extended to `length`
  write,           // `length` bytes written at `offset`
  file_sync,       // fsync or fdatasync of a file
  directory_sync,  // fsync of a recorded directory
  full_sync,       // sync or syncfs: everything durable
  writeback_hint,  // sync_file_range: starts writeback, promises nothing
};

/// One call that changed the recorded directories' files or their durability.
struct fs_op {
  fs_op_kind kind = fs_op_kind::write;
  int file = -1;          // the file (an inode number of the recording), or -1
  std::string name{};     // the entry, for create, remove, link and rename
  std::string from{};     // the entry a rename moved
  int directory = 0;      // the directory of the entry, or the one synced
  uint64_t offset = 0;    // for write
  uint64_t length = 0;    // for write and truncate
  int pid = 0;            // the process that made the call (0: the only one traced)
  std::string call{};     // the trace's line, for reports
};

/// A directory to record: where it is, how its entries are named in the recording
/// (`label` then the name: "" for the working directory, e.g. "netmail/" for another),
/// and every file of its top level that the run may write, link or delete (name ->
/// bytes at the start).
struct fs_directory {
  std::string path;
  std::string label{};
  std::map<std::string, std::string> initial{};
};

/// A run's calls, from the directories it started with to those it left.
struct fs_recording {
  std::vector<fs_directory> directories{};       // the first is the working directory
  std::map<std::string, int> initial_entries{};  // name -> file, at the start
  std::map<int, std::string> initial_bytes{};    // file -> bytes, at the start
  std::vector<fs_op> ops{};
  std::map<int, std::string> final_bytes{};      // file -> bytes at the end, for those written
  std::vector<std::string> problems{};  // calls the recording cannot model; empty when sound
};

/// Reads the trace of a run, of one process or of several (strace -f), that worked in
/// `directories`, the first its working directory, and ended there: a written file's
/// final bytes are taken from its last entry, or from the trace's own copy of every
/// write (strace -xx with -s as long as the longest) where the run removed it. Calls
/// that change nothing on disk are passed over; calls that would change a recorded
/// directory in a way not modelled (a rename between two of them, mkdir, a write to an
/// untracked file, chdir) are problems.
fs_recording record_fs_calls(const std::string& trace_file,
                             const std::vector<fs_directory>& directories);

/// The same for a run in the one directory `dir`, which held `initial` at the start.
fs_recording record_fs_calls(const std::string& trace_file, const std::string& dir,
                             const std::map<std::string, std::string>& initial);

/// A one-line description of `op`, e.g. "write molvek.in 262144 bytes at 524288".
std::string describe_op(const fs_recording& recording, const fs_op& op);
