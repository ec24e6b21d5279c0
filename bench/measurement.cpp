// Measuring a case: the steps alternate in every round, so that a slow moment of the
// machine falls on a pair rather than on one side; ratios are taken per round.
#include "measurement.h"

#include <algorithm>
#include <cstdio>

// Takes the values by copy, so sorting leaves the caller's round order alone. With 3 values it
// returns index 1, with 4 the mean of indexes 1 and 2.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

namespace {

// Steps must run in the order listed: a dd step reads the reply file that the molvek step before
// it left.
std::vector<run_figures> run_round(const bench_case& c) {
  std::vector<run_figures> round;
  for (const timed_step& step : c.steps) round.push_back(step.run());
  return round;
}

std::vector<double> seconds_of(const std::vector<run_figures>& round) {
  std::vector<double> seconds;
  for (const run_figures& run : round) seconds.push_back(run.seconds);
  return seconds;
}

// One bounded goal at or under three times its bound settles it as false: a bound of 1.1 needs a
// ratio above 3.3. A case with no bounded goal is false too and gets the full rounds.
bool over_three_times(const bench_case& c, const std::vector<double>& seconds) {
  bool any = false;
  for (const goal& g : c.goals) {
    if (g.bound <= 0) continue;
    if (g.ratio(seconds) <= 3 * g.bound) return false;
    any = true;
  }
  return any;
}

}  // namespace

case_figures measure_case(const bench_case& c, int rounds, int far_rounds) {
  case_figures f;
  f.name = c.name;
  // The warm-up times only choose the number of rounds; none of them enter the figures.
  std::vector<run_figures> warm_up = run_round(c);
  f.rounds = over_three_times(c, seconds_of(warm_up)) ? far_rounds : rounds;
  f.seconds.resize(c.steps.size());
  f.peak_rss_kb.resize(c.steps.size());
  std::vector<std::vector<double>> ratios(c.goals.size());
  for (int round = 0; round < f.rounds; ++round) {
    std::vector<run_figures> figures = run_round(c);
    std::vector<double> seconds = seconds_of(figures);
    for (size_t i = 0; i < figures.size(); ++i) {
      f.seconds[i].push_back(seconds[i]);
      f.peak_rss_kb[i] = std::max(f.peak_rss_kb[i], figures[i].peak_rss_kb);
    }
    // A ratio per round is not the ratio of the medians: times 2/1, 3/3 and 8/2 give 2, 1 and 4,
    // median 2, while the medians 3 and 2 would give 1.5.
    for (size_t g = 0; g < c.goals.size(); ++g) ratios[g].push_back(c.goals[g].ratio(seconds));
  }
  for (const timed_step& step : c.steps) f.step_names.push_back(step.name);
  for (size_t g = 0; g < c.goals.size(); ++g) {
    f.goal_names.push_back(c.goals[g].what);
    f.ratios.push_back(median(ratios[g]));
    f.bounds.push_back(c.goals[g].bound);
  }
  // Set before the memory goal is appended, so that far_off looks at times alone.
  f.time_goals = c.goals.size();
  // One memory figure per case: the molvek step that comes closest to its bound.
  size_t worst = c.steps.size();
  // Here `worst` equal to the step count means that no molvek step has been seen yet.
  for (size_t i = 0; i < c.steps.size(); ++i) {
    if (!c.steps[i].is_molvek) continue;
    auto share = [&](size_t s) {
      return static_cast<double>(f.peak_rss_kb[s]) / c.steps[s].memory_bound_mb;
    };
    if (worst == c.steps.size() || share(i) > share(worst)) worst = i;
  }
  if (worst < c.steps.size()) {
    f.goal_names.push_back("peak RSS MB (" + c.steps[worst].name + ")");
    f.ratios.push_back(static_cast<double>(f.peak_rss_kb[worst]) * 1024 / 1e6);
    f.bounds.push_back(c.steps[worst].memory_bound_mb);
  }
  return f;
}

// A ratio of exactly twice the bound is not far off, and neither is a case without a bounded goal.
bool far_off(const case_figures& f) {
  bool any = false;
  for (size_t g = 0; g < f.time_goals; ++g) {
    if (f.bounds[g] <= 0) continue;
    if (f.ratios[g] <= 2 * f.bounds[g]) return false;
    any = true;
  }
  return any;
}
