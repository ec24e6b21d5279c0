// The benchmark: molvek side by side with the plainest programs that move the same
// bytes, on generated workloads; prints every goal's ratio and writes them as JSON.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_cases.h"
#include "crashmail_peer.h"
#include "measurement.h"

namespace {

/// How the run is set up, from the environment.
struct bench_settings {
  bench_scale scale;
  int rounds = 11;      // per case, after the warm-up round
  int far_rounds = 3;   // for a case whose warm-up is over three times every bound
  bool growth = false;  // the growth tables instead of the goals
  bool tiny = false;    // a check that the benchmark runs, its figures meaningless
  std::string only;     // when not empty: only the cases whose names contain it
};

// The order of the cases is kept, so choosing with the same text from the same list gives the same
// positions. The pinned figures are matched to the unpinned ones that way.
std::vector<bench_case> chosen(std::vector<bench_case> cases, const std::string& only) {
  if (only.empty()) return cases;
  std::vector<bench_case> kept;
  for (bench_case& c : cases)
    if (c.name.find(only) != std::string::npos) kept.push_back(std::move(c));
  return kept;
}

// Unset and empty both give the fallback. atoi stops at the first character that is no digit, so
// "12x" counts as 12, while "abc" gives 0 and throws.
int positive_from(const char* name, int fallback) {
  const char* value = std::getenv(name);
  if (!value || !*value) return fallback;
  int n = std::atoi(value);
  if (n <= 0) throw std::runtime_error(std::string(name) + " must be a positive number");
  return n;
}

// Only an unset or empty variable and exactly "0" mean off; "no" or "00" switch the flag on.
bool flag_from(const char* name) {
  const char* value = std::getenv(name);
  return value && *value && std::string(value) != "0";
}

bench_settings settings_from_environment() {
  bench_settings s;
  bool quick = flag_from("MOLVEK_BENCH_QUICK");
  s.tiny = flag_from("MOLVEK_BENCH_TINY");
  s.growth = flag_from("MOLVEK_BENCH_GROWTH");
  // Tiny wins when both flags are set.
  s.scale.divisor = s.tiny ? 100 : quick ? 10 : 1;
  // The number here is only the default: a MOLVEK_BENCH_ROUNDS that is set holds in the tiny and
  // quick runs too.
  s.rounds = positive_from("MOLVEK_BENCH_ROUNDS", s.tiny ? 1 : quick ? 3 : s.growth ? 3 : 11);
  if (s.tiny) s.far_rounds = 1;
  // Every case once in the tiny run, in the zone of the machine.
  s.scale.zones = {std::nullopt};
  if (!s.tiny) s.scale.zones.insert(s.scale.zones.end(), {"UTC", "Europe/London"});
  // Copied after the named zones were added, so both lists are the same.
  s.scale.past_cap_zones = s.scale.zones;
  // An empty value leaves the filter empty, which keeps all cases.
  if (const char* only = std::getenv("MOLVEK_BENCH_ONLY")) s.only = only;
  return s;
}

std::string make_root() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/molvek-bench-XXXXXX";
  // mkdtemp writes the name it chose over the X's in place, so afterwards the pattern is the
  // directory's path.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create " + pattern);
  return pattern;
}

// The taskset that pins a run to cores 0 and 1, when the system has one.
std::vector<std::string> two_core_prefix() {
  // The first path that can be executed is taken, and its words go in front of a command. With
  // fewer than two processors online there is no core 1 to pin to, and the result is empty, as it
  // is without taskset.
  for (const char* path : {"/usr/bin/taskset", "/bin/taskset", "/usr/local/bin/taskset"})
    if (::access(path, X_OK) == 0 && ::sysconf(_SC_NPROCESSORS_ONLN) >= 2)
      return {path, "-c", "0,1"};
  return {};
}

