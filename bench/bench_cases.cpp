// The cases of the goals and of the growth tables, and the runs they are made of:
// molvek, dd, find and the readdir+fstatat floor, each in the same zone and pinning.
#include "bench_cases.h"

#include "crashmail_peer.h"
#include "gateway_setup.h"

#include <filesystem>
#include <memory>
#include <stdexcept>

namespace {

constexpr double memory_base_mb = 8.0;

std::string zone_name(const std::optional<std::string>& tz) {
  return tz ? "TZ=" + *tz : "TZ unset";
}

std::vector<std::string> prefixed(const bench_tools& tools, std::vector<std::string> argv) {
  std::vector<std::string> all = tools.prefix;
  all.insert(all.end(), argv.begin(), argv.end());
  return all;
}

void remove_if_there(const std::string& path) { std::filesystem::remove(path); }

void copy_request(const workload& w) {
  std::filesystem::copy_file(w.request_copy, w.dir + "/molvek.out",
                             std::filesystem::copy_options::overwrite_existing);
}

double memory_bound(const workload& w) {
  return memory_base_mb + 2 * static_cast<double>(w.config_bytes) / 1e6;
}

/// What a molvek step runs with beyond its workload.
struct molvek_run {
  std::vector<std::string> words;
  std::string preload;
  std::optional<std::string> tz;
  double memory_bound_mb = 0;  // 0: 8 MB plus twice the workload's config.mb
};

// molvek on a fresh request file, as the BBS leaves the directory. Its reply size is
// fixed by its first run and `expected`, shared by steps that must answer alike,
// holds it: a run that answers otherwise stops the benchmark.
timed_step molvek_step(const bench_tools& tools, const workload& w, const std::string& name,
                       const molvek_run& how,
                       std::shared_ptr<uintmax_t> expected = std::make_shared<uintmax_t>(0)) {
  std::vector<std::string> argv = prefixed(tools, {tools.molvek});
  argv.insert(argv.end(), how.words.begin(), how.words.end());
  run_setting setting{how.preload, how.tz};
  double bound = how.memory_bound_mb > 0 ? how.memory_bound_mb : memory_bound(w);
  return {name,
          [launcher = tools.launcher, w, argv, setting, expected]() {
            copy_request(w);
            remove_if_there(w.dir + "/molvek.in");
            run_figures figures = launched_run(launcher, argv, w.dir, setting);
            if (figures.status != 0)
              throw std::runtime_error(w.name + ": molvek did not exit with 0");
            uintmax_t size = std::filesystem::file_size(w.dir + "/molvek.in");
            if (*expected == 0) *expected = size;
            if (size != *expected) throw std::runtime_error(w.name + ": the reply size differs");
            return figures;
          },
          true, bound};
}

// A shell command over the request file and the reply file the last molvek run left.
timed_step shell_step(const bench_tools& tools, const workload& w, const std::string& name,
                      const std::string& command, const std::optional<std::string>& tz) {
  std::vector<std::string> argv = prefixed(tools, {"/bin/sh", "-c", command});
  return {name, [launcher = tools.launcher, w, argv, command, tz]() {
            copy_request(w);
            for (const char* file : {"b", "out"}) remove_if_there(w.dir + "/" + file);
            run_figures figures = launched_run(launcher, argv, w.dir, {{}, tz});
            if (figures.status != 0)
              throw std::runtime_error(w.name + ": baseline failed: " + command);
            return figures;
          }};
}

timed_step floor_step(const bench_tools& tools, const workload& w,
                      const std::optional<std::string>& tz) {
  std::vector<std::string> argv = prefixed(tools, {tools.listing_floor, w.listed.at(0)});
  return {"readdir+fstatat floor", [launcher = tools.launcher, w, argv, tz]() {
            run_figures figures = launched_run(launcher, argv, w.dir, {{}, tz});
            if (figures.status != 0) throw std::runtime_error(w.name + ": the floor failed");
            return figures;
          }};
}

// A find over the listed directories printing what a listing shows.
std::string find_command(const workload& w) {
  std::string command = "find";
  for (const std::string& dir : w.listed) command += " " + dir;
  return command + " -maxdepth 1 -type f -printf '%f %s %TY%Tm%Td\\n' > out";
}

// The request read as molvek reads it, to /dev/null, and the reply written again to a
// file, synced with `durable` as molvek syncs its reply.
std::string dd_command(bool durable) {
  return std::string("dd if=molvek.out of=/dev/null bs=64K 2>/dev/null && "
                     "dd if=molvek.in of=b bs=64K") +
         (durable ? " conv=fsync" : "") + " 2>/dev/null";
}

goal ratio_goal(const std::string& what, double bound, size_t over, size_t under) {
  return {what, bound, [over, under](const std::vector<double>& s) { return s[over] / s[under]; }};
}

// The cost of the many messages less the one message, on the table at hand against
// the small table: steps many, one, small many, small one from `first` on.
goal marginal_goal(const std::string& what, double bound, size_t first) {
  return {what, bound, [first](const std::vector<double>& s) {
            return (s[first] - s[first + 1]) / (s[first + 2] - s[first + 3]);
          }};
}

// A listing against the floor, and against find where TZ is unset (with TZ set, find's
// dates cost far less and the floor alone is the goal). The floor syncs nothing, so the
// same listing with syncs off is shown beside it, as a figure without a goal: the
// difference is what the durable reply and delete take.
bench_case listing_case(const bench_tools& tools, const workload& w,
                        const std::optional<std::string>& tz, bool with_find) {
  bench_case c{w.name + ", " + zone_name(tz), {}, {}};
  auto answers = std::make_shared<uintmax_t>(0);
  c.steps.push_back(molvek_step(tools, w, "molvek", {{}, {}, tz}, answers));
  c.steps.push_back(floor_step(tools, w, tz));
  c.goals.push_back(ratio_goal("molvek / readdir+fstatat floor", 1.1, 0, 1));
  c.steps.push_back(molvek_step(tools, w, "molvek, syncs off", {{}, tools.no_sync, tz}, answers));
  c.goals.push_back(ratio_goal("molvek, syncs off / readdir+fstatat floor", 0, 2, 1));
  if (!tz && with_find) {
    c.steps.push_back(shell_step(tools, w, "find", find_command(w), tz));
    c.goals.push_back(ratio_goal("molvek / find", 0.5, 0, 3));
  }
  return c;
}

// Repeats against one find over the listed directories and the durable copy.
bench_case repeat_case(const bench_tools& tools, const workload& w,
                       const std::optional<std::string>& tz) {
  bench_case c{w.name + ", " + zone_name(tz), {}, {}};
  c.steps.push_back(molvek_step(tools, w, "molvek", {{}, {}, tz}));
  std::string floor = find_command(w) + " && " + dd_command(true);
  c.steps.push_back(shell_step(tools, w, "find + dd conv=fsync", floor, tz));
  c.goals.push_back(ratio_goal("molvek / find + dd conv=fsync", 1.0, 0, 1));
  return c;
}

bench_case stream_case(const bench_tools& tools, const workload& w, bool with_syncs_off) {
  bench_case c{w.name, {}, {}};
  c.steps.push_back(molvek_step(tools, w, "molvek", {}));
  c.steps.push_back(shell_step(tools, w, "dd conv=fsync", dd_command(true), {}));
  c.goals.push_back(ratio_goal("molvek / dd conv=fsync", 1.0, 0, 1));
  if (with_syncs_off) {
    c.steps.push_back(molvek_step(tools, w, "molvek, syncs off", {{}, tools.no_sync, {}}));
    c.steps.push_back(shell_step(tools, w, "dd", dd_command(false), {}));
    c.goals.push_back(ratio_goal("molvek, syncs off / dd", 1.2, 2, 3));
  }
  return c;
}

// Directories configured in upper case against the same run with exact-case paths,
// at each size; the goal holds at the largest, the smaller ones show the growth.
bench_case case_blind_case(const bench_tools& tools, const std::vector<workload>& blind,
                           const std::vector<workload>& exact, const std::vector<unsigned>& sizes,
                           double bound_at_largest, const std::string& name) {
  bench_case c{name, {}, {}};
  for (size_t i = sizes.size(); i-- > 0;) {
    std::string n = std::to_string(sizes[i]);
    size_t at = c.steps.size();
    c.steps.push_back(molvek_step(tools, blind[i], "upper case, " + n, {}));
    c.steps.push_back(molvek_step(tools, exact[i], "exact case, " + n, {}));
    c.goals.push_back(ratio_goal(n + " directories: upper / exact case",
                                 i + 1 == sizes.size() ? bound_at_largest : 0, at, at + 1));
  }
  return c;
}

// Marginal costs, syncs off in all four runs: the sync of the reply is the same
// on both tables and would only add its noise.
bench_case records_case(const bench_tools& tools, const workload& many, const workload& one,
                        const workload& small_many, const workload& small_one,
                        unsigned records, unsigned messages, double bound,
                        const std::string& name) {
  bench_case c{name, {}, {}};
  molvek_run off{{}, tools.no_sync, {}};
  std::string r = std::to_string(records), m = std::to_string(messages);
  c.steps.push_back(molvek_step(tools, many, r + " records, " + m + " messages", off));
  c.steps.push_back(molvek_step(tools, one, r + " records, 1 message", off));
  c.steps.push_back(molvek_step(tools, small_many, "10 records, " + m + " messages", off));
  c.steps.push_back(molvek_step(tools, small_one, "10 records, 1 message", off));
  c.goals.push_back(marginal_goal("marginal cost, " + r + " / 10 records", bound, 0));
  return c;
}

// A pass of molvek-netmail over `area`: from the area as it was made, when `fresh`, and
// every request must be answered; else over an area answered already, in which it must
// write nothing. A pass that leaves another number of messages stops the benchmark.
timed_step gateway_step(const bench_tools& tools, const netmail_workload& w,
                        const std::string& name, const std::string& area, bool fresh) {
  std::vector<std::string> argv = prefixed(tools, pass_words(tools.netmail, tools.molvek, area));
  return {name, [launcher = tools.launcher, w, argv, area, fresh]() {
            if (fresh) reset_netmail_area(w);
            settle(area);
            run_figures figures = launched_run(launcher, argv, w.exchange, {});
            if (figures.status != 0)
              throw std::runtime_error(w.own.name + ": molvek-netmail did not exit with 0");
            size_t files = messages_in(area);
            if (files != w.netmails + w.requests.size())
              throw std::runtime_error(w.own.name + ": molvek-netmail left " +
                                       std::to_string(files) + " messages, not " +
                                       std::to_string(w.netmails + w.requests.size()));
            return figures;
          }};
}

// The gateway's floor: the whole of it on the area as made, or its scan alone over
// the area answered.
timed_step netmail_floor_step(const bench_tools& tools, const netmail_workload& w,
                              const gateway_setup& s, bool scan_only) {
  std::vector<std::string> argv =
      prefixed(tools, scan_only ? std::vector<std::string>{tools.netmail_floor, "scan", s.answered}
                                : std::vector<std::string>{tools.netmail_floor, "pass", w.area,
                                                           s.replies});
  return {scan_only ? "the floor's scan, answered area" : "the floor",
          [launcher = tools.launcher, w, s, argv, scan_only]() {
            if (!scan_only) reset_netmail_area(w);
            settle(s.answered);
            run_figures figures = launched_run(launcher, argv, w.exchange, {});
            if (figures.status != 0)
              throw std::runtime_error(w.own.name + ": the gateway's floor failed");
            if (!scan_only && messages_in(w.area) != w.netmails + w.requests.size())
              throw std::runtime_error(w.own.name + ": the floor wrote another number of files");
            return figures;
          }};
}

// crashmail's SCAN exporting the replies of the answered area, or its TOSS of the
// workload's packet into an empty area, each with a syncfs after it.
timed_step crashmail_step(const bench_tools& tools, const netmail_workload& w,
                          const gateway_setup& s, bool scan) {
  const crashmail_system& system = scan ? s.scan : s.toss;
  std::vector<std::string> argv = prefixed(
      tools, {"/bin/sh", "-c",
              crashmail_command(tools.tossing.crashmail, system, scan ? "SCAN" : "TOSS")});
  return {scan ? "crashmail SCAN + sync" : "crashmail TOSS + sync",
          [launcher = tools.launcher, w, s, argv, scan]() {
            if (scan)
              reset_scan_system(s, w);
            else
              reset_toss_system(s, w);
            const crashmail_system& system = scan ? s.scan : s.toss;
            run_figures figures = launched_run(launcher, argv, system.dir, {});
            if (figures.status != 0)
              throw std::runtime_error(w.own.name + ": crashmail failed in " + system.dir);
            // SCAN sends every reply and deletes it (Kill/Sent); TOSS writes every netmail.
            if (messages_in(system.netmail) != w.netmails ||
                (scan && std::filesystem::is_empty(system.outbound)))
              throw std::runtime_error(w.own.name + ": crashmail did not " +
                                       (scan ? "send every reply" : "toss every netmail"));
            return figures;
          }};
}

// molvek-check on a working directory that it leaves as it is.
timed_step check_step(const bench_tools& tools, const workload& w, const std::string& name) {
  std::vector<std::string> argv = prefixed(tools, {tools.check});
  return {name, [launcher = tools.launcher, w, argv]() {
            run_figures figures = launched_run(launcher, argv, w.dir, {});
            if (figures.status != 0)
              throw std::runtime_error(w.name + ": molvek-check did not exit with 0");
            return figures;
          }};
}

// A gateway's pass against the least work a pass must do (the floor) and molvek's run
// on the batch the pass hands over; against crashmail, the peer run on the same area in
// the same round, where it is installed; and a pass that finds nothing to answer against
// the floor's scan alone.
bench_case gateway_case(const bench_tools& tools, const netmail_workload& w,
                        const gateway_setup& s, const std::string& name) {
  bench_case c{name, {}, {}};
  c.most_rounds = 3;
  c.steps.push_back(gateway_step(tools, w, "molvek-netmail pass", w.area, true));
  c.steps.push_back(netmail_floor_step(tools, w, s, false));
  c.steps.push_back(molvek_step(tools, w.own, "molvek on the batch handed over", {}));
  c.goals.push_back({"pass / floor + molvek's run", 1.5, [](const std::vector<double>& t) {
                       return t[0] / (t[1] + t[2]);
                     }});
  if (s.with_crashmail) {
    c.steps.push_back(crashmail_step(tools, w, s, true));
    c.goals.push_back(ratio_goal("pass / crashmail SCAN + sync", 1.0, 0, c.steps.size() - 1));
    c.steps.push_back(crashmail_step(tools, w, s, false));
    c.goals.push_back(ratio_goal("pass / crashmail TOSS + sync", 1.0, 0, c.steps.size() - 1));
  }
  size_t idle = c.steps.size();
  c.steps.push_back(gateway_step(tools, w, "pass answering nothing", s.answered, false));
  c.steps.push_back(netmail_floor_step(tools, w, s, true));
  c.goals.push_back(ratio_goal("pass answering nothing / floor's scan", 1.2, idle, idle + 1));
  return c;
}

// Passes over areas growing tenfold, a fifth of each to the service: the cost per
// netmail against the next smaller area.
bench_case gateway_area_case(const bench_tools& tools, const std::vector<netmail_workload>& areas) {
  bench_case c{"netmail gateway, area size", {}, {}};
  c.most_rounds = 3;
  for (const netmail_workload& w : areas)
    c.steps.push_back(gateway_step(tools, w, "pass, " + std::to_string(w.netmails) + " netmails",
                                   w.area, true));
  for (size_t i = 1; i < areas.size(); ++i) {
    double growth = static_cast<double>(areas[i].netmails) / areas[i - 1].netmails;
    c.goals.push_back({"per netmail, " + std::to_string(areas[i].netmails) + " / " +
                           std::to_string(areas[i - 1].netmails),
                       1.5, [i, growth](const std::vector<double>& t) {
                         return t[i] / t[i - 1] / growth;
                       }});
  }
  return c;
}

// The peak memory of a pass over the largest area against the smallest, both with the
// same requests: what the area's size alone costs. (What each request costs, held from
// the scan to its mark, shows in the area-size case, where a fifth of each area asks.)
bench_case gateway_memory_case(const bench_tools& tools, const std::vector<netmail_workload>& areas) {
  bench_case c{"netmail gateway, memory", {}, {}};
  c.most_rounds = 3;
  for (const netmail_workload& w : areas)
    c.steps.push_back(gateway_step(tools, w,
                                   "pass, " + std::to_string(w.netmails) + " netmails, " +
                                       std::to_string(w.requests.size()) + " requests",
                                   w.area, true));
  c.goals.push_back({"peak RSS, pass at " + std::to_string(areas[1].netmails) + " / " +
                         std::to_string(areas[0].netmails) + " netmails",
                     1.2, [](const std::vector<double>& kb) { return kb[1] / kb[0]; },
                     goal_figure::peak_rss_kb});
  return c;
}

// molvek-check over tables of doubling size: each doubling may at most double its time,
// as when the work per record does not grow with the records before it.
bench_case check_case(const bench_tools& tools, const std::vector<workload>& tables,
                      const std::vector<unsigned>& sizes) {
  bench_case c{"molvek-check, table size", {}, {}};
  for (size_t i = 0; i < sizes.size(); ++i) {
    c.steps.push_back(check_step(tools, tables[i], std::to_string(sizes[i]) + " records"));
    if (i > 0)
      c.goals.push_back(ratio_goal(std::to_string(sizes[i]) + " / " +
                                       std::to_string(sizes[i - 1]) + " records",
                                   2.0, i, i - 1));
  }
  return c;
}

std::vector<unsigned> scaled(std::vector<unsigned> sizes, unsigned divisor) {
  for (unsigned& n : sizes) n = std::max(1u, n / divisor);
  return sizes;
}

constexpr unsigned record_messages = 10'000;

gateway_programs gateway_programs_of(const bench_tools& tools, bool with_crashmail) {
  return {tools.netmail, tools.molvek, with_crashmail ? tools.tossing.crashmail : "",
          tools.tossing.base};
}

}  // namespace

