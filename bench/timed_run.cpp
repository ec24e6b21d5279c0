// Timed runs: fork, exec and wait4, so that the time and the peak memory are the
// child's own and nothing of the benchmark's bookkeeping is counted.
#include "timed_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace {

double now_seconds() {
  timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

[[noreturn]] void exec_child(const std::vector<std::string>& argv, const std::string& dir,
                             const run_setting& setting) {
  if (::chdir(dir.c_str()) != 0) ::_exit(127);
  int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
  }
  if (!setting.preload.empty()) ::setenv("LD_PRELOAD", setting.preload.c_str(), 1);
  // The zone is set or unset in every child, so that the caller's TZ never decides it.
  if (setting.tz)
    ::setenv("TZ", setting.tz->c_str(), 1);
  else
    ::unsetenv("TZ");
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

}  // namespace

run_figures timed_run(const std::vector<std::string>& argv, const std::string& dir,
                      const run_setting& setting) {
  run_figures figures;
  double start = now_seconds();
  pid_t child = ::fork();
  if (child < 0) return figures;
  if (child == 0) exec_child(argv, dir, setting);
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child) return figures;
  figures.seconds = now_seconds() - start;
  figures.peak_rss_kb = usage.ru_maxrss;
  figures.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return figures;
}

run_figures timed_shell(const std::string& command, const std::string& dir,
                        const std::vector<std::string>& prefix, const run_setting& setting) {
  std::vector<std::string> argv = prefix;
  argv.insert(argv.end(), {"/bin/sh", "-c", command});
  return timed_run(argv, dir, setting);
}
