// Fault support: the built program started through child_process with the limits
// and environment of a fault run.
#include "support/fault_support.h"

#include <time.h>

#include <filesystem>

namespace {

// The binary's path comes first because start_child hands the first word to execve, which does not
// search PATH.
std::vector<std::string> molvek_command(const std::vector<std::string>& words) {
  std::vector<std::string> command{MOLVEK_BINARY};
  command.insert(command.end(), words.begin(), words.end());
  return command;
}

}  // namespace

// Returns while the child may still be running, so the caller can disturb it and must then collect
// it with wait_child. No environment is passed: the child inherits the test's own.
pid_t start_molvek(const std::string& dir, const std::vector<std::string>& words,
                   const child_limits& limits) {
  return start_child({.command = molvek_command(words), .dir = dir, .limits = limits});
}

child_result run_molvek_limited(const std::string& dir, const std::vector<std::string>& words,
                                const child_limits& limits) {
  return wait_child(start_molvek(dir, words, limits));
}

child_result run_command_limited(const std::string& dir, const std::vector<std::string>& command,
                                 const std::vector<std::string>& environment,
                                 const child_limits& limits) {
  return run_child(
      {.command = command, .dir = dir, .environment = environment, .limits = limits});
}

// Built on the first call and kept until the process ends, so the returned reference stays valid.
const std::vector<std::string>& fault_environment() {
  static const std::vector<std::string> environment{
      "TZ=UTC0", "ASAN_OPTIONS=detect_leaks=0:exitcode=86", "UBSAN_OPTIONS=exitcode=86"};
  return environment;
}

// Only differences between two readings mean anything; 5 s and 250,000,000 ns give 5.25.
double monotonic_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Throws std::filesystem::filesystem_error when the copy fails.
void copy_file(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}
