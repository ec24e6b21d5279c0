// Runs as nobody: setpriv found along PATH, the user looked up, and each program
// copied where nobody may execute it, since the build may stand under root's home.
#include "support/as_nobody.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/child_process.h"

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
    if (::chmod(bin.path.c_str(), 0755) != 0) unavailable = "cannot open a directory to nobody";
  }
}

std::vector<std::string> as_nobody(const nobody_user& user, std::vector<std::string> command) {
  namespace fs = std::filesystem;
  const std::string copy = user.bin / fs::path(command.at(0)).filename().string();
  fs::copy_file(command[0], copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms(0755));
  command[0] = copy;
  command.insert(command.begin(), {user.setpriv, "--reuid=" + std::to_string(user.uid),
                                   "--regid=" + std::to_string(user.gid), "--clear-groups"});
  return command;
}
