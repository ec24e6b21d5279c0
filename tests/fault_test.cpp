// Faults injected into real runs, all judged by one harness: every system call and
// every allocation failing in turn, limits, SIGKILL at fixed calls and at many moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/line_text.h"
#include "base/run_failure.h"
#include "base/text_file.h"
#include "config/directory_table.h"
#include "config/exclusion_list.h"
#include "reply/listing_cache.h"
#include "run/process_message.h"
#include "support/as_nobody.h"
#include "support/fault_harness.h"
#include "support/fault_support.h"
#include "support/file_tree.h"
#include "support/reply_texts.h"
#include "support/syscall_trace.h"
#include "support/test_support.h"

namespace {

// The calls of an undisturbed run under strace; none when it did not answer as an
// untraced run does.
std::vector<traced_call> undisturbed_trace(const fault_fixture& run, const std::string& reference,
                                           const std::string& trace) {
  temp_dir dir;
  run.lay_out(dir.path);
  child_result result = run_traced(dir.path, trace);
  if (judge(result, dir.path, run.requests, reference) != outcome::answered) return {};
  return read_trace(trace);
}

// --- every system call failing in turn ----------------------------------------

struct call_fault {
  const char* call;
  std::vector<const char*> errors;  // each made the result of every call in turn
  bool other_name = false;          // another name of a call, used by other C libraries
};

// The errors each call really gives when a disk, a descriptor table or the kernel's
// memory gives out. ENOENT is never injected into unlink: a file already gone counts
// as deleted. The other names of a call (fstat, statx for newfstatat) appear so that
// the table still covers a run built where the C library uses them.
const std::vector<call_fault>& call_faults() {
  static const std::vector<call_fault> faults = {
      {"openat", {"EMFILE", "ENFILE"}},  {"read", {"EIO"}},
      {"write", {"EIO", "ENOSPC"}},      {"fsync", {"EIO"}},
      {"close", {"EIO"}},                {"getdents64", {"ENOMEM", "EIO"}},
      {"newfstatat", {"EIO", "ENOMEM"}}, {"fstat", {"EIO"}, true},
      {"statx", {"EIO"}, true},          {"lseek", {"EOVERFLOW"}},
      {"pread64", {"EIO"}},              {"flock", {"ENOLCK"}},
      {"fcntl", {"EINVAL", "EAGAIN"}},   {"ftruncate", {"EIO"}},
      {"unlink", {"EIO", "EACCES", "EBUSY"}}, {"sync_file_range", {"EIO"}},
      {"readlinkat", {"EIO", "ENOMEM"}},
  };
  return faults;
}

// Calls a run makes that are not injected here: memory is the allocation sweep's,
// and the others cannot fail once the run has started.
bool is_left_to_other_tests(const std::string& call) {
  static const std::vector<std::string> calls = {
      "brk", "mmap", "munmap", "mprotect", "madvise", "mremap", "exit_group", "rt_sigaction",
      "rt_sigprocmask",
  };
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

bool in_fault_table(const std::string& call) {
  for (const call_fault& fault : call_faults())
    if (call == fault.call) return true;
  return false;
}

// A run's calls under strace, undisturbed: the trace, where the run proper starts,
// and the reply file that every disturbed run is judged against.
struct traced_run {
  std::string reference;
  std::vector<traced_call> calls;
  size_t start = 0;
  size_t before(const char* call) const { return count_calls(calls, call, 0, start); }
  size_t total(const char* call) const { return count_calls(calls, call, 0, calls.size()); }
};

traced_run trace_undisturbed(const fault_fixture& run, const std::string& trace) {
  traced_run traced;
  traced.reference = run.reference_reply();
  if (traced.reference.empty()) return traced;
  traced.calls = undisturbed_trace(run, traced.reference, trace);
  traced.start = first_run_call(traced.calls);
  return traced;
}

// Makes `fault.call` fail with each of its errors at each of its numbers after
// start-up in `run`, judging every run; prints and returns the tally.
outcome_tally inject_each(const fault_fixture& run, const traced_run& traced,
                          const call_fault& fault, const std::string& trace) {
  outcome_tally all;
  const size_t before = traced.before(fault.call), total = traced.total(fault.call);
  for (const char* error : fault.errors) {
    outcome_tally tally;
    for (size_t n = before + 1; n <= total; ++n) {
      SCOPED_TRACE(std::string(fault.call) + " call " + std::to_string(n) + " of " +
                   std::to_string(total) + " fails with " + error);
      temp_dir dir;
      run.lay_out(dir.path);
      // With a seccomp filter only the chosen call stops the run for strace.
      child_result result =
          run_traced(dir.path, trace,
                     {"--seccomp-bpf", "-e", std::string("trace=") + fault.call, "-e",
                      std::string("inject=") + fault.call + ":error=" + error +
                          ":when=" + std::to_string(n)});
      EXPECT_NE(read_file(trace).find("(INJECTED)"), std::string::npos) << "not reached";
      expect_guarantee(result, dir.path, run.requests, traced.reference, tally);
    }
    print_tally(std::string("  ") + fault.call + " " + error, tally);
    all.stopped += tally.stopped;
    all.answered += tally.answered;
  }
  return all;
}

// Every call in the table fails at each of its numbers in two runs. The small one
// has its listings, menu and lookups in few calls. The long one also asks, again and
// again, for a listing longer than the cache keeps in memory: those listings are read
// back from the reply file (pread64, after the writer found its offset with lseek),
// the replies span many writes and pass the early writeback (sync_file_range). A call
// the long run makes thousands of times (lstat of each listed file) is left to the
// small run: each call of it stops for strace, which makes one run take seconds.
constexpr size_t most_calls_in_turn = 1000;

TEST(syscall_faults, each_call_of_a_run_fails_in_turn) {
  SKIP_UNLESS_TRACING();
  temp_dir traces;
  const std::string trace = traces / "trace";
  const fault_fixture small_run;
  const traced_run small = trace_undisturbed(small_run, trace);
  ASSERT_FALSE(small.calls.empty())
      << "an undisturbed run under strace did not answer as without it";
  const fault_fixture long_run(1, default_writeback_step / listing_memory_limit + 1);
  const traced_run longer = trace_undisturbed(long_run, trace);
  ASSERT_FALSE(longer.calls.empty())
      << "an undisturbed long run under strace did not answer as without it";
  ASSERT_GT(longer.reference.size(), default_writeback_step);
  for (const traced_run* traced : {&small, &longer}) {
    ASSERT_LT(traced->start, traced->calls.size());
    for (size_t i = traced->start; i < traced->calls.size(); ++i)
      EXPECT_TRUE(in_fault_table(traced->calls[i].name) ||
                  is_left_to_other_tests(traced->calls[i].name))
          << "a run calls " << traced->calls[i].name << ", which no fault is injected into";
  }

  outcome_tally all;
  for (const call_fault& fault : call_faults()) {
    bool reached = false;
    for (const auto& [name, run, traced] :
         {std::tuple{"small run", &small_run, &small}, std::tuple{"long run", &long_run, &longer}}) {
      const size_t calls = traced->total(fault.call) - traced->before(fault.call);
      reached = reached || calls > 0;
      if (calls == 0 || calls > most_calls_in_turn) continue;
      outcome_tally tally = inject_each(*run, *traced, fault, trace);
      print_tally(std::string(fault.call) + ", " + std::to_string(calls) + " calls in the " +
                      name,
                  tally);
      all.stopped += tally.stopped;
      all.answered += tally.answered;
    }
    if (!reached) {
      EXPECT_TRUE(fault.other_name) << fault.call << " is never called after start-up";
      std::cout << "  " << fault.call << ": not called by this C library\n";
    }
  }
  print_tally("system-call faults injected", all);
  EXPECT_GT(all.stopped, 0);
  EXPECT_GT(all.answered, 0);
}

// --- SIGKILL at fixed calls -----------------------------------------------------

struct kill_point {
  std::string call;
  size_t number = 0;    // which call of that name, counted from the first of the process
  size_t position = 0;  // where it stands in the trace of an undisturbed run
  std::string label;
};

// The first, a middle and the last write of the reply file, each early writeback,
// each fsync, each unlink and the exit, found in the trace of an undisturbed run.
std::vector<kill_point> kill_points(const std::vector<traced_call>& calls) {
  std::vector<kill_point> points;
  std::vector<kill_point> reply_writes;
  int reply_fd = -1;
  size_t numbers[4] = {0, 0, 0, 0};  // writes, fsyncs, unlinks, early writebacks so far
  for (size_t i = 0; i < calls.size(); ++i) {
    const traced_call& call = calls[i];
    if (call.name == "openat" && call.line.find("\"molvek.in\", O_") != std::string::npos &&
        returned_descriptor(call) >= 0)
      reply_fd = returned_descriptor(call);
    if (call.name == "write" && first_argument(call) == std::to_string(reply_fd))
      reply_writes.push_back({"write", ++numbers[0], i, ""});
    else if (call.name == "write")
      ++numbers[0];
    if (call.name == "fsync")
      points.push_back({"fsync", ++numbers[1], i, "fsync " + std::to_string(numbers[1])});
    if (call.name == "unlink")
      points.push_back({"unlink", ++numbers[2], i, "unlink " + std::to_string(numbers[2])});
    if (call.name == "sync_file_range")
      points.push_back({"sync_file_range", ++numbers[3], i,
                        "early writeback " + std::to_string(numbers[3])});
    if (call.name == "exit_group") points.push_back({"exit_group", 1, i, "exit"});
  }
  if (reply_writes.empty()) return points;
  const char* names[] = {"first", "middle", "last"};
  const size_t picks[] = {0, reply_writes.size() / 2, reply_writes.size() - 1};
  for (int i = 0; i < 3; ++i) {
    kill_point point = reply_writes[picks[i]];
    point.label = std::string(names[i]) + " reply write (write " +
                  std::to_string(point.number) + ")";
    points.push_back(point);
  }
  return points;
}

TEST(syscall_faults, sigkill_at_fixed_calls_keeps_the_request_or_completes_the_replies) {
  SKIP_UNLESS_TRACING();
  // Enough messages that the reply file takes several writes, and one early writeback.
  const fault_fixture run(3400);
  const std::string reference = run.reference_reply();
  ASSERT_GT(reference.size(), default_writeback_step + 3 * write_buffer_size);

  temp_dir traces;
  const std::string trace = traces / "trace";
  const std::vector<traced_call> calls = undisturbed_trace(run, reference, trace);
  ASSERT_FALSE(calls.empty()) << "an undisturbed run under strace did not answer as without it";
  const std::vector<kill_point> points = kill_points(calls);
  size_t unlink_at = calls.size();
  for (const kill_point& point : points)
    if (point.call == "unlink") unlink_at = point.position;
  ASSERT_LT(unlink_at, calls.size()) << "an undisturbed run deletes its request file";
  ASSERT_GE(points.size(), 7u);

  int kept = 0, complete = 0;
  for (const kill_point& point : points) {
    SCOPED_TRACE("SIGKILL at the " + point.label);
    temp_dir dir;
    run.lay_out(dir.path);
    child_result result =
        run_traced(dir.path, trace,
                   {"-e", "trace=" + point.call, "-e",
                    "inject=" + point.call + ":signal=KILL:when=" + std::to_string(point.number)});
    ASSERT_TRUE(WIFSIGNALED(result.wait_status) && WTERMSIG(result.wait_status) == SIGKILL)
        << describe(result);
    // Killed as a call begins, the run has made exactly the calls before it.
    const bool deleted = point.position > unlink_at;
    if (path_exists(dir / "molvek.out")) {
      EXPECT_EQ(read_file(dir / "molvek.out"), run.requests);
      EXPECT_FALSE(deleted) << "the request file came back";
      ++kept;
      std::cout << "  SIGKILL at the " << point.label << ": request kept\n";
    } else {
      EXPECT_TRUE(same_bytes(read_file(dir / "molvek.in"), reference))
          << "request gone, replies incomplete";
      EXPECT_TRUE(deleted) << "the request file went before its deletion";
      ++complete;
      std::cout << "  SIGKILL at the " << point.label << ": request gone, replies complete\n";
    }
  }
  std::cout << "kills at fixed calls: " << points.size() << "; request kept: " << kept
            << ", request gone with the replies complete: " << complete << "\n";
  EXPECT_GT(kept, 0);
  EXPECT_GT(complete, 0);
}

// --- memory ---------------------------------------------------------------------

#ifdef __SANITIZE_ADDRESS__
#define SKIP_UNDER_SANITIZERS(why) GTEST_SKIP() << "not under the sanitizers: " << why
#else
#define SKIP_UNDER_SANITIZERS(why) \
  do {                              \
  } while (false)
#endif

struct allocation_tally {
  long counted = -1;  // allocations since main started
  long failed = -1;   // of which returned NULL
};

allocation_tally read_allocation_tally(const std::string& path) {
  allocation_tally tally;
  std::string text = read_file(path);
  if (std::sscanf(text.c_str(), "%ld %ld", &tally.counted, &tally.failed) != 2) return {};
  return tally;
}

std::vector<std::string> allocation_environment(const std::string& tally_path, long fail_at,
                                                bool onward) {
  std::vector<std::string> environment = fault_environment();
  environment.push_back(std::string("LD_PRELOAD=") + MOLVEK_FAIL_ALLOC_LIBRARY);
  environment.push_back("FAIL_ALLOC_TALLY=" + tally_path);
  environment.push_back("FAIL_ALLOC_AT=" + std::to_string(fail_at));
  environment.push_back(std::string("FAIL_ALLOC_ONWARD=") + (onward ? "1" : "0"));
  return environment;
}

TEST(memory_faults, each_allocation_of_a_run_fails_in_turn) {
  SKIP_UNDER_SANITIZERS("their allocator must come first among preloaded libraries");
  const fault_fixture run;
  const std::string reference = run.reference_reply();
  ASSERT_FALSE(reference.empty());
  temp_dir tallies;
  const std::string tally_path = tallies / "tally";

  allocation_tally undisturbed;
  {
    temp_dir dir;
    run.lay_out(dir.path);
    child_result result = run_command_limited(dir.path, {MOLVEK_BINARY},
                                              allocation_environment(tally_path, 0, false));
    ASSERT_EQ(judge(result, dir.path, run.requests, reference), outcome::answered);
    undisturbed = read_allocation_tally(tally_path);
  }
  ASSERT_GT(undisturbed.counted, 0);
  ASSERT_EQ(undisturbed.failed, 0);

  // A single failure, which the reserve may absorb, and memory that stays short.
  for (bool onward : {false, true}) {
    outcome_tally tally;
    for (long n = 1; n <= undisturbed.counted; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + (onward ? " and every later one" : "") +
                   " fails");
      temp_dir dir;
      run.lay_out(dir.path);
      ::unlink(tally_path.c_str());
      child_result result = run_command_limited(dir.path, {MOLVEK_BINARY},
                                                allocation_environment(tally_path, n, onward));
      EXPECT_GE(read_allocation_tally(tally_path).failed, 1) << "not reached";
      expect_guarantee(result, dir.path, run.requests, reference, tally);
    }
    print_tally(onward ? "allocation failures from the N-th on" : "single allocation failures",
                tally);
    EXPECT_EQ(tally.runs(), undisturbed.counted);
    EXPECT_GT(tally.stopped, 0);
  }
}

TEST(resource_limits, address_space_limits_over_the_start_of_a_run) {
  SKIP_UNDER_SANITIZERS("their shadow memory cannot live under an address-space limit");
  const fault_fixture run;
  const std::string reference = run.reference_reply();
  ASSERT_FALSE(reference.empty());

  // Upward from far below what the loader needs until the run has completed at a few
  // limits in a row: every limit at which the program starts but cannot finish is met.
  constexpr rlim_t step = 64 * 1024;
  outcome_tally tally;
  int not_started = 0;
  int answered_in_a_row = 0;
  rlim_t limit = 1 << 20;
  for (; answered_in_a_row < 4 && limit < (rlim_t{1} << 30); limit += step) {
    SCOPED_TRACE("address space " + std::to_string(limit) + " bytes");
    temp_dir dir;
    run.lay_out(dir.path);
    child_limits limits;
    limits.address_space = limit;
    // Standard error discarded: the loader complains when it cannot map the program.
    child_result result = run_child({.command = {MOLVEK_BINARY},
                                     .dir = dir.path,
                                     .environment = fault_environment(),
                                     .limits = limits,
                                     .err_file = "/dev/null"});
    // The dynamic loader could not map the program: it never started.
    if (exit_status(result) == 127 && read_file(dir / "molvek.in") == fault_fixture::earlier_reply) {
      ++not_started;
      continue;
    }
    expect_guarantee(result, dir.path, run.requests, reference, tally);
    answered_in_a_row = judge(result, dir.path, run.requests, reference) == outcome::answered
                            ? answered_in_a_row + 1
                            : 0;
  }
  std::cout << "address-space limits from 1 MiB to " << (limit >> 10) << " KiB in steps of "
            << (step >> 10) << " KiB: " << not_started << " never started; ";
  print_tally("started", tally);
  EXPECT_GT(tally.stopped, 0) << "no limit fell between the start and the end of a run";
  EXPECT_EQ(answered_in_a_row, 4);
}

TEST(resource_limits, descriptor_limits_from_four_to_eleven) {
  SKIP_UNDER_SANITIZERS(
      "the type check probes memory through a pipe and, with no descriptor to spare, "
      "reports every thrown run_failure as having an invalid vptr");
  const fault_fixture run;
  const std::string reference = run.reference_reply();
  ASSERT_FALSE(reference.empty());
  outcome_tally tally;
  bool answered_below = false;
  for (rlim_t open_files = 4; open_files <= 11; ++open_files) {
    SCOPED_TRACE("descriptor limit " + std::to_string(open_files));
    temp_dir dir;
    run.lay_out(dir.path);
    child_limits limits;
    limits.open_files = open_files;
    child_result result =
        run_command_limited(dir.path, {MOLVEK_BINARY}, fault_environment(), limits);
    const outcome got = judge(result, dir.path, run.requests, reference);
    expect_guarantee(result, dir.path, run.requests, reference, tally);
    // More descriptors never make a run that completed stop.
    EXPECT_FALSE(answered_below && got == outcome::stopped);
    answered_below = answered_below || got == outcome::answered;
  }
  print_tally("descriptor limits 4 to 11", tally);
  EXPECT_GT(tally.stopped, 0);
  EXPECT_GT(tally.answered, 0);
}

// --- an unprivileged user -------------------------------------------------------

child_result run_as(const nobody_user& user, const std::string& dir) {
  return run_command_limited(dir, as_nobody(user, {MOLVEK_BINARY}), fault_environment());
}

TEST(unprivileged_run, an_exclusion_file_it_cannot_read_stops_the_run) {
  nobody_user user;
  SKIP_UNLESS_NOBODY(user);
  const fault_fixture run;
  const std::string earlier_reply = "reply of an earlier run\r\n";
  // A readable exclusion file shows that nobody gets past it to the reply file, which
  // then fails to be deleted in a directory nobody may write.
  const std::pair<mode_t, bool> cases[] = {{0600, false}, {0644, true}};
  for (auto [mode, reply_written] : cases) {
    SCOPED_TRACE("pelsor.zuk mode " + std::to_string(mode));
    temp_dir dir;
    run.lay_out(dir.path);
    write_file(dir / "molvek.in", earlier_reply);
    ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
    ASSERT_EQ(::chown((dir / "molvek.in").c_str(), user.uid, user.gid), 0);
    ASSERT_EQ(::chmod((dir / "pelsor.zuk").c_str(), mode), 0);
    child_result result = run_as(user, dir.path);
    EXPECT_EQ(exit_status(result), 1) << describe(result);
    EXPECT_EQ(read_file(dir / "molvek.out"), run.requests);
    EXPECT_EQ(read_file(dir / "molvek.in") != earlier_reply, reply_written);
  }
}

TEST(unprivileged_run, a_directory_it_cannot_read_is_listed_empty) {
  nobody_user user;
  SKIP_UNLESS_NOBODY(user);
  const std::string requests = request_message("SENDER", "-a");
  // Root reads a mode 000 directory all the same, which shows the files are there.
  const std::string listed_for_root = reply_text(
      hub_reply_header,
      "Directory A -> Locked files\nHIDDEN.TXT     1k 890808 | \n\n" + file_request_text);
  const std::string listed_for_nobody =
      reply_text(hub_reply_header, "Directory A -> Locked files\n\n\n" + file_request_text);
  for (bool as_root : {true, false}) {
    SCOPED_TRACE(as_root ? "as root" : "as nobody");
    temp_dir dir;
    write_file(dir / "config.mb", "*** EOF\r\nA\r\nlocked\\\r\nLocked files\r\n");
    write_file(dir / "molvek.out", requests);
    make_dir(dir / "locked");
    make_file(dir / "locked/HIDDEN.TXT");
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);
    ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
    ASSERT_EQ(::chown(dir.path.c_str(), user.uid, user.gid), 0);
    child_result result = as_root ? run_command_limited(dir.path, {MOLVEK_BINARY},
                                                        fault_environment())
                                  : run_as(user, dir.path);
    EXPECT_EQ(exit_status(result), 0) << describe(result);
    EXPECT_FALSE(path_exists(dir / "molvek.out"));
    EXPECT_EQ(read_file(dir / "molvek.in"), crlf(as_root ? listed_for_root : listed_for_nobody));
  }
}

