// Running molvek: no words, the exchange directory as its working directory, nothing
// on standard output, its status passed on, and a program that cannot run or dies.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "netmail/molvek_program.h"
#include "netmail/netmail_failure.h"
#include "support/test_support.h"

namespace {

// Runs run_molvek_program on small shell scripts standing in for molvek, and judges it by the
// files they leave, the status it returns or the netmail_failure it throws. A last test checks the
// default path.
std::string script(const temp_dir& dir, const std::string& body) {
  const std::string path = dir / "fake-molvek";
  write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(molvek_program, runs_with_no_words_where_the_pass_runs_and_passes_its_status_on) {
  temp_dir dir;
  // The script writes words and stdout by relative name, so they land in dir only if it inherits
  // this directory.
  ASSERT_EQ(::chdir(dir.path.c_str()), 0);
  const std::string fake =
      script(dir,
             "echo \"$# $(pwd)\" >words; out=$(readlink /proc/$$/fd/1); echo \"$out\" >stdout; "
             "[ -f fail ] && exit 1; exit 0");
  EXPECT_EQ(run_molvek_program(fake), 0);
  EXPECT_EQ(read_file(dir / "words"), "0 " + dir.path + "\n");
  EXPECT_EQ(read_file(dir / "stdout"), "/dev/null\n") << "nothing reaches standard output";
  write_file(dir / "fail", "");
  // The file fail now exists, so the same script exits with 1, which is returned and not thrown.
  EXPECT_EQ(run_molvek_program(fake), 1);
  ASSERT_EQ(::chdir("/"), 0);
}

TEST(molvek_program, a_program_that_cannot_run_or_is_killed_stops_the_pass) {
  temp_dir dir;
  EXPECT_THROW(run_molvek_program(dir / "missing"), netmail_failure);
  // The shell kills itself, so there is no exit status to return.
  EXPECT_THROW(run_molvek_program(script(dir, "kill -9 $$")), netmail_failure);
}

TEST(molvek_program, the_default_is_the_molvek_beside_this_program) {
  const std::string beside = molvek_beside_this_program();
  EXPECT_TRUE(beside.ends_with("/molvek"));
  EXPECT_EQ(beside.front(), '/');
}

}  // namespace