// How the netmail areas were made, and whether the rows against crashmail ran.
std::string netmail_area_note(const bench_tools& tools) {
  if (tools.tossing.crashmail.empty())
    return "crashmail is not installed: the netmail areas are written by the benchmark in "
           "crashmail's form, and the rows against crashmail's SCAN and TOSS are left out";
  return "netmail areas tossed by crashmail (" + tools.tossing.crashmail +
         ") from one packet each";
}

void print_case(const case_figures& f) {
  std::printf("\n%s: %d rounds\n", f.name.c_str(), f.rounds);
  for (size_t i = 0; i < f.step_names.size(); ++i)
    std::printf("  %-40s %9.4f s %8.2f MB\n", f.step_names[i].c_str(), median(f.seconds[i]),
                static_cast<double>(f.peak_rss_kb[i]) * 1024 / 1e6);
  // Flushed after each case, so that progress shows even when the output goes to a pipe or a file.
  std::fflush(stdout);
}

// A ratio below 0 (a marginal cost lost in the noise of starting a process) and a
// ratio that is not a number say nothing: neither counts as met.
bool is_met(double ratio, double bound) { return ratio >= 0 && ratio <= bound; }

// The test is written as a negation so that it catches a ratio that is not a number as well as one
// below 0. A ratio of -0.2 against a bound of 2 gives "noise", and print_goals still counts it as
// unmet.
std::string met_text(double ratio, double bound) {
  if (bound <= 0) return "-";
  if (!(ratio >= 0)) return "noise";
  return is_met(ratio, bound) ? "met" : "not met";
}

// Every goal once, with its ratio pinned to two cores where that pass ran it.
int print_goals(const std::vector<case_figures>& all, const std::vector<case_figures>& pinned,
                bool with_pinned) {
  std::printf("\n%-32s %-44s %8s %6s %-8s", "case", "goal", "ratio", "bound", "met");
  if (with_pinned) std::printf(" %8s %-8s %7s", "2 cores", "met", "change");
  std::printf("\n");
  int unmet = 0;
  for (size_t c = 0; c < all.size(); ++c) {
    const case_figures& f = all[c];
    for (size_t g = 0; g < f.ratios.size(); ++g) {
      double ratio = f.ratios[g], bound = f.bounds[g];
      // Counted once for each pass, so a goal missed both unpinned and on two cores adds 2 to the
      // total.
      if (bound > 0 && !is_met(ratio, bound)) ++unmet;
      std::printf("%-32s %-44s %8.2f ", f.name.c_str(), f.goal_names[g].c_str(), ratio);
      if (bound > 0)
        std::printf("%6.2f %-8s", bound, met_text(ratio, bound).c_str());
      else
        std::printf("%6s %-8s", "-", "-");
      if (with_pinned) {
        // The pinned list has one entry per case at the same position. It is read only when that
        // pass ran, since it is empty otherwise.
        const case_figures& p = pinned[c];
        // No rounds marks the blank entry of a case that measure_pinned skipped. Its ratios are
        // empty, so this has to be tested before one is read.
        if (p.rounds == 0) {
          std::printf(" %8s", "not run");
        } else {
          double r = p.ratios[g];
          if (bound > 0 && !is_met(r, bound)) ++unmet;
          // The change is relative to the unpinned ratio: from 2.00 to 2.50 prints as +25%.
          std::printf(" %8.2f %-8s %+6.0f%%", r, met_text(r, bound).c_str(),
                      (r / ratio - 1) * 100);
        }
      }
      std::printf("\n");
    }
  }
  return unmet;
}

// Names are written as they are, so a case, step or goal name must hold no quote or backslash. A
// case that was skipped keeps its place, with an empty name, 0 rounds and empty lists.
void write_cases(std::ofstream& out, const char* key, const std::vector<case_figures>& all) {
  out << "  \"" << key << "\": [\n";
  for (size_t c = 0; c < all.size(); ++c) {
    const case_figures& f = all[c];
    out << "    {\"case\": \"" << f.name << "\", \"rounds\": " << f.rounds << ", \"steps\": [";
    for (size_t i = 0; i < f.step_names.size(); ++i)
      out << (i ? ", " : "") << "{\"step\": \"" << f.step_names[i]
          << "\", \"median_s\": " << median(f.seconds[i])
          << ", \"peak_rss_kb\": " << f.peak_rss_kb[i] << "}";
    out << "], \"goals\": [";
    for (size_t g = 0; g < f.ratios.size(); ++g)
      out << (g ? ", " : "") << "{\"goal\": \"" << f.goal_names[g]
          << "\", \"ratio\": " << f.ratios[g] << ", \"bound\": " << f.bounds[g] << "}";
    out << "]}" << (c + 1 < all.size() ? "," : "") << "\n";
  }
  out << "  ]";
}

