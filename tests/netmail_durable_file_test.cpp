// Durable small files: replaced whole, removed whether or not they are there, and a
// file that is not a regular file refused rather than read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "netmail/durable_file.h"
#include "netmail/netmail_failure.h"
#include "support/file_tree.h"
#include "support/test_support.h"

namespace {

struct in_directory {
  temp_dir dir;
  in_directory() { EXPECT_EQ(::chdir(dir.path.c_str()), 0); }
  ~in_directory() { EXPECT_EQ(::chdir("/"), 0); }
};

TEST(durable_file, replaced_whole_and_removed) {
  in_directory here;
  write_durably("state", "one");
  write_durably("state", "two");
  EXPECT_EQ(read_small_file("state"), "two");
  EXPECT_FALSE(path_exists(here.dir / "state.tmp"));
  remove_durably("state");
  EXPECT_FALSE(read_small_file("state"));
  remove_durably("state");  // already gone: nothing to do
  EXPECT_FALSE(entry_exists("state"));
  make_symlink("nowhere", here.dir / "dangling");
  EXPECT_TRUE(entry_exists("dangling"));
}

TEST(durable_file, what_is_not_a_regular_file_is_refused) {
  in_directory here;
  make_dir(here.dir / "directory");
  ASSERT_EQ(::mkfifo((here.dir / "fifo").c_str(), 0644), 0);
  make_symlink(here.dir / "target", here.dir / "link");
  write_file(here.dir / "target", "x");
  for (const char* name : {"directory", "fifo", "link"})
    EXPECT_THROW(read_small_file(name), netmail_failure) << name;
  EXPECT_THROW(write_durably("directory/x/y", "z"), netmail_failure);
}

// A failure names the file with the working directory's path, so that a sysop who reads
// it in the journal knows which directory to look at.
TEST(durable_file, a_failure_names_the_directory_it_happened_in) {
  in_directory here;
  const std::string dir = std::filesystem::canonical(here.dir.path).string();
  make_dir(here.dir / "state.tmp");
  auto line_of = [](auto step) {
    try {
      step();
    } catch (const netmail_failure& failure) {
      return std::string(failure.what());
    }
    return std::string("no failure");
  };
  EXPECT_EQ(line_of([] { write_durably("state", "x"); }),
            "cannot create " + dir + "/state.tmp: Is a directory");
  EXPECT_EQ(line_of([] { remove_durably("state.tmp"); }),
            "cannot remove " + dir + "/state.tmp: Is a directory");
  EXPECT_EQ(line_of([] { read_small_file("state.tmp"); }), dir + "/state.tmp is not a regular file");
  EXPECT_EQ(shown_path("."), dir);
  EXPECT_EQ(shown_path("/var/spool/ftn/netmail/2.msg"), "/var/spool/ftn/netmail/2.msg");
}

}  // namespace
