// Drive entries are looked up with lstat: an entry that exists claims its drive even
// when it leads nowhere, so a broken mapping is "not found", never the root instead.
#include "dos_drive.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/run_failure.h"
#include "base/line_text.h"

bool has_drive_prefix(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

dos_drive find_dos_drive(std::string_view path) {
  dos_drive drive;
  if (!has_drive_prefix(path)) return drive;
  char upper = upper_char(path[0]);
  char lower = static_cast<char>(upper - 'A' + 'a');
  for (char letter : {upper, lower}) {
    const char name[] = {letter, ':', '\0'};
    struct stat st;
    if (::lstat(name, &st) == 0) {
      drive.rule = drive_rule::mapped;
      drive.entry = name;
      return drive;
    }
    // Dropping the drive on a fault that may pass would list another directory.
    if (errno != ENOENT) stop_run(failure_cause::search_failed, "a drive entry");
  }
  drive.rule = drive_rule::dropped;
  return drive;
}
