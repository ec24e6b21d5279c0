// Fault support: the child is forked and set up by hand, because limits and signal
// dispositions must be in place before exec and survive into the program.
#include "support/fault_support.h"

#include <fcntl.h>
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

// The environment of the child: the test's own, with `changes` set over it.
std::vector<std::string> child_environment(const std::vector<std::string>& changes) {
  std::vector<std::string> result;
  auto changed = [&](const std::string& entry) {
    for (const std::string& change : changes)
      if (entry.compare(0, change.find('=') + 1, change, 0, change.find('=') + 1) == 0)
        return true;
    return false;
  };
  for (char** entry = environ; *entry; ++entry)
    if (!changed(*entry)) result.emplace_back(*entry);
  result.insert(result.end(), changes.begin(), changes.end());
  return result;
}

std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> result;
  for (std::string& word : words) result.push_back(word.data());
  result.push_back(nullptr);
  return result;
}

// Everything is allocated before the fork: a tight address-space limit is meant for
// the program, not for this copy of the test, and nothing but system calls runs
// between fork and exec.
pid_t start_command(const std::string& dir, std::vector<std::string> command,
                    const std::vector<std::string>& environment, const child_limits& limits) {
  std::vector<std::string> variables = child_environment(environment);
  std::vector<char*> argv = pointers(command);
  std::vector<char*> envp = pointers(variables);
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child > 0) return child;
  if (::chdir(dir.c_str()) != 0) ::_exit(127);
  // Only the standard three reach the program, so that a descriptor limit means the
  // same under ctest, which leaves descriptors of its own open, as in a shell.
  if (::close_range(3, ~0U, 0) != 0)
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
  if (limits.discard_errors) {
    int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(null, STDERR_FILENO) < 0) ::_exit(126);
    ::close(null);
  }
  if (limits.ignore_file_size_signal) ::signal(SIGXFSZ, SIG_IGN);
  if (!set_limit(RLIMIT_FSIZE, limits.file_size) || !set_limit(RLIMIT_AS, limits.address_space) ||
      !set_limit(RLIMIT_NOFILE, limits.open_files))
    ::_exit(126);
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

std::vector<std::string> molvek_command(const std::vector<std::string>& words) {
  std::vector<std::string> command{MOLVEK_BINARY};
  command.insert(command.end(), words.begin(), words.end());
  return command;
}

}  // namespace

pid_t start_molvek(const std::string& dir, const std::vector<std::string>& words,
                   const child_limits& limits) {
  return start_command(dir, molvek_command(words), {}, limits);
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

child_result run_command_limited(const std::string& dir, const std::vector<std::string>& command,
                                 const std::vector<std::string>& environment,
                                 const child_limits& limits) {
  return wait_molvek(start_command(dir, command, environment, limits));
}

const std::vector<std::string>& fault_environment() {
  static const std::vector<std::string> environment{
      "TZ=UTC0", "ASAN_OPTIONS=detect_leaks=0:exitcode=86", "UBSAN_OPTIONS=exitcode=86"};
  return environment;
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
