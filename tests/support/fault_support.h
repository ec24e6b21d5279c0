// The built program as a child under faults: started under limits and in the
// environment of a fault run, and the clock that places a kill in a run.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/child_process.h"

/// Starts the built molvek in `dir` with `words` under `limits`; returns its pid.
pid_t start_molvek(const std::string& dir, const std::vector<std::string>& words = {},
                   const child_limits& limits = {});

/// Runs the built molvek to its end under `limits`.
child_result run_molvek_limited(const std::string& dir,
                                const std::vector<std::string>& words = {},
                                const child_limits& limits = {});

/// Runs `command` (a program's path and its words) in `dir` to its end under `limits`,
/// with each "NAME=value" of `environment` set or replacing the inherited one.
child_result run_command_limited(const std::string& dir, const std::vector<std::string>& command,
                                 const std::vector<std::string>& environment = {},
                                 const child_limits& limits = {});

/// What every run of the fault tests is given: dates in UTC whatever the machine's time
/// zone; no leak scan, which cannot run under tracing; and a sanitizer report ending
/// with status 86, so that it can never pass for a run that stopped with status 1.
const std::vector<std::string>& fault_environment();

/// Seconds on a monotonic clock, for spreading kill points over a run.
double monotonic_seconds();

/// Copies the file `from` to `to`, creating or truncating `to`.
void copy_file(const std::string& from, const std::string& to);
