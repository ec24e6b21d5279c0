// The benchmark: molvek side by side with the plainest programs that move the same
// bytes, on generated workloads; prints a table and writes it as JSON.
#include <sys/stat.h>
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

/// The figures of one workload over all rounds.
struct workload_figures {
  std::string name;
  std::vector<double> molvek, baseline, without_syncs, durable_baseline;
  long peak_rss_kb = 0;
  uintmax_t reply_bytes = 0;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The same bytes read and written through user space, plus one stat per listed file.
std::string baseline_command(const workload& w) {
  std::string command;
  if (!w.listed.empty()) {
    command = "find";
    for (const std::string& dir : w.listed) command += " " + dir;
    command += " -maxdepth 1 -type f -printf '%f %s %TY%Tm%Td\\n' > out";
  }
  if (w.name != "listing") {
    if (!command.empty()) command += "; ";
    command += "dd if=molvek.out of=a bs=64K 2>/dev/null; dd if=molvek.in of=b bs=64K 2>/dev/null";
  }
  return command;
}

// The baseline with the file that holds the reply's bytes synced to disk, as molvek
// syncs its reply file: the floor once durability is counted on both sides.
std::string durable_command(const workload& w) {
  return baseline_command(w) + (w.name == "listing" ? "; sync out" : "; sync b");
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

run_figures checked_molvek(const std::string& molvek, const workload& w,
                           const std::string& preload, uintmax_t reply_bytes) {
  prepare(w);
  run_figures figures = timed_run({molvek}, w.dir, preload);
  if (figures.status != 0) throw std::runtime_error(w.name + ": molvek did not exit with 0");
  if (std::filesystem::file_size(w.dir + "/molvek.in") != reply_bytes)
    throw std::runtime_error(w.name + ": reply size differs between runs");
  return figures;
}

// Runs a baseline over the request file and the reply file the last molvek run left.
double timed_baseline(const std::string& command, const workload& w) {
  copy_request(w);
  for (const char* name : {"a", "b", "out"}) remove_if_there(w.dir + "/" + name);
  run_figures figures = timed_shell(command, w.dir);
  if (figures.status != 0) throw std::runtime_error(w.name + ": baseline failed: " + command);
  return figures.seconds;
}

workload_figures measure(const std::string& molvek, const std::string& no_sync,
                         const workload& w) {
  workload_figures f;
  f.name = w.name;
  prepare(w);
  if (timed_run({molvek}, w.dir).status != 0)
    throw std::runtime_error(w.name + ": molvek did not exit with 0");
  // This first run warms the caches and fixes the reply size every later run must match.
  f.reply_bytes = std::filesystem::file_size(w.dir + "/molvek.in");
  std::string command = baseline_command(w), durable = durable_command(w);
  for (int round = 0; round < rounds; ++round) {
    run_figures run = checked_molvek(molvek, w, {}, f.reply_bytes);
    f.molvek.push_back(run.seconds);
    f.peak_rss_kb = std::max(f.peak_rss_kb, run.peak_rss_kb);

    f.baseline.push_back(timed_baseline(command, w));
    f.without_syncs.push_back(checked_molvek(molvek, w, no_sync, f.reply_bytes).seconds);
    f.durable_baseline.push_back(timed_baseline(durable, w));
  }
  return f;
}

/// The medians of one workload.
struct workload_row {
  double molvek, baseline, without_syncs, durable_baseline;
};

workload_row row_of(const workload_figures& f) {
  return {median(f.molvek), median(f.baseline), median(f.without_syncs),
          median(f.durable_baseline)};
}

void print_table(const std::vector<workload_figures>& all) {
  std::printf("%-9s %10s %10s %6s %9s | %10s %6s | %10s %6s | %9s\n", "workload", "molvek",
              "baseline", "ratio", "peak RSS", "no syncs", "ratio", "durable", "ratio",
              "reply");
  for (const workload_figures& f : all) {
    workload_row r = row_of(f);
    std::printf("%-9s %9.3fs %9.3fs %6.2f %5.2f MiB | %9.3fs %6.2f | %9.3fs %6.2f | %6.1f MB\n",
                f.name.c_str(), r.molvek, r.baseline, r.molvek / r.baseline,
                static_cast<double>(f.peak_rss_kb) / 1024, r.without_syncs,
                r.without_syncs / r.baseline, r.durable_baseline, r.molvek / r.durable_baseline,
                static_cast<double>(f.reply_bytes) / 1e6);
  }
  std::printf("no syncs: molvek with fsync made a no-op; durable: the baseline with its reply "
              "bytes synced too, against molvek\n");
}

void write_json(const std::vector<workload_figures>& all, const std::string& path) {
  std::filesystem::path target(path);
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
  std::ofstream out(path, std::ios::trunc);
  out << "{\n  \"rounds\": " << rounds << ",\n  \"workloads\": [\n";
  for (size_t i = 0; i < all.size(); ++i) {
    const workload_figures& f = all[i];
    workload_row r = row_of(f);
    out << "    {\"workload\": \"" << f.name << "\", \"molvek_median_s\": " << r.molvek
        << ", \"baseline_median_s\": " << r.baseline << ", \"ratio\": " << r.molvek / r.baseline
        << ", \"molvek_peak_rss_kb\": " << f.peak_rss_kb
        << ", \"molvek_without_syncs_median_s\": " << r.without_syncs
        << ", \"ratio_without_syncs\": " << r.without_syncs / r.baseline
        << ", \"durable_baseline_median_s\": " << r.durable_baseline
        << ", \"ratio_to_durable_baseline\": " << r.molvek / r.durable_baseline
        << ", \"reply_bytes\": " << f.reply_bytes << "}" << (i + 1 < all.size() ? "," : "")
        << "\n";
  }
  out << "  ]\n}\n";
}

std::string make_root() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/molvek-bench-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create " + pattern);
  return pattern;
}

int run_bench(const std::string& molvek, const std::string& no_sync, const std::string& json) {
  std::string root = make_root();
  std::printf("workloads in %s (molvek %s)\n", root.c_str(), molvek.c_str());
  std::fflush(stdout);
  std::vector<workload_figures> all;
  try {
    workload_random random(workload_start_value);
    std::vector<workload> workloads = {make_stream_workload(root, random),
                                       make_listing_workload(root, random),
                                       make_repeated_workload(root, random)};
    for (const workload& w : workloads) all.push_back(measure(molvek, no_sync, w));
  } catch (...) {
    std::filesystem::remove_all(root);
    throw;
  }
  std::filesystem::remove_all(root);
  print_table(all);
  write_json(all, json);
  std::printf("medians of %d alternating runs; written to %s\n", rounds, json.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s MOLVEK NO_SYNC_LIBRARY RESULTS_JSON\n", argv[0]);
    return 2;
  }
  try {
    return run_bench(std::filesystem::absolute(argv[1]), std::filesystem::absolute(argv[2]),
                     argv[3]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "molvek_bench: %s\n", e.what());
    return 1;
  }
}