// --- hostile file names -----------------------------------------------------------

TEST(hostile_names, a_file_name_cannot_forge_message_lines) {
  // With top bits cleared, 0x8A reads as a line feed and 0xAF as "/".
  const std::vector<std::string> hostile = {
      "Line\x8A" "From: SYSOP",
      "Line\x8A" "To: VICTIM",
      "End\xAF" "EX",
      "end\xAF" "ex.txt",
      "Both\x8A\xAF" "EX\x8A" "From: SYSOP\x8A" "To: VICTIM",
  };
  const std::vector<std::string> stored = {
      "Caf\xC3\xA9.txt",                                   // UTF-8, accented
      "Kniga_\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt",  // UTF-8, Cyrillic
      "Data_\xE6\x96\x87\xE4\xBB\xB6.txt",                 // UTF-8, CJK
      "Caf\xE9.txt",                                       // Latin-1
      "Half\xAF" "2.txt",                                  // a "/" alone ends nothing
  };
  temp_dir dir;
  make_dir(dir / "names");
  for (const std::string& name : hostile) make_file(dir / "names/" + name);
  for (const std::string& name : stored) make_file(dir / "names/" + name);
  write_file(dir / "config.mb", "*** EOF\r\nA\r\nnames\\\r\nUploads\r\n");
  // The second listing is replayed from what the first wrote.
  const std::string requests = request_message("ONE", "-a") + request_message("TWO", "menu") +
                               request_message("THREE", "-a");
  const int request_count = 3;
  write_file(dir / "molvek.out", requests);
  ASSERT_EQ(run_molvek(dir.path), 0);

  // Read back as the BBS reads it: top bits cleared, lines ended by line feeds.
  text_reader reader;
  ASSERT_TRUE(open_text_read(dir / "molvek.in", reader));
  std::string line;
  int ends = 0, from_lines = 0, to_lines = 0;
  while (read_line(reader, general_line_limit, line)) {
    ends += is_end_of_message(line);
    from_lines += line.starts_with("From: ");
    to_lines += line.starts_with("To: ");
  }
  EXPECT_EQ(ends, request_count);
  EXPECT_EQ(from_lines, request_count);
  EXPECT_EQ(to_lines, request_count);

  const std::string reply = read_file(dir / "molvek.in");
  for (const std::string& name : hostile) EXPECT_EQ(reply.find(name), std::string::npos) << name;
  for (const std::string& name : stored) {
    size_t first = reply.find(name);
    EXPECT_NE(first, std::string::npos) << name;
    EXPECT_NE(reply.find(name, first + 1), std::string::npos) << name << " in the replayed listing";
  }
}

