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
  ASSERT_EQ(::chdir(dir.path.c_str()), 0);
  const std::string fake =
      script(dir,
             "echo \"$# $(pwd)\" >words; out=$(readlink /proc/$$/fd/1); echo \"$out\" >stdout; "
             "[ -f fail ] && exit 1; exit 0");
  EXPECT_EQ(run_molvek_program(fake).status, 0);
  EXPECT_EQ(read_file(dir / "words"), "0 " + dir.path + "\n");
  EXPECT_EQ(read_file(dir / "stdout"), "/dev/null\n") << "nothing reaches standard output";
  write_file(dir / "fail", "");
  EXPECT_EQ(run_molvek_program(fake).status, 1);
  ASSERT_EQ(::chdir("/"), 0);
}

// molvek says why it stops only where its standard error is the journal: the pass
// makes it so, whether it runs under systemd or in a shell.
TEST(molvek_program, its_standard_error_passes_for_the_journal_and_gives_the_cause) {
  temp_dir dir;
  ASSERT_EQ(::chdir(dir.path.c_str()), 0);
  const std::string fake = script(
      dir,
      "[ \"$(stat -L -c %d:%i /proc/$$/fd/2)\" = \"$JOURNAL_STREAM\" ] || exit 3\n"
      "echo 'molvek: the run stops with status 1: \"config.mb\" not found' >&2\n"
      "echo 'molvek: another line' >&2\n"
      "exit 1");
  testing::internal::CaptureStderr();
  const molvek_ending ending = run_molvek_program(fake);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "molvek: another line\n")
      << "every other line is passed on";
  EXPECT_EQ(ending.status, 1) << "standard error is not the journal it was told of";
  EXPECT_EQ(ending.cause, "\"config.mb\" not found");
  const std::string silent = script(dir, "exit 1");
  EXPECT_EQ(run_molvek_program(silent).cause, "") << "no cause said, none made up";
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
