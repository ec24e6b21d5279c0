// Faults injected into real runs: a file-size limit, memory that cannot be had, reads
// that fail part-way and SIGKILL at many moments; no request may ever be lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "config/directory_table.h"
#include "config/exclusion_list.h"
#include "run/process_message.h"
#include "base/run_failure.h"
#include "base/text_file.h"
#include "support/fault_support.h"
#include "reply/listing_cache.h"
#include "support/test_support.h"

namespace {

const std::string small_config = "BBS settings\r\n*** EOF\r\nA\r\nC:\\GONE\\\r\nGeneral files\r\n";
const std::string one_message =
    "To: MOLVEK @HUB\r\nFrom: SENDER\r\nSubject: -a\r\n\r\nplease\r\n/EX\r\n";

// A run of thousands of messages whose listings come from directories shared by
// every copy, so that a fresh copy needs only its two input files.
struct large_run {
  temp_dir listed;
  std::string config;
  std::string requests;

  explicit large_run(int messages) {
    std::string files = listed / "files";
    std::string docs = listed / "docs";
    std::filesystem::create_directory(files);
    std::filesystem::create_directory(docs);
    for (int i = 0; i < 16; ++i)
      write_file(files + "/F" + std::to_string(1000 + i) + ".TXT", std::string(i * 797, 'f'));
    for (int i = 0; i < 8; ++i)
      write_file(docs + "/DOC" + std::to_string(i) + ".DOC", std::string(i * 1013, 'd'));
    config = "BBS settings\r\n*** EOF\r\n"
             "A\r\n" + files + "/\r\nGeneral files\r\n"
             "B\r\n" + docs + "/\r\nDocuments\r\n"
             "C\r\nC:\\GONE\\\r\nRemoved files\r\n";
    for (int i = 0; i < messages; ++i) {
      std::string subject = i % 4 == 3 ? "menu please" : "-abc";
      requests += "To: MOLVEK @HUB\r\nFrom: USER " + std::to_string(i) + "\r\nSubject: " +
                  subject + "\r\nDate: today\r\n\r\nplease list\r\n/EX\r\n";
    }
  }

  // Whether the configured paths fit the 59 characters a path line may hold.
  bool paths_fit() const { return (listed / "files/").size() <= 58; }

  void lay_out(const temp_dir& dir) const {
    write_file(dir / "config.mb", config);
    write_file(dir / "molvek.out", requests);
  }

  // The reply file of an undisturbed run.
  std::string reference_reply() const {
    temp_dir dir;
    lay_out(dir);
    if (run_molvek(dir.path) != 0) return {};
    return read_file(dir / "molvek.in");
  }
};

constexpr int large_run_messages = 4000;

// --- disk full -------------------------------------------------------------

TEST(disk_full, file_size_limit_in_the_middle_of_a_large_run) {
  large_run run(large_run_messages);
  ASSERT_TRUE(run.paths_fit());
  const std::string reference = run.reference_reply();
  ASSERT_GT(reference.size(), 1000000u);
  const rlim_t full = reference.size();
  // Write buffer boundaries, a CR LF split by the limit, the middle, and the end.
  const rlim_t split_line_end = reference.find("\r\n", 1000000) + 1;
  const rlim_t sizes[] = {1, 65535, 65536, 65537, split_line_end, full / 2, full - 1, full};
  for (rlim_t limit : sizes) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    temp_dir dir;
    run.lay_out(dir);
    child_limits limits;
    limits.file_size = limit;
    limits.ignore_file_size_signal = true;
    child_result result = run_molvek_limited(dir.path, {}, limits);
    std::string reply = read_file(dir / "molvek.in");
    if (limit < full) {
      EXPECT_EQ(exit_status(result), 1);
      EXPECT_EQ(read_file(dir / "molvek.out"), run.requests);
      EXPECT_EQ(reply.size(), limit);
      EXPECT_TRUE(reference.starts_with(reply));
    } else {
      EXPECT_EQ(exit_status(result), 0);
      EXPECT_FALSE(path_exists(dir / "molvek.out"));
      EXPECT_TRUE(same_bytes(reply, reference));
    }
  }
  std::cout << "file-size limits injected: " << std::size(sizes) << ", reply file "
            << full << " bytes\n";
}

// --- memory that cannot be obtained ----------------------------------------