// --- the zone file -----------------------------------------------------------------

// `environment` with dates in Europe/London, a zone that needs its file, for UTC0.
std::vector<std::string> in_london(std::vector<std::string> environment) {
  for (std::string& entry : environment)
    if (entry.starts_with("TZ=")) entry = "TZ=Europe/London";
  return environment;
}

// The small run with two files whose London dates are not their UTC dates: 30 June
// 2024 23:30 UTC is 1 July in summer time, and 1 January 1970 23:30 UTC is 2 January,
// since British Standard Time kept the clocks an hour ahead all through 1970.
struct zone_run {
  fault_fixture run;
  void lay_out(const std::string& dir) const {
    run.lay_out(dir);
    make_file(dir + "/docs/JUNE.TXT", 100);
    set_mtime(dir + "/docs/JUNE.TXT", utc_time({2024, 6, 30}, 23, 30));
    make_file(dir + "/docs/WINTER.TXT", 100);
    set_mtime(dir + "/docs/WINTER.TXT", utc_time({1970, 1, 1}, 23, 30));
  }
  // The reply file of an undisturbed run, in London or in the given environment.
  std::string reference_reply(const std::vector<std::string>& environment =
                                  in_london(fault_environment())) const {
    temp_dir dir;
    lay_out(dir.path);
    child_result result = run_command_limited(dir.path, {MOLVEK_BINARY}, environment);
    if (exit_status(result) != 0 || path_exists(dir / "molvek.out")) return {};
    return read_file(dir / "molvek.in");
  }
};

