// Running a program as a child of a test: its words, working directory, environment,
// resource limits and where its output goes, all set up between fork and exec.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

/// Resource limits and signal dispositions the child is given before exec.
struct child_limits {
  rlim_t file_size = RLIM_INFINITY;  // RLIMIT_FSIZE in bytes
  bool ignore_file_size_signal = false;  // SIGXFSZ ignored, so writes fail with EFBIG
  rlim_t address_space = RLIM_INFINITY;  // RLIMIT_AS in bytes
  rlim_t open_files = RLIM_INFINITY;  // RLIMIT_NOFILE: one more than the highest descriptor
  rlim_t stack = RLIM_INFINITY;       // RLIMIT_STACK in bytes, for the program it executes
};

/// Everything about a child: only `command` is required.
struct child_command {
  std::vector<std::string> command{};      // the program's path, then its words
  std::string dir{};                       // the working directory; empty: the test's own
  std::vector<std::string> environment{};  // "NAME=value" set over the inherited variables
  bool environment_only = false;           // `environment` alone, none inherited
  child_limits limits{};
  std::string out_file{};  // standard output into this file (created or truncated); empty: kept
  std::string err_file{};  // standard error likewise; the same name as out_file shares the file
};

/// How a child ended.
struct child_result {
  int wait_status = 0;   // as waitpid gives it
  long peak_rss_kb = 0;  // ru_maxrss of the child
};

/// Starts the child that `spec` describes, with only the standard descriptors open;
/// returns its pid. A child that cannot be set up exits with 126, one that cannot be
/// executed with 127.
pid_t start_child(const child_command& spec);

/// Waits for a child started by start_child.
child_result wait_child(pid_t child);

/// Runs the child that `spec` describes to its end.
child_result run_child(const child_command& spec);

/// The exit status of a child that exited, or -1 when a signal ended it.
int exit_status(const child_result& result);

/// The path of the program `name` found along PATH, or empty.
std::string find_program(const std::string& name);