bench_workloads make_goal_workloads(const bench_tools& tools, const std::string& root,
                                    const bench_scale& scale) {
  unsigned d = scale.divisor;
  workload_random random(workload_start_value);
  bench_workloads w;
  w.stream = make_stream_workload(root, "stream", 1'000'000 / d, random);
  w.listing = {make_listing_workload(root, "listing", 200'000 / d, random)};
  w.dates = {make_listing_workload(root, "dates", 10'000 / d, random)};
  w.repeated = make_repeated_workload(root, random);
  w.past_cap = make_past_cap_workload(root, 72'000'000 / d, random);
  w.case_sizes = scaled({100, 1'000, 10'000}, d);
  for (unsigned n : w.case_sizes) {
    w.case_blind.push_back(make_case_workload(root, "upper" + std::to_string(n), n, false, random));
    w.exact_case.push_back(make_case_workload(root, "exact" + std::to_string(n), n, true, random));
  }
  w.record_sizes = {10, 100'000 / d};
  for (unsigned n : w.record_sizes) {
    std::string r = std::to_string(n);
    w.records_many.push_back(
        make_records_workload(root, "records" + r + "-many", n, record_messages / d, random));
    w.records_one.push_back(make_records_workload(root, "records" + r + "-one", n, 1, random));
  }
  w.check_sizes = scaled({50'000, 100'000, 200'000}, d);
  for (unsigned n : w.check_sizes)
    w.check_tables.push_back(make_check_workload(root, "check" + std::to_string(n), n, random));
  w.exclusion = make_exclusion_workload(root, 10'000 / d, 1'000 / d, random);
  w.distinct = make_distinct_workload(root, 10'000 / d, 20, random);
  w.slashes = make_body_workload(root, "slashes", 10'000'000 / d, "/");
  w.plain = make_body_workload(root, "plain", 10'000'000 / d, "Plain text of a long line ");
  w.netmail = make_netmail_workload(root, "netmail", 10'000 / d, 2'000 / d, random, tools.tossing);
  w.netmail_setup = set_up_gateway(w.netmail, gateway_programs_of(tools, true));
  for (unsigned n : scaled({1'000, 10'000, 100'000}, d)) {
    if (n == w.netmail.netmails) {
      w.netmail_areas.push_back(w.netmail);
    } else {
      w.netmail_areas.push_back(make_netmail_workload(root, "netmail" + std::to_string(n), n,
                                                      n / 5, random, tools.tossing));
    }
  }
  // The memory case: the smallest area as it is, the largest with as many requests.
  const netmail_workload& smallest = w.netmail_areas.front();
  w.netmail_memory.push_back(smallest);
  w.netmail_memory.push_back(make_netmail_workload(
      root, "netmail-memory", w.netmail_areas.back().netmails,
      static_cast<unsigned>(smallest.requests.size()), random, tools.tossing));
  return w;
}

std::vector<bench_case> goal_cases(const bench_tools& tools, const bench_workloads& w,
                                   const bench_scale& scale) {
  std::vector<bench_case> cases;
  cases.push_back(stream_case(tools, w.stream, true));
  for (const auto& tz : scale.zones) cases.push_back(listing_case(tools, w.listing[0], tz, true));
  for (const auto& tz : scale.zones) cases.push_back(listing_case(tools, w.dates[0], tz, false));
  for (const auto& tz : scale.zones) cases.push_back(repeat_case(tools, w.repeated, tz));
  for (const auto& tz : scale.past_cap_zones) cases.push_back(repeat_case(tools, w.past_cap, tz));
  cases.push_back(case_blind_case(tools, w.case_blind, w.exact_case, w.case_sizes, 1.5,
                                  "case-blind lookups"));
  unsigned records = w.record_sizes.back(), messages = record_messages / scale.divisor;
  cases.push_back(records_case(tools, w.records_many[1], w.records_one[1], w.records_many[0],
                               w.records_one[0], records, messages, 2.0, "table size"));
  cases.push_back(check_case(tools, w.check_tables, w.check_sizes));
  {
    bench_case c{"exclusion word", {}, {}};
    molvek_run long_word{{exclusion_word(100'000)}, tools.no_sync, {}};
    molvek_run short_word{{exclusion_word(1)}, tools.no_sync, {}};
    auto same_reply = std::make_shared<uintmax_t>(0);
    c.steps.push_back(
        molvek_step(tools, w.exclusion, "100,000-character word", long_word, same_reply));
    c.steps.push_back(
        molvek_step(tools, w.exclusion, "1-character word", short_word, same_reply));
    c.goals.push_back(ratio_goal("long word / short word, syncs off", 1.2, 0, 1));
    cases.push_back(c);
  }
  {
    bench_case c{"distinct directories", {}, {}};
    c.steps.push_back(molvek_step(tools, w.distinct, "molvek", {{}, {}, {}, memory_base_mb}));
    cases.push_back(c);
  }
  {
    bench_case c{"body of slashes", {}, {}};
    c.steps.push_back(molvek_step(tools, w.slashes, "slashes", {}));
    c.steps.push_back(molvek_step(tools, w.plain, "plain text", {}));
    c.goals.push_back(ratio_goal("slashes / plain text", 2.0, 0, 1));
    cases.push_back(c);
  }
  cases.push_back(gateway_case(tools, w.netmail, w.netmail_setup, "netmail gateway"));
  cases.push_back(gateway_area_case(tools, w.netmail_areas));
  cases.push_back(gateway_memory_case(tools, w.netmail_memory));
  return cases;
}

std::vector<bench_case> growth_cases(const bench_tools& tools, const std::string& root,
                                     const bench_scale& scale) {
  unsigned d = scale.divisor;
  workload_random random(workload_start_value);
  std::vector<bench_case> cases;
  for (unsigned n : scaled({1'000, 10'000, 100'000, 1'000'000}, d)) {
    workload w = make_stream_workload(root, "messages" + std::to_string(n), n, random);
    w.name = std::to_string(n) + " messages";
    cases.push_back(stream_case(tools, w, false));
  }
  for (unsigned n : scaled({1'000, 10'000, 100'000, 1'000'000}, d)) {
    workload w = make_listing_workload(root, "files" + std::to_string(n), n, random);
    w.name = std::to_string(n) + " files";
    cases.push_back(listing_case(tools, w, std::nullopt, false));
  }
  for (unsigned n : scaled({10, 100, 1'000, 10'000}, d)) {
    std::string s = std::to_string(n);
    std::vector<workload> blind = {make_case_workload(root, "gupper" + s, n, false, random)};
    std::vector<workload> exact = {make_case_workload(root, "gexact" + s, n, true, random)};
    cases.push_back(case_blind_case(tools, blind, exact, {n}, 1.5, s + " directories"));
  }
  unsigned messages = record_messages / d;
  workload small_many = make_records_workload(root, "grecords10-many", 10, messages, random);
  workload small_one = make_records_workload(root, "grecords10-one", 10, 1, random);
  for (unsigned n : scaled({100, 1'000, 10'000, 100'000}, d)) {
    std::string r = std::to_string(n);
    workload many = make_records_workload(root, "grecords" + r + "-many", n, messages, random);
    workload one = make_records_workload(root, "grecords" + r + "-one", n, 1, random);
    cases.push_back(records_case(tools, many, one, small_many, small_one, n, messages, 2.0,
                                 r + " records"));
  }
  // The gateway over areas of growing size, a fifth of each to the service, each pass
  // against the floor and molvek's run on its batch.
  for (unsigned n : scaled({1'000, 10'000, 100'000}, d)) {
    std::string s = std::to_string(n);
    netmail_workload w = make_netmail_workload(root, "gnetmail" + s, n, n / 5, random, tools.tossing);
    gateway_setup setup = set_up_gateway(w, gateway_programs_of(tools, false));
    cases.push_back(gateway_case(tools, w, setup, s + " netmails"));
  }
  return cases;
}