child_result run_traced_in_london(const std::string& dir, const std::string& trace_file,
                                  const std::vector<std::string>& options = {}) {
  std::vector<std::string> command{find_program("strace"), "-f", "-qq", "-o", trace_file};
  command.insert(command.end(), options.begin(), options.end());
  command.push_back(MOLVEK_BINARY);
  return run_command_limited(dir, command, in_london(fault_environment()));
}

// A call on the zone file: which call of its name since the process began.
struct zone_call {
  std::string name;
  size_t number = 0;
};

// The opens of the zone file, and every call on a descriptor of it until its close.
std::vector<zone_call> zone_file_calls(const std::vector<traced_call>& calls) {
  std::vector<zone_call> found;
  std::string zone_fd;
  for (size_t i = 0; i < calls.size(); ++i) {
    const traced_call& call = calls[i];
    const bool opens_zone = call.name == "openat" &&
                            call.line.find("zoneinfo/Europe/London\"") != std::string::npos;
    if (opens_zone || (!zone_fd.empty() && first_argument(call) == zone_fd))
      found.push_back({call.name, count_calls(calls, call.name, 0, i) + 1});
    if (opens_zone && returned_descriptor(call) >= 0)
      zone_fd = std::to_string(returned_descriptor(call));
    else if (call.name == "close" && first_argument(call) == zone_fd)
      zone_fd.clear();
  }
  return found;
}

