// Early writeback of a reply file: which ranges the writer hands to the kernel as
// the file grows, and what each answer of the call does to the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "reply/listing_cache.h"
#include "run/process_message.h"
#include "base/run_failure.h"
#include "base/text_file.h"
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
  for (int answer : {EINVAL, ENOSYS, ESPIPE, EPERM}) {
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
    EXPECT_TRUE(writer.no_more_writes);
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
  ASSERT_TRUE(create_written_file(dir / "replies", writer));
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


int refuse_range_sync(int, off_t, off_t, unsigned) {
  errno = ENOSYS;
  return -1;
}

// Answers every request into the reply file `name` through `replies`, as a run does.
std::string answer_all(const std::string& requests, const std::string& name,
                       text_writer& replies, const reply_tables& tables) {
  text_reader reader;
  read_from_bytes(requests, reader);
  answer_requests(reader, replies, tables);
  finish_text_write(replies);
  return read_file(name);
}

TEST(writeback, replies_with_it_and_the_listing_cache_equal_replies_without_either) {
  temp_dir dir;
  ASSERT_EQ(::mkdir((dir / "FILES").c_str(), 0755), 0);
  for (int i = 0; i < 300; ++i) {
    std::string path = dir / ("FILES/F" + std::to_string(i) + ".ZIP");
    write_file(path, std::string(static_cast<size_t>(i) * 37, 'z'));
    time_t when = 600'000'000 + static_cast<time_t>(i % 40) * 86'400 + i * 601;
    timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  directory_table table;
  table.records = {{'A', dir / "FILES/\n", "All files\n"},
                   {'B', dir / "FILES/F1\n", "Some files\n"},
                   {'C', dir / "NONE/\n", "Nothing\n"}};
  exclusion_list exclusions{""};
  std::string requests;
  const char* subjects[] = {"-a", "hello", "-abc", "-b", "menu please"};
  for (int i = 0; i < 100; ++i)
    requests += crlf(std::string("To: MOLVEK @HUB\nFrom: U") + std::to_string(i) +
                     "\nSubject: " + subjects[i % 5] + "\n\nbody\n/EX\n");

  text_writer plain;
  attach_text_write(::open((dir / "plain.in").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                    plain, nullptr, refuse_range_sync);
  // A write-only reply file: the cache records nothing, every listing is made afresh.
  listing_cache none;
  attach_listing_cache(none, plain);
  std::string want = answer_all(requests, dir / "plain.in", plain, {table, exclusions, none});
  EXPECT_TRUE(none.recordings.empty());

  // Short listings replayed from memory, and every listing read back from the file.
  for (uint64_t memory_limit : {listing_memory_limit, uint64_t{0}}) {
    SCOPED_TRACE(memory_limit);
    text_writer early;
    std::string name = dir / ("early" + std::to_string(memory_limit) + ".in");
    ASSERT_TRUE(create_written_file(name, early));
    early.writeback_step = 4096;
    listing_cache cache;
    attach_listing_cache(cache, early);
    cache.memory_limit = memory_limit;
    std::string got = answer_all(requests, name, early, {table, exclusions, cache});
    EXPECT_GT(want.size(), 100 * early.writeback_step);
    EXPECT_GT(early.handed_on, want.size() / 2);  // the early writeback did run
    EXPECT_FALSE(cache.recordings.empty());
    EXPECT_TRUE(same_bytes(got, want));
  }
}

}  // namespace
