// The fault harness: the fixture's files, its long directory shared through a link,
// and the judgement of a run against the guarantee.
#include "support/fault_harness.h"

#include <sys/wait.h>

#include <iostream>

#include "reply/listing_cache.h"
#include "support/file_tree.h"
#include "support/reply_texts.h"

namespace {

// Enough files that one listing, at about 30 bytes a line, is longer than the
// cache keeps in memory.
constexpr int long_directory_files = static_cast<int>(listing_memory_limit / 24);

}  // namespace

// Builds only the request text and, if asked for, the long directory; the working directory itself
// is written later by lay_out, so one fixture can serve many runs.
fault_fixture::fault_fixture(int repeats, int long_listings) {
  for (int i = 0; i < repeats; ++i)
    requests += request_message("ONE", "-abcd") + request_message("TWO", "menu") +
                request_message("THREE", "-a");
  // Without long listings long_directory stays null, and lay_out then leaves out the link,
  // although config.mb still names that directory.
  if (long_listings == 0) return;
  long_directory = std::make_shared<temp_dir>();
  // Counting from 100000 keeps the names equally long, and the remainder keeps the day within 1 to
  // 28: i = 30 gives L100030.ZIP of 3930 bytes, dated 3 March 1992.
  for (int i = 0; i < long_directory_files; ++i)
    // Appended, not "L" + ...: g++ 12 at -O3 (the README's Release build) warns falsely
    // (-Wrestrict) about the insert that operator+ makes there.
    make_file(*long_directory / std::string("L").append(std::to_string(100000 + i)).append(".ZIP"),
              static_cast<uint64_t>(i) * 131, {1992, 3, static_cast<unsigned>(1 + i % 28)});
  for (int i = 0; i < long_listings; ++i) requests += request_message("FOUR", "-e");
}

// Each directory is made before the files in it, and make_dir throws if one is already there, so a
// second call needs a fresh `dir`.
void fault_fixture::lay_out(const std::string& dir) const {
  write_file(dir + "/config.mb",
             "BBS settings\r\n*** EOF\r\n"
             "A\r\nFILES\\GENERAL\\\r\nGeneral files\r\n"
             "B\r\ndocs\\\r\nDocuments\r\n"
             "C\r\nGONE\\\r\nRemoved files\r\n"
             "D\r\nsecret\\\r\nSysop only\r\n"
             "E\r\nlong\\\r\nThe long listing\r\n");
  write_file(dir + "/pelsor.zuk", "hide -d\r\n");
  write_file(dir + "/molvek.out", requests);
  write_file(dir + "/molvek.in", earlier_reply);
  make_dir(dir + "/files");
  make_dir(dir + "/files/general");
  // FILE3.TXT, for example, has 4500 bytes and the date 3 January 1990.
  for (unsigned i = 1; i <= 5; ++i)
    make_file(dir + "/files/general/FILE" + std::to_string(i) + ".TXT", i * 1500, {1990, 1, i});
  make_dir(dir + "/docs");
  make_file(dir + "/docs/READ.ME", 700, {1989, 8, 8});
  make_file(dir + "/docs/INDEX.DOC", 12000, {1991, 12, 31});
  make_dir(dir + "/secret");
  make_file(dir + "/secret/KEYS.TXT");
  if (long_directory) make_symlink(long_directory->path, dir + "/long");
}

// Runs without limits in a directory of its own. The environment should match that of the
// disturbed runs, since judge compares the replies byte for byte.
std::string fault_fixture::reference_reply(const std::vector<std::string>& environment) const {
  temp_dir dir;
  lay_out(dir.path);
  child_result result = run_command_limited(dir.path, {MOLVEK_BINARY}, environment);
  if (exit_status(result) != 0 || path_exists(dir / "molvek.out")) return {};
  return read_file(dir / "molvek.in");
}

outcome judge(const child_result& result, const std::string& dir, const std::string& requests,
              const std::string& reference) {
  // A child ended by a signal has status -1 here, which matches neither accepted ending and so
  // falls through to broken.
  const int status = exit_status(result);
  const bool request_left = path_exists(dir + "/molvek.out");
  // Existence is tested before the content, so a missing molvek.out is never read.
  if (status == 1 && request_left && read_file(dir + "/molvek.out") == requests)
    return outcome::stopped;
  if (status == 0 && !request_left && read_file(dir + "/molvek.in") == reference)
    return outcome::answered;
  return outcome::broken;
}

std::string describe(const child_result& result) {
  // Tested first because exit_status folds every signal into -1 and would lose its number.
  if (WIFSIGNALED(result.wait_status))
    return "killed by signal " + std::to_string(WTERMSIG(result.wait_status));
  return "status " + std::to_string(exit_status(result));
}

void expect_guarantee(const child_result& result, const std::string& dir,
                      const std::string& requests, const std::string& reference,
                      outcome_tally& tally) {
  const outcome got = judge(result, dir, requests, reference);
  // EXPECT_TRUE records the failure and carries on, so a caller's loop can judge its remaining
  // runs; a broken run enters neither count.
  EXPECT_TRUE(got != outcome::broken)
      << "guarantee broken: " << describe(result) << ", molvek.out "
      << (path_exists(dir + "/molvek.out") ? "left" : "gone");
  if (got == outcome::stopped) ++tally.stopped;
  if (got == outcome::answered) ++tally.answered;
}

// The number of runs is the sum of the two counts, so broken runs are not in it.
void print_tally(const std::string& what, const outcome_tally& tally) {
  std::cout << what << ": " << tally.runs() << " runs, " << tally.answered << " ended 0, "
            << tally.stopped << " ended 1\n";
}
