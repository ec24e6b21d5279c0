// How a benchmark case is measured: its steps run one after another in every round,
// and each goal is the median of the ratios that the rounds give, one per round.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "timed_run.h"

/// One program run of a case, repeated in every round.
struct timed_step {
  std::string name;                   // as the figures name it
  std::function<run_figures()> run;   // throws when the run fails
  bool is_molvek = false;             // counted for the memory goal
  double memory_bound_mb = 0;         // molvek's: peak RSS allowed for this step
};

/// What a goal's ratio is taken of.
enum class goal_figure {
  seconds,      // each step's time
  peak_rss_kb,  // each step's peak resident memory
};

/// A goal: a ratio that one round's figures give (indexed like the steps), and its
/// bound; a bound of 0 marks a figure that is printed but has no goal.
struct goal {
  std::string what;
  double bound = 0;
  std::function<double(const std::vector<double>&)> ratio;
  goal_figure of = goal_figure::seconds;
};

/// Workloads measured side by side.
struct bench_case {
  std::string name;
  std::vector<timed_step> steps;
  std::vector<goal> goals;
  int most_rounds = 0;  // after the warm-up, at most; 0: as many as the run gives every case
};

/// What a case's rounds gave.
struct case_figures {
  std::string name;
  int rounds = 0;
  std::vector<std::string> step_names;
  std::vector<std::vector<double>> seconds;  // by step, then round
  std::vector<long> peak_rss_kb;             // by step, the most over all rounds
  std::vector<std::string> goal_names;
  std::vector<double> ratios, bounds;        // by goal: median over rounds, bound
  size_t time_goals = 0;                     // the goals on times come first, then memory
};

/// The median of `values` (0 when there are none).
double median(std::vector<double> values);

/// One warm-up round, then `rounds` rounds (no more than the case's most), or
/// `far_rounds` when the warm-up round puts every goal over three times its bound (more
/// rounds would say nothing new).
/// Adds one memory goal: the most RSS of the molvek step nearest its bound.
case_figures measure_case(const bench_case& c, int rounds, int far_rounds);

/// Whether every goal on times of `f` with a bound is more than twice over it.
bool far_off(const case_figures& f);
