// A small process, forked before the benchmark builds its workloads, that starts every
// timed run: a run forked from it inherits none of the benchmark's memory into its peak RSS.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "timed_run.h"

/// The launcher process and the pipes to it.
struct run_launcher {
  pid_t pid = -1;
  int requests = -1;  // written by the benchmark
  int answers = -1;   // read by the benchmark
};

/// Forks the launcher; to be called first, while the benchmark is still small.
run_launcher start_run_launcher();

/// Has the launcher make `timed_run(argv, dir, setting)` and returns what it took.
run_figures launched_run(const run_launcher& launcher, const std::vector<std::string>& argv,
                         const std::string& dir, const run_setting& setting);

/// Ends the launcher and waits for it.
void stop_run_launcher(run_launcher& launcher);
