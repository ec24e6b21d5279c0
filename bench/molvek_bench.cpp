// The benchmark: molvek side by side with the plainest programs that move the same
// bytes, on generated workloads; prints every goal's ratio and writes them as JSON.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "timed_run.h"
#include "workload.h"

namespace {

constexpr int rounds = 5;

/// The programs the benchmark runs.
struct bench_tools {
  std::string molvek, no_sync, listing_floor;
  std::vector<std::string> prefix;  // put before every command: empty, or a taskset call
};

/// The times of one workload over all rounds, and what molvek took at most.
struct workload_figures {
  std::string name;
  std::vector<double> molvek, without_syncs, copy, durable_copy, floor;
  long peak_rss_kb = 0;
  uintmax_t reply_bytes = 0;
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A find over the listed directories printing what a listing shows, or nothing.
std::string find_command(const workload& w) {
  if (w.listed.empty()) return {};
  std::string command = "find";
  for (const std::string& dir : w.listed) command += " " + dir;
  return command + " -maxdepth 1 -type f -printf '%f %s %TY%Tm%Td\\n' > out; ";
}

// The same bytes read and written through user space (the listing: find alone);
// `durable` syncs the copy of the reply as molvek syncs its reply file.
std::string copy_command(const workload& w, bool durable) {
  std::string command = find_command(w);
  if (w.name == "listing") return command + "true";
  return command + "dd if=molvek.out of=a bs=64K 2>/dev/null; dd if=molvek.in of=b bs=64K" +
         (durable ? " conv=fsync" : "") + " 2>/dev/null";
}

void remove_if_there(const std::string& path) { std::filesystem::remove(path); }

void copy_request(const workload& w) {
  std::filesystem::copy_file(w.request_copy, w.dir + "/molvek.out",
                             std::filesystem::copy_options::overwrite_existing);
}

// A fresh request file and no reply file, as the BBS leaves the directory.
void prepare(const workload& w) {
  copy_request(w);
  remove_if_there(w.dir + "/molvek.in");
}

std::vector<std::string> prefixed(const bench_tools& tools, std::vector<std::string> argv) {
  std::vector<std::string> all = tools.prefix;
  all.insert(all.end(), argv.begin(), argv.end());
  return all;
}

run_figures checked_molvek(const bench_tools& tools, const workload& w,
                           const std::string& preload, uintmax_t reply_bytes) {
  prepare(w);
  run_figures figures = timed_run(prefixed(tools, {tools.molvek}), w.dir, preload);
  if (figures.status != 0) throw std::runtime_error(w.name + ": molvek did not exit with 0");
  if (std::filesystem::file_size(w.dir + "/molvek.in") != reply_bytes)
    throw std::runtime_error(w.name + ": reply size differs between runs");
  return figures;
}

// Runs a baseline over the request file and the reply file the last molvek run left.
double timed_baseline(const bench_tools& tools, const std::string& command, const workload& w) {
  copy_request(w);
  for (const char* name : {"a", "b", "out"}) remove_if_there(w.dir + "/" + name);
  run_figures figures = timed_shell(command, w.dir, tools.prefix);
  if (figures.status != 0) throw std::runtime_error(w.name + ": baseline failed: " + command);
  return figures.seconds;
}

double timed_floor(const bench_tools& tools, const workload& w) {
  run_figures figures = timed_run(prefixed(tools, {tools.listing_floor, w.listed[0]}), w.dir);
  if (figures.status != 0) throw std::runtime_error(w.name + ": the listing floor failed");
  return figures.seconds;
}

workload_figures measure(const bench_tools& tools, const workload& w) {
  workload_figures f;
  f.name = w.name;
  prepare(w);
  if (timed_run({tools.molvek}, w.dir).status != 0)
    throw std::runtime_error(w.name + ": molvek did not exit with 0");
  // This first run warms the caches and fixes the reply size every later run must match.
  f.reply_bytes = std::filesystem::file_size(w.dir + "/molvek.in");
  for (int round = 0; round < rounds; ++round) {
    run_figures run = checked_molvek(tools, w, {}, f.reply_bytes);
    f.molvek.push_back(run.seconds);
    f.peak_rss_kb = std::max(f.peak_rss_kb, run.peak_rss_kb);
    f.copy.push_back(timed_baseline(tools, copy_command(w, false), w));
    f.without_syncs.push_back(checked_molvek(tools, w, tools.no_sync, f.reply_bytes).seconds);
    if (w.name == "listing") {
      f.floor.push_back(timed_floor(tools, w));
    } else {
      f.durable_copy.push_back(timed_baseline(tools, copy_command(w, true), w));
    }
  }
  return f;
}

/// One goal of the issue: a ratio of two medians and its bound.
struct goal_ratio {
  std::string workload, what;
  double ratio, bound;
};

std::vector<goal_ratio> goals_of(const std::vector<workload_figures>& all) {
  std::vector<goal_ratio> goals;
  for (const workload_figures& f : all) {
    double molvek = median(f.molvek);
    if (f.name == "listing") {
      goals.push_back({f.name, "molvek / readdir+fstatat floor", molvek / median(f.floor), 1.1});
      goals.push_back({f.name, "molvek / find", molvek / median(f.copy), 0.5});
    } else {
      std::string floor = f.name == "stream" ? "dd conv=fsync" : "find + dd conv=fsync";
      goals.push_back({f.name, "molvek / " + floor, molvek / median(f.durable_copy), 1.0});
      if (f.name == "stream")
        goals.push_back({f.name, "molvek, syncs off / dd",
                         median(f.without_syncs) / median(f.copy), 1.2});
    }
    goals.push_back({f.name, "peak RSS, MB", static_cast<double>(f.peak_rss_kb) * 1024 / 1e6,
                     8.0});
  }
  return goals;
}

void print_times(const std::vector<workload_figures>& all) {
  std::printf("%-9s %9s %10s %9s %10s %9s %9s %9s\n", "workload", "molvek", "syncs off",
              "copy", "copy+sync", "floor", "peak RSS", "reply");
  for (const workload_figures& f : all) {
    std::printf("%-9s %8.3fs %9.3fs %8.3fs %9.3fs %8.3fs %5.2f MiB %6.1f MB\n", f.name.c_str(),
                median(f.molvek), median(f.without_syncs), median(f.copy),
                median(f.durable_copy), median(f.floor),
                static_cast<double>(f.peak_rss_kb) / 1024,
                static_cast<double>(f.reply_bytes) / 1e6);
  }
  std::printf("copy: dd of the request and the reply (listing: find; repeated: find, then dd); "
              "copy+sync: the reply's copy with conv=fsync; floor: readdir and fstatat only\n");
}

void print_goals(const std::vector<goal_ratio>& goals, const std::vector<goal_ratio>& pinned) {
  std::printf("\n%-9s %-34s %7s %7s %5s", "workload", "goal", "ratio", "bound", "met");
  if (!pinned.empty()) std::printf(" %8s %7s", "2 cores", "change");
  std::printf("\n");
  for (size_t i = 0; i < goals.size(); ++i) {
    const goal_ratio& g = goals[i];
    std::printf("%-9s %-34s %7.2f %7.2f %5s", g.workload.c_str(), g.what.c_str(), g.ratio,
                g.bound, g.ratio <= g.bound ? "yes" : "no");
    if (!pinned.empty())
      std::printf(" %8.2f %+6.0f%%", pinned[i].ratio, (pinned[i].ratio / g.ratio - 1) * 100);
    std::printf("\n");
  }
}

void write_goals(std::ofstream& out, const char* key, const std::vector<goal_ratio>& goals) {
  out << "  \"" << key << "\": [\n";
  for (size_t i = 0; i < goals.size(); ++i) {
    const goal_ratio& g = goals[i];
    out << "    {\"workload\": \"" << g.workload << "\", \"goal\": \"" << g.what
        << "\", \"ratio\": " << g.ratio << ", \"bound\": " << g.bound << "}"
        << (i + 1 < goals.size() ? "," : "") << "\n";
  }
  out << "  ]";
}

void write_json(const std::vector<workload_figures>& all, const std::vector<goal_ratio>& goals,
                const std::vector<goal_ratio>& pinned, const std::string& path) {
  std::filesystem::path target(path);
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
  std::ofstream out(path, std::ios::trunc);
  out << "{\n  \"rounds\": " << rounds << ",\n  \"workloads\": [\n";
  for (size_t i = 0; i < all.size(); ++i) {
    const workload_figures& f = all[i];
    out << "    {\"workload\": \"" << f.name << "\", \"molvek_median_s\": " << median(f.molvek)
        << ", \"without_syncs_median_s\": " << median(f.without_syncs)
        << ", \"copy_median_s\": " << median(f.copy)
        << ", \"durable_copy_median_s\": " << median(f.durable_copy)
        << ", \"floor_median_s\": " << median(f.floor)
        << ", \"molvek_peak_rss_kb\": " << f.peak_rss_kb << ", \"reply_bytes\": " << f.reply_bytes
        << "}" << (i + 1 < all.size() ? "," : "") << "\n";
  }
  out << "  ],\n";
  write_goals(out, "goals", goals);
  out << ",\n";
  write_goals(out, "goals_on_two_cores", pinned);
  out << "\n}\n";
}

std::string make_root() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/molvek-bench-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create " + pattern);
  return pattern;
}

// The taskset that pins a run to cores 0 and 1, when the system has one.
std::vector<std::string> two_core_prefix() {
  for (const char* path : {"/usr/bin/taskset", "/bin/taskset", "/usr/local/bin/taskset"})
    if (::access(path, X_OK) == 0 && ::sysconf(_SC_NPROCESSORS_ONLN) >= 2)
      return {path, "-c", "0,1"};
  return {};
}

std::vector<workload_figures> measure_all(const bench_tools& tools,
                                          const std::vector<workload>& workloads) {
  std::vector<workload_figures> all;
  for (const workload& w : workloads) all.push_back(measure(tools, w));
  return all;
}

int run_bench(bench_tools tools, const std::string& json) {
  std::string root = make_root();
  std::printf("workloads in %s (molvek %s)\n", root.c_str(), tools.molvek.c_str());
  std::fflush(stdout);
  std::vector<workload_figures> all, on_two_cores;
  std::vector<std::string> pin = two_core_prefix();
  try {
    workload_random random(workload_start_value);
    std::vector<workload> workloads = {make_stream_workload(root, random),
                                       make_listing_workload(root, random),
                                       make_repeated_workload(root, random)};
    all = measure_all(tools, workloads);
    if (!pin.empty()) {
      tools.prefix = pin;
      on_two_cores = measure_all(tools, workloads);
    }
  } catch (...) {
    std::filesystem::remove_all(root);
    throw;
  }
  std::filesystem::remove_all(root);
  print_times(all);
  std::vector<goal_ratio> goals = goals_of(all), pinned = goals_of(on_two_cores);
  print_goals(goals, pinned);
  if (pin.empty()) std::printf("no taskset here: the two-core run is left out\n");
  write_json(all, goals, pinned, json);
  std::printf("medians of %d alternating runs; written to %s\n", rounds, json.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s MOLVEK NO_SYNC_LIBRARY LISTING_FLOOR RESULTS_JSON\n",
                 argv[0]);
    return 2;
  }
  try {
    bench_tools tools{std::filesystem::absolute(argv[1]), std::filesystem::absolute(argv[2]),
                      std::filesystem::absolute(argv[3]), {}};
    return run_bench(tools, argv[4]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "molvek_bench: %s\n", e.what());
    return 1;
  }
}
