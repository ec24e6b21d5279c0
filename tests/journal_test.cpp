// Telling the journal from anything else on standard error: JOURNAL_STREAM must name
// the very stream the descriptor is, device and inode, in the form systemd writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "run/journal.h"

namespace {

struct pipe_ends {
  int fds[2] = {-1, -1};
  pipe_ends() { EXPECT_EQ(::pipe(fds), 0); }
  ~pipe_ends() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
};

std::string stream_of(int fd) {
  struct stat st;
  EXPECT_EQ(::fstat(fd, &st), 0);
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

TEST(journal, only_the_stream_named_by_device_and_inode_is_the_journal) {
  pipe_ends journal, other;
  struct stat st;
  ASSERT_EQ(::fstat(journal.fds[1], &st), 0);
  const std::string device = std::to_string(st.st_dev), inode = std::to_string(st.st_ino);
  EXPECT_TRUE(is_journal_stream(journal.fds[1], stream_of(journal.fds[1]).c_str()));
  // Both ends of one pipe are one inode; another pipe is not the journal.
  EXPECT_TRUE(is_journal_stream(journal.fds[0], stream_of(journal.fds[1]).c_str()));
  EXPECT_FALSE(is_journal_stream(other.fds[1], stream_of(journal.fds[1]).c_str()));
  EXPECT_FALSE(is_journal_stream(journal.fds[1], nullptr));
  EXPECT_FALSE(is_journal_stream(-1, stream_of(journal.fds[1]).c_str()));
  const std::string not_it[] = {
      "",
      inode + ":" + device,  // the two swapped
      device + ":" + std::to_string(st.st_ino + 1),
      device + ":",
      ":" + inode,
      device,
      device + ":" + inode + "x",
      device + ":" + inode + ":",
      " " + device + ":" + inode,
      "+" + device + ":" + inode,
      device + ": " + inode,
      device + ":" + inode + "0",
      "99999999999999999999999:" + inode,  // beyond 64 bits
  };
  for (const std::string& stream : not_it) {
    SCOPED_TRACE(stream);
    EXPECT_FALSE(is_journal_stream(journal.fds[1], stream.c_str()));
  }
}

}  // namespace