void write_json(const std::vector<case_figures>& all, const std::vector<case_figures>& pinned,
                const std::string& note, const std::string& path) {
  std::filesystem::path target(path);
  // A bare file name has no parent path, and then there is no directory to make.
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
  std::ofstream out(path, std::ios::trunc);
  out << "{\n  \"netmail_areas\": \"" << note << "\",\n";
  write_cases(out, "cases", all);
  out << ",\n";
  write_cases(out, "cases_on_two_cores", pinned);
  out << "\n}\n";
}

// Each case is printed as soon as it is measured, so a run that fails later has already shown the
// figures before it.
std::vector<case_figures> measure_all(const std::vector<bench_case>& cases,
                                      const bench_settings& s) {
  std::vector<case_figures> all;
  for (const bench_case& c : cases) {
    all.push_back(measure_case(c, s.rounds, s.far_rounds));
    print_case(all.back());
  }
  return all;
}

// The same cases pinned to two cores, but for those far off their goals already.
std::vector<case_figures> measure_pinned(const std::vector<bench_case>& cases,
                                         const std::vector<case_figures>& unpinned,
                                         const bench_settings& s) {
  std::vector<case_figures> pinned;
  for (size_t c = 0; c < cases.size(); ++c) {
    if (far_off(unpinned[c])) {
      // A blank entry holds the place, since print_goals finds the pinned figures of a case by its
      // position.
      pinned.push_back({});
      continue;
    }
    pinned.push_back(measure_case(cases[c], s.rounds, s.far_rounds));
    print_case(pinned.back());
  }
  return pinned;
}

