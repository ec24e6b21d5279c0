// Running the built program as a child under faults: resource limits set in the
// child, a kill at a chosen moment, and the child's peak memory from wait4.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

/// What the child is given besides its working directory and words.
struct child_limits {
  rlim_t file_size = RLIM_INFINITY;  // RLIMIT_FSIZE in bytes
  bool ignore_file_size_signal = false;  // SIGXFSZ ignored, so writes fail with EFBIG
  rlim_t address_space = RLIM_INFINITY;  // RLIMIT_AS in bytes
  rlim_t open_files = RLIM_INFINITY;  // RLIMIT_NOFILE: one more than the highest descriptor
  bool discard_errors = false;  // standard error to /dev/null, for the loader's complaints
};

/// How a child ended.
struct child_result {
  int wait_status = 0;   // as waitpid gives it
  long peak_rss_kb = 0;  // ru_maxrss of the child
};

/// Starts the built molvek in `dir` with `words` under `limits`; returns its pid.
pid_t start_molvek(const std::string& dir, const std::vector<std::string>& words = {},
                   const child_limits& limits = {});

/// Waits for a child started by start_molvek.
child_result wait_molvek(pid_t child);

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

/// The exit status of a child that exited, or -1 when a signal ended it.
int exit_status(const child_result& result);

/// Seconds on a monotonic clock, for spreading kill points over a run.
double monotonic_seconds();

/// Copies the file `from` to `to`, creating or truncating `to`.
void copy_file(const std::string& from, const std::string& to);

/// An in-memory file holding `bytes`, read position at its start; the caller owns it.
int memory_file(const std::string& bytes);
