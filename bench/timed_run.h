// One timed run of a program in a working directory: wall-clock time from start to
// exit and the peak resident memory the kernel counted for it.
#pragma once

#include <string>
#include <vector>

/// What one run took.
struct run_figures {
  double seconds = 0;   // wall clock, fork to reaped exit
  long peak_rss_kb = 0; // ru_maxrss of the child
  int status = -1;      // exit status, or -1 when it did not exit normally
};

/// Runs `argv` in `dir` with its output discarded; `preload`, when not empty,
/// is put in LD_PRELOAD for the child.
run_figures timed_run(const std::vector<std::string>& argv, const std::string& dir,
                      const std::string& preload = {});

/// Runs a shell command line in `dir`, behind `prefix` (such as a taskset call).
run_figures timed_shell(const std::string& command, const std::string& dir,
                        const std::vector<std::string>& prefix = {});
