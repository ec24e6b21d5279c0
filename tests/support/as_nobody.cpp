// Runs as nobody: setpriv found along PATH, the user looked up, and each program
// copied where nobody may execute it, since the build may stand under root's home.
#include "support/as_nobody.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "support/child_process.h"

namespace {

// Whether the user `uid`, group `gid` and no others, may enter `dir`: asked of the
// kernel by a child that becomes that user, since modes, ACLs and mounts all count.
bool may_enter(uid_t uid, gid_t gid, const std::string& dir) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const bool entered = ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 &&
                         ::setuid(uid) == 0 && ::access(dir.c_str(), X_OK) == 0;
    ::_exit(entered ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

nobody_user::nobody_user() {
  if (::geteuid() != 0) {
    unavailable = "the test must run as root to act as the user nobody";
    return;
  }
  setpriv = find_program("setpriv");
  const passwd* nobody = ::getpwnam("nobody");
  if (setpriv.empty()) {
    unavailable = "setpriv is not installed (package util-linux)";
  } else if (!nobody) {
    unavailable = "there is no user nobody";
  } else {
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
    if (::chmod(bin.path.c_str(), 0755) != 0)
      unavailable = "cannot open a directory to nobody";
    else if (!may_enter(uid, gid, bin.path))
      unavailable = "nobody may not enter " + bin.path +
                    ", where the tests keep what it runs: set TMPDIR to a directory it may enter";
  }
}

std::string copy_for_nobody(const nobody_user& user, const std::string& path) {
  namespace fs = std::filesystem;
  const std::string copy = user.bin / fs::path(path).filename().string();
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms(0755));
  return copy;
}

std::vector<std::string> as_nobody(const nobody_user& user, std::vector<std::string> command) {
  command.at(0) = copy_for_nobody(user, command[0]);
  command.insert(command.begin(), {user.setpriv, "--reuid=" + std::to_string(user.uid),
                                   "--regid=" + std::to_string(user.gid), "--clear-groups"});
  return command;
}
