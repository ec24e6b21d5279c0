// The child: fork, then exec with the program's path as its only word, so that
// molvek takes its exclusions from pelsor.zuk as it does for the BBS.
#include "netmail/molvek_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "netmail/netmail_failure.h"

extern char** environ;

namespace {

// The status a child exits with when the program cannot be executed, as a shell's.
constexpr int cannot_execute = 127;

// How much of what molvek writes to standard error is kept: its line is a few KB.
constexpr size_t kept_words = 64 * 1024;

// molvek's line, when standard error is the journal, that says why a run stops.
constexpr std::string_view stops_line = "molvek: the run stops with status 1: ";

// This process's environment with JOURNAL_STREAM naming `journal`'s file.
std::vector<std::string> environment_for(int journal) {
  struct stat status {};
  if (::fstat(journal, &status) != 0) stop_pass("cannot examine a pipe for molvek", errno);
  std::vector<std::string> variables;
  for (char** variable = environ; variable && *variable; ++variable)
    if (!std::string_view(*variable).starts_with("JOURNAL_STREAM="))
      variables.emplace_back(*variable);
  variables.push_back("JOURNAL_STREAM=" + std::to_string(status.st_dev) + ":" +
                      std::to_string(status.st_ino));
  return variables;
}

// How often a drain looks whether the child has ended with the pipe still open.
constexpr int drain_look_ms = 100;

// Reads what is in the pipe (not blocking) into `words`; false at its end or on an
// error, which only loses the words.
bool read_some(int pipe, std::string& words) {
  char piece[4096];
  for (;;) {
    ssize_t got = ::read(pipe, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return true;
    if (got <= 0) return false;
    if (words.size() < kept_words) words.append(piece, static_cast<size_t>(got));
  }
}

// Everything the child writes to the pipe until the pipe ends; should it never end
// (its write end left open here by a failed close), until the child has ended. Gives
// the child's wait status once it is reaped.
std::string drain(int pipe, pid_t child, int& status, bool& reaped) {
  std::string words;
  for (;;) {
    pollfd ready{pipe, POLLIN, 0};
    int got = ::poll(&ready, 1, drain_look_ms);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return words;
    if (got > 0 && !read_some(pipe, words)) return words;
    if (got == 0 && ::waitpid(child, &status, WNOHANG) == child) {
      reaped = true;
      read_some(pipe, words);
      return words;
    }
  }
}

// Takes molvek's "the run stops" line out of `words` as the cause and passes every
// other line on to standard error.
std::string cause_and_pass_on(std::string_view words) {
  std::string cause, others;
  while (!words.empty()) {
    size_t end = words.find('\n');
    std::string_view line = words.substr(0, end == std::string_view::npos ? end : end + 1);
    words.remove_prefix(line.size());
    if (line.starts_with(stops_line) && cause.empty()) {
      line.remove_prefix(stops_line.size());
      if (line.ends_with('\n')) line.remove_suffix(1);
      cause.assign(line);
    } else {
      others.append(line);
    }
  }
  if (!others.empty() && !others.ends_with('\n')) others.push_back('\n');
  ssize_t ignored = ::write(STDERR_FILENO, others.data(), others.size());
  (void)ignored;
  return cause;
}

}  // namespace

std::string molvek_beside_this_program() {
  char path[PATH_MAX];
  ssize_t size = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (size <= 0) stop_pass("cannot find this program's own directory", errno);
  std::string own(path, static_cast<size_t>(size));
  return own.substr(0, own.rfind('/') + 1) + "molvek";
}

molvek_ending run_molvek_program(const std::string& program) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) stop_pass("cannot make a pipe for " + program, errno);
  unique_fd reading(ends[0]), writing(ends[1]);
  if (::fcntl(reading.fd, F_SETFL, O_NONBLOCK) != 0)
    stop_pass("cannot set up a pipe for " + program, errno);
  // Everything the child needs is made before fork: nothing allocates after it.
  std::vector<std::string> variables = environment_for(writing.fd);
  std::vector<char*> environment;
  for (std::string& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);
  char* const words[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t child = ::fork();
  if (child < 0) stop_pass("cannot start " + program, errno);
  if (child == 0) {
    int nowhere = ::open("/dev/null", O_WRONLY);
    if (nowhere >= 0) ::dup2(nowhere, STDOUT_FILENO);
    if (nowhere > STDERR_FILENO) ::close(nowhere);
    ::dup2(writing.fd, STDERR_FILENO);
    ::execve(program.c_str(), words, environment.data());
    ::_exit(cannot_execute);
  }
  writing.reset();
  int status = 0;
  bool reaped = false;
  const std::string said = drain(reading.fd, child, status, reaped);
  reading.reset();
  while (!reaped && ::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) stop_pass("cannot wait for " + program, errno);
  const std::string cause = cause_and_pass_on(said);
  if (WIFSIGNALED(status))
    stop_pass(program + " was ended by signal " + std::to_string(WTERMSIG(status)));
  if (WEXITSTATUS(status) == cannot_execute) stop_pass("cannot run " + program);
  return {WEXITSTATUS(status), cause};
}
