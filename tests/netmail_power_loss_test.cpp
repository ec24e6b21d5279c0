// A power loss at every point of a real gateway pass, recorded with the molvek it runs in
// both directories: every disk judged and the next pass run on it; passes short a sync flagged.
//
// The persistence models are those of power_loss_test.cpp (tests/support/power_loss_model.*),
// with the entry changes of both directories in one journal (they lie on one file system).
// The promise, on every disk: no torn reply under an N.msg name; no request marked
// Received without its complete reply under an N.msg name; nothing else in the area
// changed; the serial file never behind a serial that a reply or the pending list on
// disk holds; after the pass's last call nothing of the pass left in the exchange
// directory. And the next pass, run on the disk, ends 0 with every request answered
// exactly once (as an undisturbed pass answers it, but for the date and the serial),
// marked, the rest of the area byte for byte as it was and nothing left.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "netmail/msgid_serial.h"
#include "netmail/netmail_area.h"
#include "netmail/pending_list.h"
#include "netmail/stored_message.h"
#include "support/fs_recording.h"
#include "support/netmail_fixture.h"
#include "support/power_loss_model.h"
#include "support/syscall_trace.h"

namespace {

constexpr const char* area_label = "netmail/";
constexpr size_t exhaustive_limit = 12;
constexpr size_t samples_per_model = 500;

#ifdef __SANITIZE_ADDRESS__
constexpr bool under_sanitizers = true;
constexpr size_t next_passes = 60;  // the sanitizers' runs are slow
#else
constexpr bool under_sanitizers = false;
constexpr size_t next_passes = 400;
#endif

// Three requests, a message to someone else and a request answered long ago.
std::map<std::string, test_netmail> area_mail() {
  std::map<std::string, test_netmail> mail = three_requests_and_another();
  test_netmail& old = mail["7.msg"];
  old.from = "Old Sender";
  old.msgid = "2:250/2 00000003";
  old.attribute |= message_attribute::received;
  return mail;
}

void lay_out(const gateway_setup& setup) {
  for (const auto& [name, mail] : area_mail()) setup.put(name, mail);
}

// New requests of the same senders, to other subjects, after their first were
// answered as 8.msg to 10.msg.
std::map<std::string, test_netmail> second_requests() {
  std::map<std::string, test_netmail> first = three_requests_and_another(), second;
  second["11.msg"] = first["2.msg"];
  second["11.msg"].subject = "";
  second["11.msg"].msgid = "2:250/2.5 00000011";
  second["12.msg"] = first["3.msg"];
  second["12.msg"].subject = "menu";
  second["12.msg"].msgid = "3:633/2 00000012";
  second["13.msg"] = first["5.msg"];
  second["13.msg"].subject = "-a";
  return second;
}

// The replies in an area, comparable and sorted: a resumed pass may link them in
// another order than the first.
std::vector<std::string> sorted_replies(const gateway_setup& setup) {
  std::vector<std::string> replies = comparable_replies(setup);
  std::sort(replies.begin(), replies.end());
  return replies;
}

// The serial of a reply's MSGID, if it has one.
std::optional<uint32_t> reply_serial(const std::string& bytes) {
  const std::string line = kludge_line(text_of(bytes), "MSGID: ");
  if (line.size() < 8) return std::nullopt;
  return parse_serial(line.substr(line.size() - 8) + "\n");
}

// A pass recorded under strace, with what an undisturbed pass leaves.
struct recorded_pass {
  fs_recording recording;
  std::vector<std::string> reference;  // comparable replies, sorted
  std::set<std::string> requests;      // the area's requests not yet marked (entries)
  std::string why_not;                 // empty when the recording is usable
};

// How a recorded pass starts: over a fresh area; resuming a delivery that an earlier
// pass left when it stopped after molvek had answered; or after a pass cut off
// between its pending list's delete and molvek.in's, with new requests of the same
// senders, which the old replies must never answer.
enum class start { fresh, resumed_delivery, stale_replies };

const char* start_name(start from) {
  if (from == start::fresh) return "a fresh pass";
  return from == start::resumed_delivery ? "a pass resuming a delivery"
                                         : "a pass finding the last batch's replies";
}

std::set<std::string> requests_of(start from) {
  if (from != start::stale_replies) return {"2.msg", "3.msg", "5.msg"};
  return {"11.msg", "12.msg", "13.msg"};
}

// Lays the area out and runs the passes before, if any; why they failed, or empty.
std::string prepare(const gateway_setup& setup, start from) {
  lay_out(setup);
  if (from == start::fresh) return {};
  const std::string stand_in = setup.root / "answer-then-stop";
  write_file(stand_in, "#!/bin/sh\n" + std::string(MOLVEK_BINARY) + " && exit 1\n");
  ::chmod(stand_in.c_str(), 0755);
  const std::string replies = setup.exchange + "/molvek.in";
  if (run_gateway(setup, {}, stand_in).status != 1 || !path_exists(replies))
    return "the pass before did not stop with molvek's replies there";
  if (from == start::resumed_delivery) return {};
  const std::string old_replies = read_file(replies);
  if (run_gateway(setup).status != 0) return "the resumed delivery did not end 0";
  write_file(replies, old_replies);
  for (const auto& [name, mail] : second_requests()) setup.put(name, mail);
  return {};
}

// The files of the exchange directory that a pass may change: all but its tables.
std::map<std::string, std::string> exchange_state(const gateway_setup& setup) {
  std::map<std::string, std::string> files = setup.exchange_files();
  files.erase("config.mb");
  files.erase("pelsor.zuk");
  return files;
}

// Records a pass from `from`, under strace with `options` added (e.g. a preloaded
// library for a variant).
recorded_pass record_pass(start from, const std::vector<std::string>& options = {}) {
  recorded_pass recorded;
  gateway_setup reference;
  recorded.why_not = prepare(reference, from);
  if (!recorded.why_not.empty()) return recorded;
  if (run_gateway(reference).status != 0) {
    recorded.why_not = "an untraced pass did not end 0";
    return recorded;
  }
  recorded.reference = sorted_replies(reference);
  recorded.requests = requests_of(from);

  gateway_setup setup;
  recorded.why_not = prepare(setup, from);
  if (!recorded.why_not.empty()) return recorded;
  const std::map<std::string, std::string> exchange = exchange_state(setup);
  const std::map<std::string, std::string> area = setup.area_files();
  temp_dir traces;
  // Every byte written is in the trace: molvek.in and the pending list are gone at the end.
  std::vector<std::string> traced{"-f", "-s", "1048576", "-xx"};
  traced.insert(traced.end(), options.begin(), options.end());
  child_result result =
      run_traced_command(setup.exchange, traces / "trace", traced, setup.command());
  if (exit_status(result) != 0) {
    recorded.why_not = "the traced pass did not end 0";
    return recorded;
  }
  recorded.recording = record_fs_calls(
      traces / "trace", {{.path = setup.exchange, .initial = exchange},
                         {.path = setup.area, .label = area_label, .initial = area}});
  if (sorted_replies(setup) != recorded.reference)
    recorded.why_not = "the traced pass's replies differ from an untraced pass's";
  return recorded;
}

bool in_area(const std::string& name) { return name.starts_with(area_label); }

std::string entry_of(const std::string& name) {
  return in_area(name) ? name.substr(std::string(area_label).size()) : name;
}

bool is_initial(const fs_recording& recording, int file) {
  return recording.initial_bytes.count(file) > 0;
}

// What the pass leaves in the exchange directory only while it runs.
bool belongs_to_a_pass(const std::string& name) {
  return name == "molvek.out" || name == "molvek.in" || name.ends_with(".tmp") ||
         name == "molvek-netmail.pending";
}

// Why `disk` breaks the promise by itself, or empty.
std::string judge_disk(const recorded_pass& pass, const power_loss_state& state,
                       const disk_image& disk) {
  const fs_recording& recording = pass.recording;
  // The area's own messages: each there, a request as it was or marked, the rest as it was.
  std::set<std::string> marked;
  for (const auto& [name, file] : recording.initial_entries) {
    if (!in_area(name)) continue;
    if (!disk.entries.count(name)) return name + " is gone";
    const std::string& before = recording.initial_bytes.at(file);
    if (holds_exactly(recording, disk, name, before)) continue;
    auto after = recording.final_bytes.find(file);
    if (!pass.requests.count(entry_of(name)) || after == recording.final_bytes.end() ||
        !holds_exactly(recording, disk, name, after->second))
      return name + " changed otherwise than by its mark";
    marked.insert(header_of(before).from);
  }
  std::set<std::string> answered;  // the senders with a complete reply under an N.msg name
  std::optional<uint32_t> highest;
  auto note_serial = [&](std::optional<uint32_t> serial) {
    if (serial && (!highest || static_cast<int32_t>(*serial - *highest) > 0)) highest = serial;
  };
  for (const auto& [name, file] : disk.entries) {
    if (!in_area(name) || is_initial(recording, file)) continue;
    auto final_bytes = recording.final_bytes.find(file);
    const bool complete = final_bytes != recording.final_bytes.end() &&
                          holds_exactly(recording, disk, name, final_bytes->second);
    if (message_number(entry_of(name)) != 0) {
      if (!complete) return "a torn reply under the name " + name;
      answered.insert(header_of(final_bytes->second).to);
    }
    if (complete) note_serial(reply_serial(final_bytes->second));
  }
  for (const std::string& sender : marked)
    if (!answered.count(sender)) return "the request of " + sender + " is marked, its reply lost";
  if (disk.entries.count("molvek-netmail.pending"))
    if (auto pending = parse_pending_list(bytes_of(recording, disk, "molvek-netmail.pending")))
      for (const netmail_request& request : *pending) note_serial(request.serial);
  if (highest) {
    std::optional<uint32_t> kept;
    if (disk.entries.count("molvek-netmail.serial"))
      kept = parse_serial(bytes_of(recording, disk, "molvek-netmail.serial"));
    if (!kept || static_cast<int32_t>(*highest - *kept) > 0)
      return "the serial file is behind a serial given out";
  }
  if (state.point == recording.ops.size())
    for (const auto& [name, file] : disk.entries)
      if (!in_area(name) ? belongs_to_a_pass(name) : entry_of(name).starts_with("."))
        return name + " is back after the pass's last call";
  return {};
}

// Why the end of the next pass, run on `disk`, breaks the promise, or empty.
std::string judge_next_pass(const recorded_pass& pass, const disk_image& disk) {
  const fs_recording& recording = pass.recording;
  gateway_setup setup;
  for (const auto& [name, file] : disk.entries)
    write_file((in_area(name) ? setup.area : setup.exchange) + "/" + entry_of(name),
               bytes_of(recording, disk, name));
  const pass_result next = run_gateway(setup);
  if (next.status != 0)
    return "the next pass ended " + std::to_string(next.status) + ": " + next.err;
  const std::vector<std::string> replies = sorted_replies(setup);
  if (replies.size() != pass.reference.size())
    return std::to_string(replies.size()) + " replies where an undisturbed pass leaves " +
           std::to_string(pass.reference.size());
  if (replies != pass.reference) return "a reply differs from an undisturbed pass's";
  for (const auto& [labelled, file] : recording.initial_entries) {
    if (!in_area(labelled)) continue;
    const std::string name = entry_of(labelled);
    const std::string bytes = setup.message(name);
    const uint16_t attribute = header_of(bytes).attribute;
    const bool request = pass.requests.count(name) > 0;
    if (request && !(attribute & message_attribute::received)) return name + " is not marked";
    std::string as_was = recording.initial_bytes.at(file);
    if (request) {
      as_was[attribute_offset] = static_cast<char>(attribute & 0xff);
      as_was[attribute_offset + 1] = static_cast<char>(attribute >> 8);
    }
    if (bytes != as_was) return name + " changed";
  }
  for (const auto& [name, bytes] : setup.area_files())
    if (name.starts_with(".")) return name + " left in the area";
  for (const char* name : {"molvek.out", "molvek.in", "molvek-netmail.pending"})
    if (path_exists(setup.exchange + "/" + name)) return std::string(name) + " left";
  return {};
}

// A name with the PID of the pass that made it taken out: a temporary's.
std::string without_pid(const std::string& name) {
  const std::string prefix = std::string(area_label) + ".molvek-netmail-";
  if (!name.starts_with(prefix)) return name;
  const size_t digits = name.find_first_not_of("0123456789", prefix.size());
  return prefix + "PID" + name.substr(digits == std::string::npos ? name.size() : digits);
}

// The shape of a disk as one string: each entry with its file and the pieces the file
// is made of. Within one recording equal shapes are equal disks; a recording of the
// same calls (a variant of the pass) gives the same shape to a disk that differs only
// in what differs from pass to pass (dates, serials, PIDs), and each shape is judged
// once.
std::string disk_key(const disk_image& disk) {
  std::string key;
  for (const auto& [name, file] : disk.entries) {
    key += without_pid(name) + '\0' + std::to_string(file);
    for (const file_piece& piece : disk.files.at(file).pieces)
      key += ' ' + std::to_string(piece.offset) + '+' + std::to_string(piece.length) +
             static_cast<char>('a' + static_cast<int>(piece.source));
    key += '\n';
  }
  return key;
}

// How many syncs of the recording come before `point`: disks between the same two
// syncs form one stretch, and every stretch has its disks run again.
size_t stretch_of(const fs_recording& recording, size_t point) {
  size_t syncs = 0;
  for (size_t i = 0; i < point; ++i) {
    fs_op_kind kind = recording.ops[i].kind;
    syncs += kind == fs_op_kind::file_sync || kind == fs_op_kind::directory_sync ||
             kind == fs_op_kind::full_sync;
  }
  return syncs;
}

// What the disks of one recording showed.
struct census {
  size_t states = 0;
  size_t distinct = 0;
  size_t passes_run = 0;
  size_t violations = 0;
  std::vector<std::string> first_violations{};
};

std::string describe_state(const fs_recording& recording, const power_loss_state& state) {
  std::string text = "power lost after op " + std::to_string(state.point) + " of " +
                     std::to_string(recording.ops.size());
  if (state.point > 0) text += " (" + describe_op(recording, recording.ops[state.point - 1]) + ")";
  text += "; pending ops on disk:";
  if (state.persisted.empty()) text += " none";
  for (size_t i : state.persisted) text += " [" + describe_op(recording, recording.ops[i]) + "]";
  return text;
}

// How one model's disks of a recording are checked.
struct disk_check {
  persistence_model model;
  size_t passes;                      // the next pass run on at most this many disks
  size_t enough;                      // violations after which the check stops
  std::set<std::string>* known;       // disks judged already: not run again; this
                                      // check's disks are added to it
};

// Judges every disk of the model, then runs the next pass on distinct disks not known
// yet, drawn stretch by stretch so that every stretch between two syncs has its turn.
census check_disks(const recorded_pass& pass, const disk_check& check, std::mt19937_64& random) {
  const fs_recording& recording = pass.recording;
  census seen;
  auto violated = [&](const std::string& why, const power_loss_state& state) {
    ++seen.violations;
    if (seen.first_violations.size() < 3)
      seen.first_violations.push_back(why + ": " + describe_state(recording, state));
  };
  std::map<size_t, std::vector<std::pair<std::string, power_loss_state>>> fresh;  // by stretch
  std::set<std::string> keys;
  const std::string refused = for_each_state(
      recording, check.model, exhaustive_limit, samples_per_model, random,
      [&](const power_loss_state& state) {
        ++seen.states;
        const disk_image disk = image_of(recording, state);
        if (std::string why = judge_disk(pass, state, disk); !why.empty())
          violated(why, state);
        std::string key = disk_key(disk);
        if (check.known->count(key) || !keys.insert(key).second) return;
        fresh[stretch_of(recording, state.point)].emplace_back(std::move(key), state);
      });
  EXPECT_EQ(refused, "") << "the model cannot judge this pass";
  seen.distinct = keys.size();
  check.known->insert(keys.begin(), keys.end());
  for (auto& [stretch, disks] : fresh) std::shuffle(disks.begin(), disks.end(), random);
  for (size_t round = 0; seen.violations < check.enough && seen.passes_run < check.passes;
       ++round) {
    bool any = false;
    for (auto& [stretch, disks] : fresh) {
      if (round >= disks.size() || seen.passes_run == check.passes ||
          seen.violations >= check.enough)
        continue;
      any = true;
      const auto& [key, state] = disks[round];
      ++seen.passes_run;
      if (std::string why = judge_next_pass(pass, image_of(recording, state)); !why.empty())
        violated(why, state);
    }
    if (!any) break;
  }
  return seen;
}

size_t count_ops(const fs_recording& recording, fs_op_kind kind) {
  return static_cast<size_t>(std::count_if(recording.ops.begin(), recording.ops.end(),
                                           [&](const fs_op& op) { return op.kind == kind; }));
}

// A recorded pass, and what its recording must hold to show that the recorder follows
// both directories, the links and renames in them and the child molvek.
struct pass_case {
  start from;
  size_t processes;  // the pass, and molvek where it runs
  size_t links;      // the batch's and the replies'
};

const pass_case pass_cases[] = {
    {start::fresh, 2, 4},
    {start::resumed_delivery, 1, 3},
    {start::stale_replies, 2, 4},
};

TEST(netmail_power_loss, every_disk_a_power_loss_leaves_loses_no_request) {
  SKIP_UNLESS_TRACING();
  std::mt19937_64 random(random_start_value());
  for (const pass_case& c : pass_cases) {
    SCOPED_TRACE(start_name(c.from));
    const recorded_pass pass = record_pass(c.from);
    ASSERT_EQ(pass.why_not, "");
    const fs_recording& recording = pass.recording;
    for (const std::string& problem : recording.problems) ADD_FAILURE() << problem;
    std::set<int> processes;
    for (const fs_op& op : recording.ops) processes.insert(op.pid);
    EXPECT_EQ(processes.size(), c.processes);
    EXPECT_EQ(count_ops(recording, fs_op_kind::link), c.links);
    EXPECT_GE(count_ops(recording, fs_op_kind::rename), 1u);
    EXPECT_EQ(count_ops(recording, fs_op_kind::full_sync), 3u);
    std::cout << start_name(c.from) << ": " << recording.ops.size() << " ops in "
              << processes.size() << " processes, " << count_ops(recording, fs_op_kind::link)
              << " links, " << count_ops(recording, fs_op_kind::rename) << " renames\n";
    std::set<std::string> known;
    for (persistence_model model : {persistence_model::ordered, persistence_model::any_subset}) {
      SCOPED_TRACE(model_name(model));
      const census seen = check_disks(pass, {model, next_passes, 1000, &known}, random);
      std::cout << "  " << model_name(model) << ": " << seen.states << " disks, "
                << seen.distinct << " distinct and new, the next pass run on " << seen.passes_run
                << ", " << seen.violations << " break the promise\n";
      EXPECT_EQ(seen.violations, 0u);
      for (const std::string& violation : seen.first_violations) ADD_FAILURE() << violation;
      EXPECT_GT(seen.passes_run, 0u);
    }
  }
}

// Which sync `op` is, in words that stay the same from run to run: the file synced by
// the name it was made under, a directory by the last change made in it, a syncfs by
// its place among them; molvek's own prefixed.
std::string sync_role(const fs_recording& recording, size_t at, int pass_pid) {
  const fs_op& op = recording.ops[at];
  std::string role = op.pid == pass_pid ? "" : "molvek: ";
  if (op.kind == fs_op_kind::file_sync) return role + describe_op(recording, op);
  if (op.kind == fs_op_kind::full_sync) {
    size_t number = 1;
    for (size_t i = 0; i < at; ++i) number += recording.ops[i].kind == fs_op_kind::full_sync;
    return role + "syncfs " + std::to_string(number);
  }
  for (size_t i = at; i-- > 0;) {
    const fs_op& change = recording.ops[i];
    if (change.directory == op.directory &&
        (change.kind == fs_op_kind::create || change.kind == fs_op_kind::remove ||
         change.kind == fs_op_kind::rename || change.kind == fs_op_kind::link))
      return role + "directory sync after " + describe_op(recording, change);
  }
  return role + "directory sync";
}

bool is_sync(const fs_op& op) {
  return op.kind == fs_op_kind::file_sync || op.kind == fs_op_kind::directory_sync ||
         op.kind == fs_op_kind::full_sync;
}

// Where each sync of a recording is, and its role; a role that comes again is numbered
// ("... (2)").
std::vector<std::pair<size_t, std::string>> syncs_of(const fs_recording& recording) {
  std::vector<std::pair<size_t, std::string>> syncs;
  std::map<std::string, int> seen;
  for (size_t at = 0; at < recording.ops.size(); ++at) {
    if (!is_sync(recording.ops[at])) continue;
    std::string role = sync_role(recording, at, recording.ops.front().pid);
    if (int times = ++seen[role]; times > 1) role += " (" + std::to_string(times) + ")";
    syncs.emplace_back(at, role);
  }
  return syncs;
}

// A variant of the pass without one of its syncs, and what the check must find.
struct missing_sync {
  const char* role;        // as sync_role names it
  const char* broken;      // what a violation says; empty: none is found
  bool ordered_flags;      // whether the ext4 model finds it, not only the weaker one
};

const missing_sync missing_syncs[] = {
    // The serial file torn or old while the pending list holds serials taken from it.
    {"fsync molvek-netmail.serial.tmp", "the serial file is behind", true},
    // ext4 commits the serial's rename before the pending list's: only the weaker model.
    {"directory sync after rename molvek-netmail.serial.tmp to molvek-netmail.serial",
     "the serial file is behind", false},
    // A torn pending list stops every pass after.
    {"fsync molvek-netmail.pending.tmp", "the next pass ended 1", true},
    // molvek.out without its pending list stops every pass after.
    {"directory sync after rename molvek-netmail.pending.tmp to molvek-netmail.pending",
     "the next pass ended 1", false},
    {"fsync molvek-netmail.batch.tmp", "the next pass ended 1", true},
    // molvek.in may reach the disk before the batch's link, and stand for its replies;
    // ext4 commits the link first.
    {"directory sync after unlink molvek-netmail.batch.tmp", "the next pass ended 1", false},
    {"molvek: fsync molvek.in", "the next pass ended 1", true},
    // A batch lost whole is no loss: its requests wait unmarked in the area, and the
    // next pass hands them over again.
    {"molvek: directory sync after create molvek.in", "", false},
    // The pass's first syncfs covers molvek's delete.
    {"molvek: directory sync after unlink molvek.out", "", false},
    // A torn counts file stops every pass after.
    {"fsync molvek-netmail.counts.tmp", "the next pass ended 1", true},
    // The syncfs right after it covers the rename.
    {"directory sync after rename molvek-netmail.counts.tmp to molvek-netmail.counts", "",
     false},
    {"syncfs 1", "a torn reply under the name", true},
    {"syncfs 2", "is marked, its reply lost", true},
    {"syncfs 3", "replies where an undisturbed pass leaves", true},
    // The last directory sync covers the pending list's delete with molvek.in's.
    {"directory sync after unlink molvek-netmail.pending", "", false},
    {"directory sync after unlink molvek.in", "is back after the pass's last call", true},
};

// Where a pass first removes the last batch's replies, the rows that differ.
const missing_sync stale_missing_syncs[] = {
    // The serial file's directory sync covers it before a new pending list is there.
    {"directory sync after unlink molvek.in", "", false},
    {"directory sync after unlink molvek.in (2)", "is back after the pass's last call", true},
};

// The row of the tables for the sync `role` of a pass from `from`, or none.
const missing_sync* row_of(const std::string& role, start from) {
  if (from == start::stale_replies)
    for (const missing_sync& row : stale_missing_syncs)
      if (role == row.role) return &row;
  for (const missing_sync& row : missing_syncs)
    if (role == row.role) return &row;
  return nullptr;
}

// The disks of the pass as it is (the next pass on them is the first test's): a
// variant's next passes run only on others.
std::set<std::string> disks_of(const recorded_pass& pass, std::mt19937_64& random) {
  std::set<std::string> known;
  for (persistence_model model : {persistence_model::ordered, persistence_model::any_subset})
    EXPECT_EQ(check_disks(pass, {model, 0, 1, &known}, random).violations, 0u);
  return known;
}

// Checks a variant of the pass in both models against its row of the table.
void expect_as_the_table_says(const recorded_pass& variant, const missing_sync& row,
                              const std::set<std::string>& known, std::mt19937_64& random) {
  for (persistence_model model : {persistence_model::ordered, persistence_model::any_subset}) {
    SCOPED_TRACE(model_name(model));
    std::set<std::string> judged = known;
    const census seen = check_disks(variant, {model, next_passes, 1, &judged}, random);
    std::cout << "without the " << row.role << ", " << model_name(model) << ": " << seen.states
              << " disks, the next pass run on " << seen.passes_run << ": "
              << (seen.first_violations.empty() ? "nothing found" : seen.first_violations[0])
              << "\n";
    const bool flags =
        *row.broken && (model == persistence_model::any_subset || row.ordered_flags);
    if (!flags) {
      EXPECT_EQ(seen.violations, 0u) << "a sync shown needed that the table says is not";
      continue;
    }
    EXPECT_GT(seen.violations, 0u) << "the check missed it";
    for (const std::string& violation : seen.first_violations)
      EXPECT_NE(violation.find(row.broken), std::string::npos) << violation;
  }
}

TEST(netmail_power_loss, a_pass_without_one_of_its_syncs_is_flagged) {
  SKIP_UNLESS_TRACING();
  std::mt19937_64 random(random_start_value());
  for (start from : {start::fresh, start::stale_replies}) {
    SCOPED_TRACE(start_name(from));
    const recorded_pass pass = record_pass(from);
    ASSERT_EQ(pass.why_not, "");
    ASSERT_TRUE(pass.recording.problems.empty());
    ASSERT_FALSE(pass.recording.ops.empty());
    const std::set<std::string> known = disks_of(pass, random);
    for (const auto& [at, role] : syncs_of(pass.recording)) {
      SCOPED_TRACE(role);
      const missing_sync* row = row_of(role, from);
      if (!row) {
        ADD_FAILURE() << "a sync the table does not know";
        continue;
      }
      recorded_pass without = pass;
      without.recording.ops.erase(without.recording.ops.begin() +
                                  static_cast<std::ptrdiff_t>(at));
      expect_as_the_table_says(without, *row, known, random);
    }
  }
}

// The same variants built for real: the pass run with one of its own syncs made a no-op
// by a preloaded library, recorded, and judged as the table says.
TEST(netmail_power_loss, a_pass_run_without_one_of_its_syncs_is_flagged) {
  if (under_sanitizers)
    GTEST_SKIP() << "not under the sanitizers: their runtime must come first among preloaded "
                    "libraries";
  SKIP_UNLESS_TRACING();
  std::mt19937_64 random(random_start_value());
  const recorded_pass pass = record_pass(start::fresh);
  ASSERT_EQ(pass.why_not, "");
  const std::vector<fs_op>& ops = pass.recording.ops;
  ASSERT_FALSE(ops.empty());
  const std::set<std::string> known = disks_of(pass, random);
  std::vector<std::pair<size_t, std::string>> own_syncs;  // the pass's own, not molvek's
  for (const auto& sync : syncs_of(pass.recording))
    if (ops[sync.first].pid == ops.front().pid) own_syncs.push_back(sync);
  ASSERT_GE(own_syncs.size(), 10u);
  for (size_t n = 1; n <= own_syncs.size(); ++n) {
    const auto& [at, role] = own_syncs[n - 1];
    SCOPED_TRACE(role);
    const missing_sync* row = row_of(role, start::fresh);
    ASSERT_NE(row, nullptr) << "a sync the table does not know";
    const recorded_pass variant =
        record_pass(start::fresh, {"-E", std::string("LD_PRELOAD=") + MOLVEK_DROP_SYNC_LIBRARY,
                                   "-E", "MOLVEK_DROP_SYNC=" + std::to_string(n)});
    ASSERT_EQ(variant.why_not, "");
    ASSERT_TRUE(variant.recording.problems.empty());
    // The variant is what it claims: the same calls in the same order but that sync.
    std::vector<fs_op_kind> expected, made;
    for (size_t i = 0; i < ops.size(); ++i)
      if (i != at) expected.push_back(ops[i].kind);
    for (const fs_op& op : variant.recording.ops) made.push_back(op.kind);
    ASSERT_EQ(made, expected);
    expect_as_the_table_says(variant, *row, known, random);
  }
}

}  // namespace
