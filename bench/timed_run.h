// One timed run of a program in a working directory: wall-clock time from start to
// exit and the peak resident memory the kernel counted for it.
#pragma once

#include <optional>
#include <string>
#include <vector>

/// What one run took.
struct run_figures {
  double seconds = 0;   // wall clock, fork to reaped exit
  long peak_rss_kb = 0; // ru_maxrss of the child
  int status = -1;      // exit status, or -1 when it did not exit normally
};

/// The environment a child runs in, beyond the benchmark's own.
struct run_setting {
  std::string preload;             // put in LD_PRELOAD when not empty
  std::optional<std::string> tz;   // TZ's value; none: TZ is unset, the system's zone
};

/// Runs `argv` in `dir` with its output discarded, in `setting`.
run_figures timed_run(const std::vector<std::string>& argv, const std::string& dir,
                      const run_setting& setting = {});

/// Runs a shell command line in `dir`, behind `prefix` (such as a taskset call).
run_figures timed_shell(const std::string& command, const std::string& dir,
                        const std::vector<std::string>& prefix = {},
                        const run_setting& setting = {});