// The tools are taken as a copy: the base and the prefix set here do not reach main, which needs
// only the launcher afterwards.
int run_bench(bench_tools tools, const std::string& json) {
  bench_settings s = settings_from_environment();
  std::string root = make_root();
  std::printf("workloads in %s (molvek %s)%s%s\n", root.c_str(), tools.molvek.c_str(),
              s.tiny              ? ", tiny: a hundredth of the sizes, figures not meaningful"
              : s.scale.divisor > 1 ? ", quick: a tenth of the sizes"
                                    : "",
              s.growth ? ", growth tables" : "");
  std::fflush(stdout);
  // Without crashmail the base is the root itself. With it, the base may be a second directory,
  // which this function then has to remove.
  tools.tossing.base = tools.tossing.crashmail.empty() ? root : crashmail_base(root, 20);
  if (tools.tossing.base != root)
    std::printf("crashmail systems in %s: crashmail cuts longer paths\n",
                tools.tossing.base.c_str());
  std::printf("%s\n", netmail_area_note(tools).c_str());
  std::fflush(stdout);
  std::vector<case_figures> all, pinned;
  // An empty prefix means no pinned pass. The tiny run gets one on purpose, and the growth tables
  // are left out by the next line even where taskset exists.
  std::vector<std::string> pin = s.tiny ? std::vector<std::string>{} : two_core_prefix();
  bool with_pinned = !pin.empty() && !s.growth;
  try {
    if (s.growth) {
      all = measure_all(chosen(growth_cases(tools, root, s.scale), s.only), s);
    } else {
      // The workloads are made once and serve both passes, so the pinned figures come from the
      // same data.
      bench_workloads w = make_goal_workloads(tools, root, s.scale);
      all = measure_all(chosen(goal_cases(tools, w, s.scale), s.only), s);
      if (with_pinned) {
        // Set only after the unpinned pass. The cases are then built a second time, because the
        // first ones were made from tools without the prefix.
        tools.prefix = pin;
        std::printf("\npinned to cores 0 and 1:\n");
        pinned = measure_pinned(chosen(goal_cases(tools, w, s.scale), s.only), all, s);
      }
    }
  } catch (...) {
    // The directories go on failure as well, and the exception travels on to main. When the base
    // is the root, the second call finds nothing left, which is no error for remove_all.
    std::filesystem::remove_all(tools.tossing.base);
    std::filesystem::remove_all(root);
    throw;
  }
  std::filesystem::remove_all(tools.tossing.base);
  std::filesystem::remove_all(root);
  // From here on only figures in memory are used, so the workloads can already be gone.
  int unmet = print_goals(all, pinned, with_pinned);
  if (pin.empty() && !s.growth && !s.tiny)
    std::printf("no taskset here: the two-core run is left out\n");
  if (with_pinned)
    std::printf("2 cores: not run for a case whose every goal is over twice its bound\n");
  std::printf("%s\n", netmail_area_note(tools).c_str());
  std::printf("ratios: medians over the rounds of each round's ratio (%d rounds for a case "
              "over three times its bounds at warm-up); %d goal figures not met\n",
              s.far_rounds, unmet);
  write_json(all, pinned, netmail_area_note(tools), json);
  std::printf("written to %s\n", json.c_str());
  // Unmet goals do not change the status: 0 says that the benchmark ran to its end, not that its
  // bounds were kept.
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: %s MOLVEK NO_SYNC_LIBRARY LISTING_FLOOR RESULTS_JSON\n"
                 "environment: MOLVEK_BENCH_QUICK=1 (a tenth of the sizes, 3 rounds), "
                 "MOLVEK_BENCH_TINY=1 (a hundredth, 1 round, one zone: that it runs), "
                 "MOLVEK_BENCH_ROUNDS=N, MOLVEK_BENCH_GROWTH=1 (the growth tables), "
                 "MOLVEK_BENCH_ONLY=TEXT (the cases whose names hold TEXT)\n",
                 argv[0]);
    return 2;
  }
  // Declared outside the try block, so that the handler can still reach the launcher and stop it.
  bench_tools tools;
  try {
    tools.launcher = start_run_launcher();
    // Made absolute so that the path holds from any working directory and its parent is the
    // directory where the companion programs are looked for.
    tools.molvek = std::filesystem::absolute(argv[1]);
    tools.check = std::filesystem::path(tools.molvek).parent_path() / "molvek-check";
    // Checked before any workload is made, so that an incomplete build fails at once and not in
    // the middle of a run.
    if (::access(tools.check.c_str(), X_OK) != 0)
      throw std::runtime_error("no molvek-check beside " + tools.molvek);
    tools.no_sync = std::filesystem::absolute(argv[2]);
    tools.listing_floor = std::filesystem::absolute(argv[3]);
    // The gateway of the same build, as the package installs it beside molvek.
    tools.netmail = std::filesystem::path(tools.molvek).parent_path() / "molvek-netmail";
    if (::access(tools.netmail.c_str(), X_OK) != 0)
      throw std::runtime_error("no molvek-netmail beside " + tools.molvek);
    // The gateway's floor of the same build, beside the listing floor.
    tools.netmail_floor =
        std::filesystem::path(tools.listing_floor).parent_path() / "molvek_netmail_floor";
    if (::access(tools.netmail_floor.c_str(), X_OK) != 0)
      throw std::runtime_error("no molvek_netmail_floor beside " + tools.listing_floor);
    tools.tossing.crashmail = installed_crashmail();
    int status = run_bench(tools, argv[4]);
    stop_run_launcher(tools.launcher);
    return status;
  } catch (const std::exception& e) {
    // The launcher is stopped on this way out too, before the message is printed.
    stop_run_launcher(tools.launcher);
    std::fprintf(stderr, "molvek_bench: %s\n", e.what());
    return 1;
  }
}