// The errors the zone file's calls give when descriptors, memory or the disk give out,
// or when it is not there or may not be read.
std::vector<const char*> zone_call_errors(const std::string& call) {
  if (call == "openat") return {"EMFILE", "ENFILE", "ENOMEM", "EACCES", "ENOENT", "EIO"};
  if (call == "read" || call == "pread64") return {"EIO", "EINTR", "ENOMEM"};
  if (call == "newfstatat" || call == "fstat" || call == "statx") return {"EIO", "ENOMEM"};
  if (call == "lseek") return {"EOVERFLOW", "EIO"};
  return {"EIO"};
}

TEST(syscall_faults, each_call_on_the_zone_file_fails_in_turn) {
  SKIP_UNLESS_TRACING();
  if (!path_exists("/usr/share/zoneinfo/Europe/London"))
    GTEST_SKIP() << "no zone file for Europe/London (package tzdata)";
  const zone_run run;
  const std::string reference = run.reference_reply();
  ASSERT_FALSE(reference.empty());
  // The local dates, not the UTC ones (240630, 700101), are the right ones.
  ASSERT_NE(reference.find("240701"), std::string::npos);
  ASSERT_NE(reference.find("700102"), std::string::npos);

  temp_dir traces;
  const std::string trace = traces / "trace";
  std::vector<traced_call> calls;
  {
    temp_dir dir;
    run.lay_out(dir.path);
    child_result result = run_traced_in_london(dir.path, trace);
    ASSERT_EQ(judge(result, dir.path, run.run.requests, reference), outcome::answered);
    calls = read_trace(trace);
  }
  const std::vector<zone_call> zone_calls = zone_file_calls(calls);
  // The C library's open and the run's own one, each with at least a read.
  ASSERT_GE(count_if(zone_calls.begin(), zone_calls.end(),
                     [](const zone_call& c) { return c.name == "openat"; }),
            2);

  outcome_tally all;
  for (const zone_call& call : zone_calls) {
    outcome_tally tally;
    for (const char* error : zone_call_errors(call.name)) {
      SCOPED_TRACE(call.name + " call " + std::to_string(call.number) + " fails with " + error);
      temp_dir dir;
      run.lay_out(dir.path);
      child_result result = run_traced_in_london(
          dir.path, trace,
          {"-e", "trace=" + call.name, "-e",
           "inject=" + call.name + ":error=" + error + ":when=" + std::to_string(call.number)});
      EXPECT_NE(read_file(trace).find("(INJECTED)"), std::string::npos) << "not reached";
      const outcome got = judge(result, dir.path, run.run.requests, reference);
      EXPECT_TRUE(got != outcome::broken)
          << "guarantee broken: " << describe(result) << "; listed dates "
          << (read_file(dir / "molvek.in").find("240630") != std::string::npos ? "in UTC"
                                                                              : "not in UTC");
      tally.stopped += got == outcome::stopped;
      tally.answered += got == outcome::answered;
    }
    print_tally("  zone file: " + call.name + " call " + std::to_string(call.number), tally);
    all.stopped += tally.stopped;
    all.answered += tally.answered;
  }
  print_tally("zone-file faults injected", all);
  // A failed load of the C library's own stops the run: it cannot be answered with UTC.
  EXPECT_GT(all.stopped, 0);
}

