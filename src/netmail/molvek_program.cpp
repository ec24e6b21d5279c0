// The child: fork, then exec with the program's path as its only word, so that
// molvek takes its exclusions from pelsor.zuk as it does for the BBS.
#include "netmail/molvek_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "netmail/netmail_failure.h"

namespace {

// The status a child exits with when the program cannot be executed, as a shell's.
constexpr int cannot_execute = 127;

}  // namespace

std::string molvek_beside_this_program() {
  char path[PATH_MAX];
  ssize_t size = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (size <= 0) stop_pass("cannot find this program's own directory", errno);
  std::string own(path, static_cast<size_t>(size));
  return own.substr(0, own.rfind('/') + 1) + "molvek";
}

int run_molvek_program(const std::string& program) {
  // Everything the child needs is made before fork: nothing allocates after it.
  char* const words[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t child = ::fork();
  if (child < 0) stop_pass("cannot start " + program, errno);
  if (child == 0) {
    int nowhere = ::open("/dev/null", O_WRONLY);
    if (nowhere >= 0) ::dup2(nowhere, STDOUT_FILENO);
    if (nowhere > STDERR_FILENO) ::close(nowhere);
    ::execv(program.c_str(), words);
    ::_exit(cannot_execute);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) stop_pass("cannot wait for " + program, errno);
  if (WIFSIGNALED(status))
    stop_pass(program + " was ended by signal " + std::to_string(WTERMSIG(status)));
  if (WEXITSTATUS(status) == cannot_execute) stop_pass("cannot run " + program);
  return WEXITSTATUS(status);
}