TEST(memory_exhaustion, a_table_too_large_for_memory_stops_the_run) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' shadow memory cannot live under an address-space limit";
#endif
  std::string huge_config = "*** EOF\r\n";
  for (int i = 0; i < 2000000; ++i) huge_config += "A\r\nP\\\r\nD\r\n";
  const std::string old_reply = "reply of an earlier run\r\n";
  // The small table proves that the limit alone leaves a normal run alone.
  const std::pair<const std::string*, int> cases[] = {{&small_config, 0}, {&huge_config, 1}};
  for (auto [config, status] : cases) {
    SCOPED_TRACE("config of " + std::to_string(config->size()) + " bytes");
    temp_dir dir;
    write_file(dir / "config.mb", *config);
    write_file(dir / "molvek.out", one_message);
    write_file(dir / "molvek.in", old_reply);
    child_limits limits;
    limits.address_space = 64 << 20;
    EXPECT_EQ(exit_status(run_molvek_limited(dir.path, {}, limits)), status);
    EXPECT_EQ(path_exists(dir / "molvek.out"), status != 0);
    if (status != 0) {
      EXPECT_EQ(read_file(dir / "molvek.out"), one_message);
      EXPECT_EQ(read_file(dir / "molvek.in"), old_reply);
    }
  }
}

// --- reads that fail part-way --------------------------------------------------

TEST(read_errors, message_exchange_keeps_what_was_written) {
  const std::string requests = std::string(one_message) + one_message + one_message;
  directory_table directories;
  directories.records.push_back({'A', "C:\\GONE\\\n", "General files\n"});
  exclusion_list exclusions;
  listing_cache cache;
  reply_tables tables{directories, exclusions, cache};

  auto answer_all = [&](text_reader& reader, text_writer& writer) {
    answer_requests(reader, writer, tables);
  };
  text_reader whole;
  read_from_bytes(requests, whole);
  text_writer whole_out;
  write_to_memory(whole_out);
  answer_all(whole, whole_out);
  const std::string reference = written_bytes(whole_out);

  for (size_t n : {size_t{0}, size_t{30}, one_message.size() - 1, one_message.size(),
                   requests.size() - 2, requests.size()}) {
    SCOPED_TRACE("fails after " + std::to_string(n) + " bytes");
    text_reader reader;
    attach_failing(requests.substr(0, n), reader);
    text_writer writer;
    write_to_memory(writer);
    EXPECT_THROW(answer_all(reader, writer), run_failure);
    std::string written = written_bytes(writer);
    // Even a failure right after the last message stops the run.
    if (n < requests.size()) {
      EXPECT_LT(written.size(), reference.size());
    }
    EXPECT_TRUE(reference.starts_with(written));
  }
}

// --- crashes -----------------------------------------------------------------

struct kill_outcomes {
  int request_kept = 0;     // killed before the request file was deleted
  int reply_complete = 0;   // killed after the deletion
  int finished = 0;         // the run had ended before the kill
};

TEST(crashes, sigkill_at_fifty_moments_never_loses_a_request) {
  large_run run(large_run_messages);
  ASSERT_TRUE(run.paths_fit());
  const std::string reference = run.reference_reply();
  ASSERT_FALSE(reference.empty());

  // The shortest of three undisturbed runs, so that the kill points fall inside a run.
  double duration = 1e9;
  for (int i = 0; i < 3; ++i) {
    temp_dir timed;
    run.lay_out(timed);
    double started = monotonic_seconds();
    ASSERT_EQ(run_molvek(timed.path), 0);
    duration = std::min(duration, monotonic_seconds() - started);
  }

  constexpr int kill_points = 50;
  kill_outcomes outcomes;
  for (int i = 0; i < kill_points; ++i) {
    const double delay = duration * i / kill_points;
    SCOPED_TRACE("kill after " + std::to_string(delay * 1000) + " ms");
    temp_dir dir;
    run.lay_out(dir);
    pid_t child = start_molvek(dir.path);
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    ::kill(child, SIGKILL);
    child_result result = wait_child(child);

    const bool killed = WIFSIGNALED(result.wait_status);
    if (!killed) {
      EXPECT_EQ(exit_status(result), 0);
    } else {
      EXPECT_EQ(WTERMSIG(result.wait_status), SIGKILL) << "the run died by itself";
    }
    std::string reply = read_file(dir / "molvek.in");
    if (path_exists(dir / "molvek.out")) {
      ASSERT_TRUE(killed);
      EXPECT_EQ(read_file(dir / "molvek.out"), run.requests);
      EXPECT_TRUE(reference.starts_with(reply));
      ++outcomes.request_kept;
    } else {
      EXPECT_TRUE(same_bytes(reply, reference));
      ++(killed ? outcomes.reply_complete : outcomes.finished);
    }
  }
  std::cout << "kill points: " << kill_points << " over " << duration * 1000
            << " ms of a " << large_run_messages << "-message run; request kept: "
            << outcomes.request_kept << ", killed after deletion: " << outcomes.reply_complete
            << ", finished before the kill: " << outcomes.finished << "\n";
  // Each kill was judged above; a kill at the start of the run must keep its request.
  EXPECT_GE(outcomes.request_kept, 1);
  RecordProperty("kill_points", kill_points);
  RecordProperty("request_kept", outcomes.request_kept);
  RecordProperty("finished", outcomes.finished);
}

}  // namespace