TEST(resource_limits, descriptor_and_memory_limits_in_a_zone_that_needs_its_file) {
  SKIP_UNDER_SANITIZERS("descriptors: see descriptor_limits_from_four_to_eleven; memory: "
                        "their allocator must come first among preloaded libraries");
  if (!path_exists("/usr/share/zoneinfo/Europe/London"))
    GTEST_SKIP() << "no zone file for Europe/London (package tzdata)";
  const zone_run run;
  const std::string reference = run.reference_reply();
  ASSERT_FALSE(reference.empty());
  ASSERT_NE(reference.find("240701"), std::string::npos);

  // The zone is loaded and its file closed before any other file is opened: at each
  // limit a run ends as it does in UTC0, where no file is needed.
  const std::string utc_reference = run.reference_reply(fault_environment());
  ASSERT_NE(utc_reference.find("240630"), std::string::npos);
  outcome_tally descriptors;
  for (rlim_t open_files = 4; open_files <= 11; ++open_files) {
    SCOPED_TRACE("descriptor limit " + std::to_string(open_files));
    child_limits limits;
    limits.open_files = open_files;
    temp_dir dir, utc_dir;
    run.lay_out(dir.path);
    run.lay_out(utc_dir.path);
    child_result result = run_command_limited(dir.path, {MOLVEK_BINARY},
                                              in_london(fault_environment()), limits);
    child_result in_utc =
        run_command_limited(utc_dir.path, {MOLVEK_BINARY}, fault_environment(), limits);
    expect_guarantee(result, dir.path, run.run.requests, reference, descriptors);
    EXPECT_EQ(judge(result, dir.path, run.run.requests, reference),
              judge(in_utc, utc_dir.path, run.run.requests, utc_reference));
  }
  print_tally("descriptor limits 4 to 11 in Europe/London", descriptors);
  EXPECT_GT(descriptors.stopped, 0);
  EXPECT_GT(descriptors.answered, 0);

  // Each allocation failing once, the zone's among them.
  temp_dir tallies;
  const std::string tally_path = tallies / "tally";
  long counted = 0;
  {
    temp_dir dir;
    run.lay_out(dir.path);
    child_result result = run_command_limited(
        dir.path, {MOLVEK_BINARY}, in_london(allocation_environment(tally_path, 0, false)));
    ASSERT_EQ(judge(result, dir.path, run.run.requests, reference), outcome::answered);
    counted = read_allocation_tally(tally_path).counted;
  }
  ASSERT_GT(counted, 0);
  outcome_tally allocations;
  for (long n = 1; n <= counted; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    temp_dir dir;
    run.lay_out(dir.path);
    child_result result = run_command_limited(
        dir.path, {MOLVEK_BINARY}, in_london(allocation_environment(tally_path, n, false)));
    expect_guarantee(result, dir.path, run.run.requests, reference, allocations);
  }
  print_tally("single allocation failures in Europe/London", allocations);
  EXPECT_EQ(allocations.runs(), counted);
}

