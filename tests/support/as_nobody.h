// Runs as the unprivileged user nobody, for the faults only a user other than the
// owner meets: one way to drop root, shared by every test that needs it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/test_support.h"

/// The user nobody and copies of the programs it runs, in a directory it may enter
/// wherever the build stands.
struct nobody_user {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string setpriv;
  std::string unavailable;  // why runs as nobody cannot be made here; empty when they can
  temp_dir bin;
  nobody_user();
};

/// A copy of the program `path` in `user.bin`, which nobody may execute wherever the
/// build stands; its path.
std::string copy_for_nobody(const nobody_user& user, const std::string& path);

/// `command` as nobody runs it: its program copied into `user.bin`, started through
/// setpriv with nobody's user and group and no supplementary groups. A program that
/// the command names further on (molvek-netmail's --molvek) needs copy_for_nobody.
std::vector<std::string> as_nobody(const nobody_user& user, std::vector<std::string> command);

/// Skips the test, saying why, where runs as nobody cannot be made.
#define SKIP_UNLESS_NOBODY(user)                                        \
  do {                                                                  \
    if (!(user).unavailable.empty()) GTEST_SKIP() << (user).unavailable; \
  } while (false)
