// The directory search on Linux: the plain files of a configured DOS-style path that
// a listing may show, yielded one at a time in the order the file system gives them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>
#include <string_view>

#include "dos_drive.h"

/// One plain file as the search yields it.
struct file_entry {
  std::string_view name;  // valid until the next entry is read
  uint64_t size = 0;      // bytes
  int64_t year = 0;       // year of the last modification, local time, of any size
  unsigned month = 0;     // 1 to 12
  unsigned day = 0;       // 1 to 31
  dev_t device = 0;       // which file it is, a link followed
  ino_t inode = 0;
};

/// The open directory of a search; only the search itself looks inside.
struct directory_stream;

/// An open search: the directory and the name pattern entries must match.
struct directory_search {
  directory_stream* stream = nullptr;
  std::string pattern;  // the wildcard pattern names are matched against
  bool matches_every_name = false;  // the pattern is "*": nothing to match

  directory_search() = default;
  directory_search(const directory_search&) = delete;
  directory_search& operator=(const directory_search&) = delete;
  ~directory_search();
};

/// The Linux directory and name pattern that a configured path stands for.
struct search_target {
  std::string directory;  // "." for the working directory
  std::string pattern;    // the name prefix followed by "*"
  dos_drive drive;        // how its drive prefix was taken
};

/// Maps a configured path (line end removed) to its directory and pattern:
/// backslashes become "/", and a drive prefix leads into the drive's entry of the
/// working directory, or is dropped when there is none.
search_target map_search_path(std::string_view path);

/// The names of the directories that a run has read to resolve a component without
/// regard to case, kept for the run: each directory is read once, however many
/// configured paths pass through it, and a later component in it is found without a
/// failing look-up first.
struct case_names {
  /// Every name of one directory as (name upper-cased, name), sorted: the case
  /// variants of a name stand together, the one that sorts first by bytes first.
  using directory_names = std::vector<std::pair<std::string, std::string>>;
  /// By the directory's path as resolved so far ("." or "/" and the names found).
  std::unordered_map<std::string, directory_names> directories;
};
/// Opens the directory named by `directory`, resolving each component that has no
/// entry of exactly that name without regard to ASCII case, through `names`. Returns a
/// descriptor, -1 with errno ENOENT or ENOTDIR when the directory is not found, or -1
/// with another errno on any other failure.
int open_directory_ignoring_case(const std::string& directory, case_names& names);
/// The same with names kept for this call only.
int open_directory_ignoring_case(const std::string& directory);

/// What starting a search found.
enum class search_start {
  found,
  not_found,  // the directory does not exist, or is not a directory
  failed,     // it exists but cannot be read or entered (EACCES), a link loop, a name too long
};

/// Starts the search for a configured path (line end removed). Throws run_failure
/// search_failed on a failure that may pass (no descriptor, no memory, I/O).
search_start start_search(std::string_view path, directory_search& search);
/// The same for a path already mapped, resolving it through `names`.
search_start start_search(search_target target, directory_search& search, case_names& names);

/// The descriptor of the directory an open search reads.
int search_directory_fd(const directory_search& search);

/// Yields the next plain file whose name matches and may be listed (is_listed_name);
/// false when there is none. An entry that vanished, or a link that leads to no file
/// that can be reached, is passed over; any other failure throws run_failure
/// search_failed.
bool next_entry(directory_search& search, file_entry& entry);

/// Whether an entry takes a place in a listing: its name begins with an ASCII
/// letter or digit, holds no control character, and with its top bits cleared holds
/// no line feed and no "/EX" or "/ex" that would end the reply where the BBS reads it.
bool is_listed_name(std::string_view name);

/// Whether `name` matches a pattern of "?", "*" and characters compared without
/// regard to ASCII case.
bool wildcard_match(std::string_view pattern, std::string_view name);
