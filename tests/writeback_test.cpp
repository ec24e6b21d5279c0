// Early writeback of a reply file: which ranges the writer hands to the kernel as
// the file grows, and what each answer of the call does to the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "run/run_failure.h"
#include "run/text_file.h"
#include "support/fault_support.h"
#include "support/test_support.h"

namespace {

struct range_call {
  off_t offset;
  off_t size;
  unsigned flags;
};

// The calls the fake below has seen, and the errno it answers with (0: success).
struct range_log {
  std::vector<range_call> calls;
  int answer = 0;
};

range_log& log() {
  static range_log the_log;
  return the_log;
}

int fake_range_sync(int, off_t offset, off_t size, unsigned flags) {
  log().calls.push_back({offset, size, flags});
  if (log().answer == 0) return 0;
  errno = log().answer;
  return -1;
}

void reset_log(int answer) { log() = range_log{{}, answer}; }

// A writer on a fresh in-memory file whose range syncs go to the fake, step 1000.
void attach_logged(text_writer& writer, int answer) {
  reset_log(answer);
  attach_text_write(memory_file(""), writer, nullptr, fake_range_sync);
  writer.writeback_step = 1000;
}

// Writes `steps` pieces of 300 bytes, each flushed, through a writer with a step
// of 1000 bytes; returns what reached the file.
std::string write_pieces(text_writer& writer, int steps) {
  std::string all;
  for (int i = 0; i < steps; ++i) {
    std::string piece(300, static_cast<char>('a' + i % 26));
    write_raw(writer, piece);
    flush_text(writer);
    all += piece;
  }
  return all;
}

TEST(writeback, each_completed_step_is_started_in_order_from_the_file_start) {
  reset_log(0);
  int fd = memory_file("");
  ASSERT_EQ(::write(fd, "prefix", 6), 6);  // the writer's bytes start at offset 6
  text_writer writer;
  attach_text_write(fd, writer, nullptr, fake_range_sync);
  writer.writeback_step = 1000;
  std::string want = "prefix" + write_pieces(writer, 11);
  EXPECT_EQ(written_bytes(writer), want);
  // 300-byte flushes against a 1000-byte step: a range starts at every fourth flush.
  ASSERT_EQ(log().calls.size(), 2u);
  off_t next = 6;
  for (const range_call& call : log().calls) {
    EXPECT_EQ(call.offset, next);
    EXPECT_EQ(call.size, 1200);
    EXPECT_EQ(call.flags, static_cast<unsigned>(SYNC_FILE_RANGE_WRITE));
    next += call.size;
  }
  finish_text_write(writer);
}

TEST(writeback, a_file_that_cannot_take_it_is_written_and_synced_without_it) {
  for (int answer : {EINVAL, ENOSYS, ESPIPE}) {
    SCOPED_TRACE(answer);
    text_writer writer;
    attach_logged(writer, answer);
    std::string want = write_pieces(writer, 12);
    EXPECT_EQ(written_bytes(writer), want);
    EXPECT_EQ(log().calls.size(), 1u);  // tried once, then never again
    EXPECT_NO_THROW(finish_text_write(writer));
  }
}

TEST(writeback, a_passing_refusal_leaves_the_range_for_the_next_step) {
  for (int answer : {EINTR, ENOMEM}) {
    SCOPED_TRACE(answer);
    text_writer writer;
    attach_logged(writer, answer);
    write_pieces(writer, 4);
    log().answer = 0;
    write_pieces(writer, 1);
    ASSERT_EQ(log().calls.size(), 2u);
    EXPECT_EQ(log().calls[1].offset, 0);
    EXPECT_EQ(log().calls[1].size, 1500);
    EXPECT_NO_THROW(finish_text_write(writer));
  }
}

TEST(writeback, a_write_error_it_reports_stops_the_run) {
  for (int answer : {EIO, ENOSPC}) {
    SCOPED_TRACE(answer);
    text_writer writer;
    attach_logged(writer, answer);
    write_pieces(writer, 3);
    write_raw(writer, std::string(300, 'z'));
    EXPECT_THROW(flush_text(writer), run_failure);
    EXPECT_TRUE(writer.failed);
    EXPECT_THROW(finish_text_write(writer), run_failure);
  }
}

TEST(writeback, a_pipe_is_never_handed_to_it) {
  reset_log(0);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  text_writer writer;
  attach_text_write(ends[1], writer, nullptr, fake_range_sync);
  writer.writeback_step = 1000;
  write_pieces(writer, 8);
  EXPECT_TRUE(log().calls.empty());
  EXPECT_NO_THROW(finish_text_write(writer));
  ::close(ends[0]);
}

TEST(writeback, the_real_call_on_a_disk_file_changes_no_byte) {
  temp_dir dir;
  text_writer writer;
  ASSERT_TRUE(open_text_write(dir / "replies", writer));
  std::string want;
  for (int i = 0; i < 9000; ++i) {
    std::string line = "line " + std::to_string(i) + " of the replies, long enough to count\n";
    write_text(writer, line);
    want += crlf(line);
  }
  writer.writeback_step = 64 * 1024;
  write_text(writer, std::string(3 * default_writeback_step, 'w'));
  want += std::string(3 * default_writeback_step, 'w');
  finish_text_write(writer);
  EXPECT_EQ(read_file(dir / "replies"), want);
}

}  // namespace
