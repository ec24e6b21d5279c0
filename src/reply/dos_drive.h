// DOS drive letters on Linux, mapped the way Wine's dosdevices directory maps them:
// an entry "C:" (or "c:") in the working directory stands for drive C.
#pragma once

#include <string>
#include <string_view>

/// Which rule a configured path's drive prefix was taken by.
enum class drive_rule {
  none,     // the path has no drive prefix
  dropped,  // no entry for its drive: the prefix is dropped
  mapped,   // the rest of the path resolves under the drive's entry
};

/// A configured path's drive prefix and how it is taken.
struct dos_drive {
  drive_rule rule = drive_rule::none;
  std::string entry;  // when mapped: "C:" or "c:", the entry of the working directory
};

/// Whether `path` begins with a drive prefix: one ASCII letter and ":".
bool has_drive_prefix(std::string_view path);

/// The drive of `path`: its entry "X:" in the working directory if there is one
/// (of any kind, so that a dangling link or a plain file still claims the drive),
/// else "x:", else the prefix is dropped. Throws run_failure search_failed when the
/// working directory cannot be looked at for a reason other than the entry's absence.
dos_drive find_dos_drive(std::string_view path);
