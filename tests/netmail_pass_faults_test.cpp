// A pass of molvek-netmail killed, or failing, at each of its system calls in turn, then
// run again: every request answered once, as an undisturbed pass answers it, and marked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "netmail/stored_message.h"
#include "support/fault_harness.h"
#include "support/netmail_fixture.h"
#include "support/syscall_trace.h"

namespace {

void lay_out(const gateway_setup& setup) {
  for (const auto& [name, mail] : three_requests_and_another()) setup.put(name, mail);
}

// What every pass that ended must have left, however it was disturbed before.
void expect_all_answered_once(const gateway_setup& setup, const std::vector<std::string>& reference,
                              const std::string& other_message) {
  const std::vector<std::string> replies = comparable_replies(setup);
  EXPECT_EQ(replies.size(), reference.size()) << "a request unanswered or answered twice";
  for (size_t i = 0; i < replies.size() && i < reference.size(); ++i)
    EXPECT_TRUE(same_bytes(replies[i], reference[i])) << "reply " << i;
  for (const char* request : {"2.msg", "3.msg", "5.msg"})
    EXPECT_TRUE(header_of(setup.message(request)).attribute & message_attribute::received)
        << request << " not marked";
  EXPECT_EQ(setup.message("4.msg"), other_message);
  for (const auto& [name, bytes] : setup.area_files())
    EXPECT_FALSE(name.starts_with(".")) << name << " left in the area";
  for (const char* gone : {"molvek.out", "molvek.in", "molvek-netmail.pending",
                           "molvek-netmail.batch.tmp", "molvek-netmail.pending.tmp"})
    EXPECT_FALSE(path_exists(setup.exchange + "/" + gone)) << gone;
}

// Waits for every process left behind by a killed pass (its molvek): they come to
// this process, made their reaper, so that the next pass never meets a run of them.
void reap_orphans() {
  while (::waitpid(-1, nullptr, 0) > 0) {
  }
}

// A disturbed pass: which call, and how it was disturbed.
struct disturbance {
  std::string call;
  size_t number;
  std::string how;  // "signal=KILL" or "error=EIO" and so on
};

// How a scenario starts: a fresh area, or a delivery an earlier pass left.
enum class start { fresh, resumed_delivery };

void prepare(const gateway_setup& setup, start from) {
  lay_out(setup);
  if (from == start::fresh) return;
  // molvek answers, then the pass stops before it delivers: the next one resumes.
  const std::string stand_in = setup.root / "answer-then-stop";
  write_file(stand_in, "#!/bin/sh\n" + std::string(MOLVEK_BINARY) + " && exit 1\n");
  ::chmod(stand_in.c_str(), 0755);
  ASSERT_EQ(run_gateway(setup, {}, stand_in).status, 1);
  ASSERT_TRUE(path_exists(setup.exchange + "/molvek.in"));
}

// Calls that are killed but never made to fail: an exit cannot fail; a memory call's
// failure is not an error return (brk gives the old break), and the allocation
// failures of the run's own fault tests stand for it; signal masks cannot fail.
bool only_killed(const std::string& call) {
  static const std::vector<std::string> calls = {
      "exit_group", "brk",    "mmap",         "munmap",         "mprotect",
      "madvise",    "mremap", "rt_sigaction", "rt_sigprocmask",
  };
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// The lines of `said` but those of a request answered (a cut line is kept).
std::string without_answered_lines(const std::string& said) {
  std::string rest;
  for (size_t at = 0; at < said.size();) {
    const size_t end = std::min(said.find('\n', at), said.size() - 1);
    const std::string line = said.substr(at, end + 1 - at);
    if (!line.starts_with("molvek-netmail: ") || line.find(": answered \"") == std::string::npos ||
        !line.ends_with('\n'))
      rest += line;
    at = end + 1;
  }
  return rest;
}

struct scenario_tally {
  int killed = 0;
  int ended_0 = 0;
  int ended_1 = 0;
};

// The words of the pass's options: with `tosser_lock`, the lock beside the setup's area.
std::vector<std::string> pass_options(const gateway_setup& setup, bool tosser_lock) {
  if (!tosser_lock) return {};
  return {"--tosser-lock", setup.root / "crashmail.prefs.busy"};
}

// What a pass with the tosser's lock left of it, once it and its guard are gone: the
// lock, or the file made to be linked as the lock. Nothing, whatever disturbed it.
std::string lock_files_left(const gateway_setup& setup) {
  std::string left;
  for (const auto& entry : std::filesystem::directory_iterator(setup.root.path))
    if (entry.path().filename().string().starts_with("crashmail.prefs.busy"))
      left += entry.path().filename().string() + " ";
  return left;
}

// Disturbs a pass at each call of its own process (molvek, its child, is not traced;
// nor is the guard of the tosser's lock) after it takes the exchange directory's lock,
// then runs it again undisturbed and checks the outcome.
scenario_tally disturb_each_call(start from, const std::vector<std::string>& hows,
                                 bool tosser_lock = false) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  gateway_setup reference_setup;
  prepare(reference_setup, from);
  const std::string other_message = reference_setup.message("4.msg");
  EXPECT_EQ(run_gateway(reference_setup).status, 0);
  const std::vector<std::string> reference = comparable_replies(reference_setup);
  EXPECT_EQ(reference.size(), 3u);

  temp_dir traces;
  const std::string trace = traces / "trace";
  gateway_setup traced_setup;
  prepare(traced_setup, from);
  child_result traced = run_traced_command(
      traced_setup.exchange, trace, {},
      traced_setup.command(pass_options(traced_setup, tosser_lock)));
  EXPECT_EQ(exit_status(traced), 0);
  const std::vector<traced_call> calls = read_trace(trace);
  const size_t start_at = first_run_call(calls);
  EXPECT_LT(start_at, calls.size());

  scenario_tally tally;
  for (size_t i = start_at; i < calls.size(); ++i) {
    for (const std::string& how : hows) {
      if (how != "signal=KILL" && only_killed(calls[i].name)) continue;
      const disturbance d{calls[i].name, count_calls(calls, calls[i].name, 0, i) + 1, how};
      SCOPED_TRACE(d.call + " call " + std::to_string(d.number) + " (" +
                   calls[i].line.substr(0, 80) + "): " + how);
      gateway_setup setup;
      prepare(setup, from);
      const std::string err = setup.root / "disturbed.err";
      child_result result =
          run_child({.command = traced_words(
                         trace,
                         {"-e", "trace=" + d.call, "-e",
                          "inject=" + d.call + ":" + how + ":when=" + std::to_string(d.number)},
                         setup.command(pass_options(setup, tosser_lock))),
                     .dir = setup.exchange,
                     .environment = fault_environment(),
                     .err_file = err});
      reap_orphans();
      EXPECT_EQ(lock_files_left(setup), "") << "the tosser's lock left";
      if (how == "signal=KILL") {
        EXPECT_TRUE(WIFSIGNALED(result.wait_status) && WTERMSIG(result.wait_status) == SIGKILL)
            << "not killed there: " << describe(result);
        ++tally.killed;
      } else {
        EXPECT_NE(read_file(trace).find("INJECTED"), std::string::npos) << "not reached";
        const int status = exit_status(result);
        const std::string said = read_file(err);
        if (status == 1) {
          // What was answered before the failure, then the one line of the stop.
          const std::string stop = without_answered_lines(said);
          EXPECT_TRUE(stop.starts_with("molvek-netmail: ") &&
                      std::count(stop.begin(), stop.end(), '\n') == 1)
              << "status 1 says one line: " << said;
        } else {
          // A status 0 is a promise by itself, before any other pass; it says only
          // what it answered (a failed write to standard error loses a line of it).
          EXPECT_EQ(status, 0) << said;
          EXPECT_EQ(without_answered_lines(said), "") << said;
          expect_all_answered_once(setup, reference, other_message);
        }
        ++(status == 0 ? tally.ended_0 : tally.ended_1);
      }
      pass_result again = run_gateway(setup, pass_options(setup, tosser_lock));
      EXPECT_EQ(again.status, 0) << again.err;
      expect_all_answered_once(setup, reference, other_message);
      if (testing::Test::HasFailure()) return tally;
    }
  }
  std::cout << (from == start::fresh ? "a fresh pass" : "a resumed delivery")
            << (tosser_lock ? " with the tosser's lock" : "") << ": "
            << calls.size() - start_at << " calls, " << tally.killed << " killed, " << tally.ended_0
            << " ended 0, " << tally.ended_1 << " ended 1\n";
  return tally;
}

TEST(pass_faults, killed_at_each_call_then_run_again_every_request_is_answered_once) {
  SKIP_UNLESS_TRACING();
  for (start from : {start::fresh, start::resumed_delivery}) {
    scenario_tally tally = disturb_each_call(from, {"signal=KILL"});
    EXPECT_GT(tally.killed, 20);
  }
}

// With --tosser-lock the pass makes, holds and removes the tosser's lock too: killed or
// failing anywhere, it leaves no lock that would keep the tosser waiting.
TEST(pass_faults, killed_at_each_call_holding_the_tossers_lock_leaves_no_lock) {
  SKIP_UNLESS_TRACING();
  EXPECT_GT(disturb_each_call(start::fresh, {"signal=KILL"}, true).killed, 20);
}

TEST(pass_faults, failing_at_each_call_holding_the_tossers_lock_leaves_no_lock) {
  SKIP_UNLESS_TRACING();
  EXPECT_GT(disturb_each_call(start::fresh, {"error=EIO"}, true).ended_1, 20);
}

TEST(pass_faults, failing_at_each_call_then_run_again_every_request_is_answered_once) {
  SKIP_UNLESS_TRACING();
  for (start from : {start::fresh, start::resumed_delivery}) {
    scenario_tally tally = disturb_each_call(from, {"error=EIO"});
    EXPECT_GT(tally.ended_1, 20);
  }
}

}  // namespace