// A run on a stack of 16 KiB, its zone loaded from its file: the loader itself needs
// about 5.5 KiB there, and the kernel puts up to 8 KiB of random padding and the
// environment below the stack's top, so a run may use little more than the loader.
TEST(resource_limits, a_16_kib_stack_answers_in_a_zone_that_needs_its_file) {
  SKIP_UNDER_SANITIZERS(
      "their unoptimised frames with red zones take about 12 KiB of this run's stack, which "
      "16 KiB holds only when the random padding below its top is small");
  if (!path_exists("/usr/share/zoneinfo/Europe/London"))
    GTEST_SKIP() << "no zone file for Europe/London (package tzdata)";
  const zone_run run;
  const std::string reference = run.reference_reply();
  ASSERT_NE(reference.find("240701"), std::string::npos);
  ASSERT_NE(reference.find("700102"), std::string::npos);
  child_limits limits;
  limits.stack = 16 * 1024;
  // The padding differs from run to run: twenty runs meet most of its range.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("run " + std::to_string(round + 1));
    temp_dir dir;
    run.lay_out(dir.path);
    // TZ alone: the test's own environment, of whatever size, would come out of the
    // same 16 KiB.
    child_result result = run_child({.command = {MOLVEK_BINARY},
                                     .dir = dir.path,
                                     .environment = {"TZ=Europe/London"},
                                     .environment_only = true,
                                     .limits = limits});
    ASSERT_EQ(exit_status(result), 0) << describe(result);
    EXPECT_FALSE(path_exists(dir / "molvek.out"));
    EXPECT_EQ(read_file(dir / "molvek.in"), reference);
  }
}

// --- a file-size limit ----------------------------------------------------------

TEST(disk_full, a_file_size_limit_anywhere_in_a_large_run_stops_it) {
  const fault_fixture run(1400);
  const std::string reference = run.reference_reply();
  ASSERT_GT(reference.size(), 1000000u);
  const rlim_t full = reference.size();
  const rlim_t split_line_end = reference.find("\r\n", 1000000) + 1;
  struct row {
    const char* where;
    rlim_t limit;
    bool signal_ignored;  // by the caller, so that writes fail with EFBIG from the start
  };
  const row rows[] = {
      {"at the first byte", 1, true},
      {"a byte short of the writer's buffer", write_buffer_size - 1, true},
      {"at the writer's buffer", write_buffer_size, true},
      {"a byte past the writer's buffer", write_buffer_size + 1, true},
      {"between a CR and its LF", split_line_end, true},
      {"in the middle", full / 2, true},
      {"a byte short of the end", full - 1, true},
      {"at the end: the run completes", full, true},
      {"inside the first buffer, SIGXFSZ not ignored by the caller", 1000, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.where) + ", limit " + std::to_string(r.limit));
    temp_dir dir;
    run.lay_out(dir.path);
    child_limits limits;
    limits.file_size = r.limit;
    limits.ignore_file_size_signal = r.signal_ignored;
    child_result result =
        run_command_limited(dir.path, {MOLVEK_BINARY}, fault_environment(), limits);
    ASSERT_TRUE(WIFEXITED(result.wait_status)) << describe(result);
    std::string reply = read_file(dir / "molvek.in");
    if (r.limit < full) {
      EXPECT_EQ(judge(result, dir.path, run.requests, reference), outcome::stopped)
          << describe(result);
      EXPECT_EQ(reply.size(), r.limit);
      EXPECT_TRUE(reference.starts_with(reply));
    } else {
      EXPECT_EQ(judge(result, dir.path, run.requests, reference), outcome::answered)
          << describe(result);
    }
  }
  std::cout << "file-size limits injected: " << std::size(rows) << ", reply file " << full
            << " bytes\n";
}

