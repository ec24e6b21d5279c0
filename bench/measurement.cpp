// Measuring a case: the steps alternate in every round, so that a slow moment of the
// machine falls on a pair rather than on one side; ratios are taken per round.
#include "measurement.h"

#include <algorithm>
#include <cstdio>

// The values are taken as a copy, so sorting them leaves the caller's order by round alone. Of 1,
// 2, 3, 4 the median is (2 + 3) / 2 = 2.5; of three values it is the one at index 1.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

namespace {

std::vector<run_figures> run_round(const bench_case& c) {
  std::vector<run_figures> round;
  for (const timed_step& step : c.steps) round.push_back(step.run());
  return round;
}

std::vector<double> figures_of(const std::vector<run_figures>& round, goal_figure of) {
  std::vector<double> figures;
  for (const run_figures& run : round)
    figures.push_back(of == goal_figure::seconds ? run.seconds
                                                 : static_cast<double>(run.peak_rss_kb));
  return figures;
}

double ratio_of(const goal& g, const std::vector<run_figures>& round) {
  return g.ratio(figures_of(round, g.of));
}

// One goal within three times its bound is enough for false: with a bound of 1.5 the ratio has to
// be above 4.5. Goals without a bound are skipped, and a case that has no others gives false, so
// it keeps its full rounds.
bool over_three_times(const bench_case& c, const std::vector<run_figures>& round) {
  bool any = false;
  for (const goal& g : c.goals) {
    if (g.bound <= 0) continue;
    if (ratio_of(g, round) <= 3 * g.bound) return false;
    any = true;
  }
  return any;
}

}  // namespace

case_figures measure_case(const bench_case& c, int rounds, int far_rounds) {
  case_figures f;
  f.name = c.name;
  // The warm-up decides the number of rounds only; its times and memory go into no figure.
  std::vector<run_figures> warm_up = run_round(c);
  if (c.most_rounds > 0) rounds = std::min(rounds, c.most_rounds);
  // The smaller number wins, so a far-off case never gets more rounds than asked for: of 11 and 3
  // it runs 3, of 2 and 3 it runs 2.
  f.rounds = over_three_times(c, warm_up) ? std::min(far_rounds, rounds) : rounds;
  f.seconds.resize(c.steps.size());
  f.peak_rss_kb.resize(c.steps.size());
  std::vector<std::vector<double>> ratios(c.goals.size());
  for (int round = 0; round < f.rounds; ++round) {
    std::vector<run_figures> figures = run_round(c);
    for (size_t i = 0; i < figures.size(); ++i) {
      f.seconds[i].push_back(figures[i].seconds);
      f.peak_rss_kb[i] = std::max(f.peak_rss_kb[i], figures[i].peak_rss_kb);
    }
    for (size_t g = 0; g < c.goals.size(); ++g) ratios[g].push_back(ratio_of(c.goals[g], figures));
  }
  for (const timed_step& step : c.steps) f.step_names.push_back(step.name);
  for (size_t g = 0; g < c.goals.size(); ++g) {
    f.goal_names.push_back(c.goals[g].what);
    f.ratios.push_back(median(ratios[g]));
    f.bounds.push_back(c.goals[g].bound);
  }
  // Taken before the memory goal is appended, so that far_off stops short of it.
  f.time_goals = c.goals.size();
  // One memory figure per case: the molvek step that comes closest to its bound.
  size_t worst = c.steps.size();
  for (size_t i = 0; i < c.steps.size(); ++i) {
    if (!c.steps[i].is_molvek) continue;
    // Kilobytes over megabytes is no true fraction, but the factor is the same for each step and
    // does not change which is largest.
    auto share = [&](size_t s) {
      return static_cast<double>(f.peak_rss_kb[s]) / c.steps[s].memory_bound_mb;
    };
    if (worst == c.steps.size() || share(i) > share(worst)) worst = i;
  }
  if (worst < c.steps.size()) {
    f.goal_names.push_back("peak RSS MB (" + c.steps[worst].name + ")");
    // The peak is in units of 1024 bytes and the bound in millions: 50000 kB gives 51.2 MB.
    f.ratios.push_back(static_cast<double>(f.peak_rss_kb[worst]) * 1024 / 1e6);
    f.bounds.push_back(c.steps[worst].memory_bound_mb);
  }
  return f;
}

// Works on the medians, with a factor of 2, where the warm-up check uses one round and a factor of
// 3.
bool far_off(const case_figures& f) {
  bool any = false;
  for (size_t g = 0; g < f.time_goals; ++g) {
    if (f.bounds[g] <= 0) continue;
    if (f.ratios[g] <= 2 * f.bounds[g]) return false;
    any = true;
  }
  return any;
}
