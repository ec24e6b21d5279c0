// A power loss at every point of a real run: the run's file-system calls recorded with
// strace, every disk a power loss could leave built from them, and the promise checked.
//
// The persistence model (also in docs/reliability.md). An op is durable only once a sync
// covering it has returned: fsync of a file covers that file's truncates and writes,
// fsync of the directory covers its creates and unlinks; sync_file_range promises
// nothing. The ops not yet durable at a point may have reached the disk as follows:
//   ext4 data=ordered (conservative): the directory's entry changes in the order made
//     (a prefix of them); a file's writes in any subset, each only with that file's
//     earlier truncate; data and entries independently of each other (delayed
//     allocation), and without the replace-by-truncate heuristic ext4 adds.
//   any subset, any order: whatever the pending ops, whatever their order.
// Writes are atomic: a torn write leaves its file as incomplete as a lost one. Every
// state of a point with at most 12 pending ops is checked, and beyond that a sample of
// 1,000 per model drawn from a random start value the test prints (MOLVEK_POWER_START
// repeats it). The promise: "molvek.out" byte for byte as it was, or "molvek.in"
// holding every reply complete; after the run's last call, "molvek.out" gone. A sample
// of the disks is laid out for real and run again: the run must recover the replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/fault_support.h"
#include "support/file_tree.h"
#include "support/fs_recording.h"
#include "support/power_loss_model.h"
#include "support/syscall_trace.h"
#include "support/test_support.h"

namespace {

#ifdef __SANITIZE_ADDRESS__
constexpr bool under_sanitizers = true;
#else
constexpr bool under_sanitizers = false;
#endif

constexpr size_t exhaustive_limit = 12;
constexpr size_t samples_per_model = 1000;
// Disks laid out and run again, per recording and model: the sanitizers' runs are slow.
constexpr size_t reruns_per_model = under_sanitizers ? 8 : 24;

std::string message(const std::string& from, const std::string& subject) {
  return "To: MOLVEK @HUB\r\nFrom: " + from + "\r\nSubject: " + subject +
         "\r\n\r\nplease\r\n/EX\r\n";
}

// A working directory with two listed areas and a hidden one, and `repeats` rounds of
// three requests (two listings and a menu).
struct power_run {
  int repeats = 1;
  bool earlier_reply = false;  // a reply file of a run before, which the run truncates

  std::string requests() const {
    std::string text;
    for (int i = 0; i < repeats; ++i)
      text += message("ONE", "-abcd") + message("TWO", "menu") + message("THREE", "-a");
    return text;
  }

  static constexpr const char* earlier =
      "From: MOLVEK @HUB\r\n\r\n\t(Server at HUB)\r\nan earlier reply\r\n/EX\r\n";

  // The exchange files as the run finds them.
  std::map<std::string, std::string> exchange_files() const {
    std::map<std::string, std::string> files{{"molvek.out", requests()}};
    if (earlier_reply) files["molvek.in"] = earlier;
    return files;
  }

  // Everything but the exchange files.
  static void lay_out_tables(const std::string& dir) {
    write_file(dir + "/config.mb",
               "BBS settings\r\n*** EOF\r\n"
               "A\r\nFILES\\GENERAL\\\r\nGeneral files\r\n"
               "B\r\ndocs\\\r\nDocuments\r\n"
               "D\r\nsecret\\\r\nSysop only\r\n");
    write_file(dir + "/pelsor.zuk", "hide -d\r\n");
    make_dir(dir + "/files");
    make_dir(dir + "/files/general");
    for (unsigned i = 1; i <= 5; ++i)
      make_file(dir + "/files/general/FILE" + std::to_string(i) + ".TXT", i * 1500,
                {1990, 1, i});
    make_dir(dir + "/docs");
    make_file(dir + "/docs/READ.ME", 700, {1989, 8, 8});
    make_dir(dir + "/secret");
    make_file(dir + "/secret/KEYS.TXT");
  }

