// The fault harness: the working directory every disturbed run starts from, the one
// check of the run's guarantee, and the tally of how disturbed runs ended.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/fault_support.h"
#include "support/test_support.h"

/// The working directory of a disturbed run: a case-blind path (configured upper case,
/// lower case on disk), a plain one, a missing one and one the exclusion file hides;
/// a listing, a menu and a listing replayed from the cache in each of `repeats`
/// rounds; and the replies of an earlier run, which the run truncates. With
/// `long_listings`, a directory whose listing is longer than the cache holds in memory
/// is asked for that many times more, so that the replies are read back from the
/// reply file and run past the writer's early writeback.
struct fault_fixture {
  /// The replies of a run before, still there when a disturbed run starts.
  static constexpr const char* earlier_reply =
      "From: MOLVEK @HUB\r\n\r\n\t(Server at HUB)\r\n/EX\r\n";
  std::string requests;

  explicit fault_fixture(int repeats = 1, int long_listings = 0);
  /// Lays the fixture out in the empty directory `dir`.
  void lay_out(const std::string& dir) const;
  /// The reply file of an undisturbed run in `environment`; empty when it did not
  /// answer every request.
  std::string reference_reply(
      const std::vector<std::string>& environment = fault_environment()) const;

 private:
  // The long directory, made once and linked into every copy: thousands of files.
  std::shared_ptr<temp_dir> long_directory;
};

/// How a disturbed run ended.
enum class outcome { stopped, answered, broken };

/// The guarantee of every disturbed run: status 1 with `requests` in molvek.out byte
/// for byte as they were, or status 0 with `reference` as the reply file and
/// molvek.out gone. Anything else, a signal included, breaks it.
outcome judge(const child_result& result, const std::string& dir, const std::string& requests,
              const std::string& reference);

/// How a child ended, for a failure message: its status or its signal.
std::string describe(const child_result& result);

/// How many disturbed runs stopped and how many answered.
struct outcome_tally {
  int stopped = 0;
  int answered = 0;
  int runs() const { return stopped + answered; }
};

/// Judges one run, fails the test when it broke the guarantee, and counts the outcome.
void expect_guarantee(const child_result& result, const std::string& dir,
                      const std::string& requests, const std::string& reference,
                      outcome_tally& tally);

/// Prints "what: N runs, A ended 0, S ended 1".
void print_tally(const std::string& what, const outcome_tally& tally);
