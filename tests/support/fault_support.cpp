// Fault support: the child is forked and set up by hand, because limits and signal
// dispositions must be in place before exec and survive into the program.
#include "support/fault_support.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

namespace {

bool set_limit(int resource, rlim_t value) {
  if (value == RLIM_INFINITY) return true;
  rlimit limit{value, value};
  return ::setrlimit(resource, &limit) == 0;
}

[[noreturn]] void exec_in_child(const std::string& dir, const std::vector<std::string>& words,
                                const child_limits& limits) {
  // Everything is allocated before the limits apply: a tight address-space limit
  // is meant for the program, not for this copy of the test.
  std::string program = MOLVEK_BINARY;
  std::vector<std::string> copies = words;
  std::vector<char*> argv{program.data()};
  for (std::string& word : copies) argv.push_back(word.data());
  argv.push_back(nullptr);
  if (::chdir(dir.c_str()) != 0) ::_exit(127);
  if (limits.ignore_file_size_signal) ::signal(SIGXFSZ, SIG_IGN);
  if (!set_limit(RLIMIT_FSIZE, limits.file_size) || !set_limit(RLIMIT_AS, limits.address_space))
    ::_exit(126);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

}  // namespace

pid_t start_molvek(const std::string& dir, const std::vector<std::string>& words,
                   const child_limits& limits) {
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) exec_in_child(dir, words, limits);
  return child;
}

child_result wait_molvek(pid_t child) {
  child_result result;
  rusage usage{};
  pid_t got;
  do {
    got = ::wait4(child, &result.wait_status, 0, &usage);
  } while (got < 0 && errno == EINTR);
  if (got != child) throw std::runtime_error("wait4 failed");
  result.peak_rss_kb = usage.ru_maxrss;
  return result;
}

child_result run_molvek_limited(const std::string& dir, const std::vector<std::string>& words,
                                const child_limits& limits) {
  return wait_molvek(start_molvek(dir, words, limits));
}

int exit_status(const child_result& result) {
  return WIFEXITED(result.wait_status) ? WEXITSTATUS(result.wait_status) : -1;
}

double monotonic_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void copy_file(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

int memory_file(const std::string& bytes) {
  int fd = ::memfd_create("molvek-fault", MFD_CLOEXEC);
  if (fd < 0 || ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("memfd write failed");
  return fd;
}