  void lay_out(const std::string& dir) const {
    lay_out_tables(dir);
    for (const auto& [name, bytes] : exchange_files()) write_file(dir + "/" + name, bytes);
  }
};

// A run recorded under strace, with what an undisturbed run answers.
struct recorded_run {
  fs_recording recording;
  std::string requests;
  int reply_file = -1;  // the recording's file that ends as "molvek.in"
  std::string why_not;  // empty when the recording is usable
};

recorded_run record(const power_run& run, const std::vector<std::string>& extra_options = {}) {
  recorded_run recorded;
  recorded.requests = run.requests();
  temp_dir reference_dir;
  run.lay_out(reference_dir.path);
  if (exit_status(run_command_limited(reference_dir.path, {MOLVEK_BINARY},
                                      fault_environment())) != 0) {
    recorded.why_not = "an untraced run did not end 0";
    return recorded;
  }
  const std::string clean = read_file(reference_dir / "molvek.in");

  temp_dir dir, traces;
  run.lay_out(dir.path);
  std::vector<std::string> options{"-s", "0"};
  options.insert(options.end(), extra_options.begin(), extra_options.end());
  child_result result = run_traced(dir.path, traces / "trace", options);
  if (exit_status(result) != 0 || path_exists(dir / "molvek.out")) {
    recorded.why_not = "the traced run did not end 0 with molvek.out deleted";
    return recorded;
  }
  recorded.recording = record_fs_calls(traces / "trace", dir.path, run.exchange_files());
  const fs_recording& recording = recorded.recording;
  if (auto entry = recording.initial_entries.find("molvek.in");
      entry != recording.initial_entries.end())
    recorded.reply_file = entry->second;
  for (const fs_op& op : recording.ops)
    if (op.kind == fs_op_kind::create && op.name == "molvek.in") recorded.reply_file = op.file;
  auto final_reply = recorded.recording.final_bytes.find(recorded.reply_file);
  if (final_reply == recorded.recording.final_bytes.end() || final_reply->second != clean)
    recorded.why_not = "the traced run's replies differ from an untraced run's";
  return recorded;
}

size_t count_ops(const fs_recording& recording, fs_op_kind kind) {
  return static_cast<size_t>(std::count_if(recording.ops.begin(), recording.ops.end(),
                                           [&](const fs_op& op) { return op.kind == kind; }));
}

// What the states of one model showed.
struct census {
  size_t enumerated = 0;
  size_t sampled = 0;
  size_t violations = 0;
  std::vector<std::string> first_violations{};
  std::vector<power_loss_state> request_kept{};  // disks where "molvek.out" is intact
  std::vector<power_loss_state> request_gone{};
};

std::string describe_state(const fs_recording& recording, const power_loss_state& state,
                           const disk_image& disk) {
  std::string text = "power lost after op " + std::to_string(state.point) + " of " +
                     std::to_string(recording.ops.size());
  if (state.point > 0) text += " (" + describe_op(recording, recording.ops[state.point - 1]) + ")";
  text += "; of " + std::to_string(pending_ops(recording, state.point).size()) +
          " pending ops, on disk:";
  if (state.persisted.empty()) text += " none";
  for (size_t i : state.persisted) text += " [" + describe_op(recording, recording.ops[i]) + "]";
  text += "; the disk holds";
  for (const auto& [name, file] : disk.entries)
    text += " " + name + " (" + std::to_string(disk.files.at(file).size) + " bytes)";
  return text;
}

census check_states(const recorded_run& run, persistence_model model, std::mt19937_64& random) {
  const fs_recording& recording = run.recording;
  const std::string& clean = recording.final_bytes.at(run.reply_file);
  census seen;
  std::string refused = for_each_state(
      recording, model, exhaustive_limit, samples_per_model, random,
      [&](const power_loss_state& state) {
        ++(state.sampled ? seen.sampled : seen.enumerated);
        const disk_image disk = image_of(recording, state);
        const bool request_intact = holds_exactly(recording, disk, "molvek.out", run.requests);
        const bool replies_complete = holds_exactly(recording, disk, "molvek.in", clean);
        const bool after_last_call = state.point == recording.ops.size();
        std::string broken;
        if (!request_intact && !replies_complete)
          broken = "the request is lost and the replies are incomplete";
        else if (after_last_call && disk.entries.count("molvek.out"))
          broken = "molvek.out is back after the run's last call";
        if (!broken.empty()) {
          ++seen.violations;
          if (seen.first_violations.size() < 3)
            seen.first_violations.push_back(broken + ": " + describe_state(recording, state, disk));
        }
        (request_intact ? seen.request_kept : seen.request_gone).push_back(state);
      });
  EXPECT_EQ(refused, "") << "the model cannot judge this run";
  return seen;
}

// Lays `state`'s disk out in a fresh directory and runs molvek there again: it must end
// with every reply complete and the request gone.
void expect_recovery(const recorded_run& run, const power_loss_state& state) {
  const fs_recording& recording = run.recording;
  const disk_image disk = image_of(recording, state);
  SCOPED_TRACE(describe_state(recording, state, disk));
  temp_dir dir;
  power_run::lay_out_tables(dir.path);
  for (const auto& [name, file] : disk.entries)
    write_file(dir / name, bytes_of(recording, disk, name));
  const bool request_there = disk.entries.count("molvek.out") > 0;
  child_result result = run_command_limited(dir.path, {MOLVEK_BINARY}, fault_environment());
  // With no request file the run has nothing to answer and leaves the replies alone.
  EXPECT_EQ(exit_status(result), request_there ? 0 : 1);
  EXPECT_FALSE(path_exists(dir / "molvek.out"));
  EXPECT_TRUE(same_bytes(read_file(dir / "molvek.in"), recording.final_bytes.at(run.reply_file)));
}

// Up to `count` of `states`, picked at random.
std::vector<power_loss_state> pick(std::vector<power_loss_state> states, size_t count,
                                   std::mt19937_64& random) {
  std::shuffle(states.begin(), states.end(), random);
  if (states.size() > count) states.resize(count);
  return states;
}

struct power_case {
  const char* name;
  power_run run;
  size_t least_writes;      // reply-file writes the case must reach
  size_t least_writebacks;  // early writebacks likewise
};

const power_case power_cases[] = {
    // One write, into a reply file the run creates: its entry must be durable too.
    {"one write, a new reply file", {1, false}, 1, 0},
    // Many 256 KiB writes and early writeback, into an earlier reply file it truncates.
    {"many writes, an earlier reply file", {3400, true}, 19, 1},
};

TEST(power_loss, every_disk_a_power_loss_leaves_keeps_the_request_or_the_complete_replies) {
  SKIP_UNLESS_TRACING();
  std::mt19937_64 random(random_start_value());
  for (const power_case& c : power_cases) {
    SCOPED_TRACE(c.name);
    const recorded_run run = record(c.run);
    ASSERT_EQ(run.why_not, "");
    const fs_recording& recording = run.recording;
    for (const std::string& problem : recording.problems) ADD_FAILURE() << problem;
    ASSERT_GE(count_ops(recording, fs_op_kind::write), c.least_writes);
    ASSERT_GE(count_ops(recording, fs_op_kind::writeback_hint), c.least_writebacks);
    ASSERT_EQ(count_ops(recording, fs_op_kind::remove), 1u);
    std::cout << c.name << ": " << recording.ops.size() << " ops: "
              << count_ops(recording, fs_op_kind::write) << " writes, "
              << count_ops(recording, fs_op_kind::truncate) << " truncates, "
              << count_ops(recording, fs_op_kind::create) << " creates, "
              << count_ops(recording, fs_op_kind::writeback_hint) << " early writebacks, "
              << count_ops(recording, fs_op_kind::file_sync) << " file syncs, "
              << count_ops(recording, fs_op_kind::directory_sync) << " directory syncs\n";
    for (persistence_model model : {persistence_model::ordered, persistence_model::any_subset}) {
      SCOPED_TRACE(model_name(model));
      const census seen = check_states(run, model, random);
      std::cout << "  " << model_name(model) << ": " << seen.enumerated << " states enumerated, "
                << seen.sampled << " sampled, " << seen.violations << " break the promise\n";
      EXPECT_EQ(seen.violations, 0u);
      for (const std::string& violation : seen.first_violations) ADD_FAILURE() << violation;
      EXPECT_FALSE(seen.request_kept.empty());
      EXPECT_FALSE(seen.request_gone.empty());
      // Both kinds of disk are run again: the request kept and the request gone.
      size_t reruns = 0;
      for (const auto* states : {&seen.request_kept, &seen.request_gone})
        for (const power_loss_state& state : pick(*states, reruns_per_model / 2, random)) {
          expect_recovery(run, state);
          ++reruns;
        }
      std::cout << "    " << reruns << " of these disks laid out and run again\n";
    }
  }
}

// Variants of a real run, each with one of its syncs taken out of the recording.
struct missing_sync {
  const char* name;
  fs_op_kind kind;
  bool last;  // the last such sync, else the first
  const char* broken;  // what the checker must say
  bool ordered_flags;  // whether the ext4 model breaks too, not only the weaker one
};

const missing_sync missing_syncs[] = {
    // The run before the delete was synced: the request may come back after status 0.
    {"no directory sync after the delete", fs_op_kind::directory_sync, true,
     "molvek.out is back", true},
    // A new reply file's entry may be lost while the delete survives; ext4 commits
    // entry changes in order, so only the weaker model can lose it.
    {"no directory sync before the delete", fs_op_kind::directory_sync, false,
     "the request is lost", false},
    {"no fsync of the reply file", fs_op_kind::file_sync, false, "the request is lost", true},
};

TEST(power_loss, a_run_without_one_of_its_syncs_is_flagged) {
  SKIP_UNLESS_TRACING();
  std::mt19937_64 random(random_start_value());
  const recorded_run recorded = record(power_cases[0].run);
  ASSERT_EQ(recorded.why_not, "");
  for (const missing_sync& variant : missing_syncs) {
    SCOPED_TRACE(variant.name);
    recorded_run run = recorded;
    std::vector<fs_op>& ops = run.recording.ops;
    std::vector<size_t> syncs;
    for (size_t i = 0; i < ops.size(); ++i)
      if (ops[i].kind == variant.kind) syncs.push_back(i);
    ASSERT_EQ(syncs.size(), variant.kind == fs_op_kind::directory_sync ? 2u : 1u);
    ops.erase(ops.begin() + static_cast<std::ptrdiff_t>(variant.last ? syncs.back() : syncs[0]));
    for (persistence_model model : {persistence_model::ordered, persistence_model::any_subset}) {
      SCOPED_TRACE(model_name(model));
      const census seen = check_states(run, model, random);
      std::cout << "  " << variant.name << ", " << model_name(model) << ": "
                << seen.enumerated + seen.sampled << " states, " << seen.violations
                << " break the promise, e.g.: "
                << (seen.first_violations.empty() ? "none" : seen.first_violations[0]) << "\n";
      if (model == persistence_model::ordered && !variant.ordered_flags) {
        EXPECT_EQ(seen.violations, 0u);
        continue;
      }
      EXPECT_GT(seen.violations, 0u) << "the checker missed it";
      for (const std::string& violation : seen.first_violations)
        EXPECT_NE(violation.find(variant.broken), std::string::npos) << violation;
    }
  }
}

TEST(power_loss, a_reply_sync_postponed_past_the_delete_is_flagged) {
  if (under_sanitizers)
    GTEST_SKIP() << "not under the sanitizers: their runtime must come first among preloaded "
                    "libraries";
  SKIP_UNLESS_TRACING();
  std::mt19937_64 random(random_start_value());
  const recorded_run run = record(
      power_cases[0].run, {"-E", std::string("LD_PRELOAD=") + MOLVEK_POSTPONE_FSYNC_LIBRARY});
  ASSERT_EQ(run.why_not, "");
  const fs_recording& recording = run.recording;
  for (const std::string& problem : recording.problems) ADD_FAILURE() << problem;
  // The variant is what it claims: the reply file's sync comes only after the delete.
  size_t unlink_at = recording.ops.size(), reply_sync_at = recording.ops.size();
  for (size_t i = 0; i < recording.ops.size(); ++i) {
    const fs_op& op = recording.ops[i];
    if (op.kind == fs_op_kind::remove) unlink_at = std::min(unlink_at, i);
    if (op.kind == fs_op_kind::file_sync && op.file == run.reply_file)
      reply_sync_at = std::min(reply_sync_at, i);
  }
  ASSERT_LT(unlink_at, reply_sync_at);
  ASSERT_LT(reply_sync_at, recording.ops.size());
  for (persistence_model model : {persistence_model::ordered, persistence_model::any_subset}) {
    SCOPED_TRACE(model_name(model));
    const census seen = check_states(run, model, random);
    std::cout << "  fsync postponed, " << model_name(model) << ": "
              << seen.enumerated + seen.sampled << " states, " << seen.violations
              << " break the promise, e.g.: "
              << (seen.first_violations.empty() ? "none" : seen.first_violations[0]) << "\n";
    EXPECT_GT(seen.violations, 0u) << "the checker missed a reply synced after the delete";
  }
}

}  // namespace