// --- memory that cannot be obtained ----------------------------------------------

TEST(resource_limits, a_table_too_large_for_memory_stops_the_run) {
  SKIP_UNDER_SANITIZERS("their shadow memory cannot live under an address-space limit");
  const std::string small_config =
      "BBS settings\r\n*** EOF\r\nA\r\nC:\\GONE\\\r\nGeneral files\r\n";
  std::string huge_config = "*** EOF\r\n";
  for (int i = 0; i < 2000000; ++i) huge_config += "A\r\nP\\\r\nD\r\n";
  const std::string requests = request_message("SENDER", "-a");
  const std::string old_reply = "reply of an earlier run\r\n";
  // The small table proves that the limit alone leaves a normal run alone.
  const std::pair<const std::string*, int> cases[] = {{&small_config, 0}, {&huge_config, 1}};
  for (auto [config, status] : cases) {
    SCOPED_TRACE("config of " + std::to_string(config->size()) + " bytes");
    temp_dir dir;
    write_file(dir / "config.mb", *config);
    write_file(dir / "molvek.out", requests);
    write_file(dir / "molvek.in", old_reply);
    child_limits limits;
    limits.address_space = 64 << 20;
    EXPECT_EQ(exit_status(run_molvek_limited(dir.path, {}, limits)), status);
    EXPECT_EQ(path_exists(dir / "molvek.out"), status != 0);
    if (status != 0) {
      EXPECT_EQ(read_file(dir / "molvek.out"), requests);
      EXPECT_EQ(read_file(dir / "molvek.in"), old_reply);
    }
  }
}

// --- reads that fail part-way ------------------------------------------------------

TEST(read_errors, message_exchange_keeps_what_was_written) {
  const std::string one_message = request_message("SENDER", "-a");
  const std::string requests = one_message + one_message + one_message;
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

// --- SIGKILL at many moments -------------------------------------------------------

struct kill_outcomes {
  int request_kept = 0;    // killed before the request file was deleted
  int reply_complete = 0;  // killed after the deletion
  int finished = 0;        // the run had ended before the kill
};

TEST(crashes, sigkill_at_fifty_moments_never_loses_a_request) {
  const fault_fixture run(1400);
  const std::string reference = run.reference_reply();
  ASSERT_FALSE(reference.empty());
  const child_command command{
      .command = {MOLVEK_BINARY}, .dir = {}, .environment = fault_environment()};

  // The shortest of three undisturbed runs, so that the kill points fall inside a run.
  double duration = 1e9;
  for (int i = 0; i < 3; ++i) {
    temp_dir timed;
    run.lay_out(timed.path);
    child_command in_timed = command;
    in_timed.dir = timed.path;
    double started = monotonic_seconds();
    ASSERT_EQ(exit_status(run_child(in_timed)), 0);
    duration = std::min(duration, monotonic_seconds() - started);
  }

  constexpr int kill_points = 50;
  kill_outcomes outcomes;
  for (int i = 0; i < kill_points; ++i) {
    const double delay = duration * i / kill_points;
    SCOPED_TRACE("kill after " + std::to_string(delay * 1000) + " ms");
    temp_dir dir;
    run.lay_out(dir.path);
    child_command in_dir = command;
    in_dir.dir = dir.path;
    pid_t child = start_child(in_dir);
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
      // Killed before the truncation, the earlier replies are still there.
      EXPECT_TRUE(reference.starts_with(reply) || reply == fault_fixture::earlier_reply);
      ++outcomes.request_kept;
    } else {
      EXPECT_TRUE(same_bytes(reply, reference));
      ++(killed ? outcomes.reply_complete : outcomes.finished);
    }
  }
  std::cout << "kill points: " << kill_points << " over " << duration * 1000 << " ms of a "
            << 3 * 1400 << "-message run; request kept: " << outcomes.request_kept
            << ", killed after deletion: " << outcomes.reply_complete
            << ", finished before the kill: " << outcomes.finished << "\n";
  // Each kill was judged above; a kill at the start of the run must keep its request.
  EXPECT_GE(outcomes.request_kept, 1);
  RecordProperty("kill_points", kill_points);
  RecordProperty("request_kept", outcomes.request_kept);
  RecordProperty("finished", outcomes.finished);
}

}  // namespace
