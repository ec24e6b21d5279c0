// Finding the fixed names: one pass over the working directory for all four, so that
// a run sees them as they stood together, and any second match stops it.
#include "fixed_names.h"

#include <dirent.h>

#include <cerrno>
#include <memory>

#include "base/file_names.h"
#include "base/line_text.h"
#include "base/run_failure.h"

namespace {

struct closes_directory {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Takes `entry` as the entry of `fixed` if its name matches; a second match stops the run.
void match(const char* entry, const char* fixed, std::string& name, bool& found) {
  if (!same_name_but_case(entry, fixed)) return;
  if (found) stop_run(failure_cause::two_entries, fixed, 0);
  name = entry;
  found = true;
}

}  // namespace


fixed_names find_fixed_names() {
  fixed_names names;
  std::unique_ptr<DIR, closes_directory> directory(::opendir("."));
  if (!directory) stop_run(failure_cause::cannot_open, "the working directory");
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(directory.get());
    if (!entry) {
      if (errno != 0) stop_run(failure_cause::read_failed, "the working directory");
      break;
    }
    match(entry->d_name, exclusion_file_name, names.exclusions, names.exclusions_found);
    match(entry->d_name, config_file_name, names.config, names.config_found);
    match(entry->d_name, request_file_name, names.requests, names.requests_found);
    match(entry->d_name, reply_file_name, names.replies, names.replies_found);
  }
  if (!names.exclusions_found) names.exclusions = exclusion_file_name;
  if (!names.config_found) names.config = config_file_name;
  if (!names.requests_found) names.requests = request_file_name;
  if (!names.replies_found) names.replies = reply_file_name;
  return names;
}
