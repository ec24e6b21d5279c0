// Child processes: forked and set up by hand, because limits, descriptors and signal
// dispositions must be in place before exec and survive into the program.
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace {

bool set_limit(int resource, rlim_t value) {
  if (value == RLIM_INFINITY) return true;
  rlimit limit{value, value};
  return ::setrlimit(resource, &limit) == 0;
}

// The environment of the child: the test's own, with `changes` set over it, or
// `changes` alone when `inherited` is false.
std::vector<std::string> child_environment(const std::vector<std::string>& changes,
                                           bool inherited) {
  std::vector<std::string> result;
  auto changed = [&](const std::string& entry) {
    for (const std::string& change : changes)
      if (entry.starts_with(change.substr(0, change.find('=') + 1)))
        return true;
    return false;
  };
  for (char** entry = environ; inherited && *entry; ++entry)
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

// Opens `path` for output onto the descriptor `target`; nothing to do for an empty path.
bool redirect(const std::string& path, int target) {
  if (path.empty()) return true;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  return fd >= 0 && ::dup2(fd, target) >= 0;
}

// In the child: everything between fork and exec is a system call.
[[noreturn]] void become_child(const child_command& spec, char* const* argv, char* const* envp) {
  bool shared = !spec.err_file.empty() && spec.err_file == spec.out_file;
  if (!redirect(spec.out_file, STDOUT_FILENO) ||
      !(shared ? ::dup2(STDOUT_FILENO, STDERR_FILENO) >= 0
               : redirect(spec.err_file, STDERR_FILENO)))
    ::_exit(126);
  // Only the standard three reach the program, so that a descriptor limit means the
  // same under ctest, which leaves descriptors of its own open, as in a shell.
  if (::close_range(3, ~0U, 0) != 0)
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
  if (!spec.dir.empty() && ::chdir(spec.dir.c_str()) != 0) ::_exit(127);
  const child_limits& limits = spec.limits;
  if (limits.ignore_file_size_signal) ::signal(SIGXFSZ, SIG_IGN);
  if (!set_limit(RLIMIT_FSIZE, limits.file_size) || !set_limit(RLIMIT_AS, limits.address_space) ||
      !set_limit(RLIMIT_NOFILE, limits.open_files) || !set_limit(RLIMIT_STACK, limits.stack))
    ::_exit(126);
  ::execve(argv[0], argv, envp);
  ::_exit(127);
}

}  // namespace

// Everything is allocated before the fork: a tight address-space limit is meant for
// the program, not for this copy of the test.
pid_t start_child(const child_command& spec) {
  if (spec.command.empty()) throw std::invalid_argument("a child needs a program");
  std::vector<std::string> command = spec.command;
  std::vector<std::string> variables = child_environment(spec.environment, !spec.environment_only);
  std::vector<char*> argv = pointers(command);
  std::vector<char*> envp = pointers(variables);
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) become_child(spec, argv.data(), envp.data());
  return child;
}

child_result wait_child(pid_t child) {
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

child_result run_child(const child_command& spec) { return wait_child(start_child(spec)); }

int exit_status(const child_result& result) {
  return WIFEXITED(result.wait_status) ? WEXITSTATUS(result.wait_status) : -1;
}

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string directories = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= directories.size()) {
    size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    std::string candidate = directories.substr(start, end - start) + "/" + name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}
