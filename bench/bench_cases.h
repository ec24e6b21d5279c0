// The benchmark's cases: which workloads are run side by side with which floors or
// baselines, and the goals their ratios are held to.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gateway_setup.h"
#include "measurement.h"
#include "run_launcher.h"
#include "workload.h"

/// The programs the benchmark runs.
struct bench_tools {
  std::string molvek, no_sync, listing_floor;
  std::string check;                // molvek-check, built beside molvek
  std::string netmail;              // molvek-netmail, built beside molvek
  std::string netmail_floor;        // the gateway's floor, built beside the listing floor
  netmail_tossing tossing;          // crashmail, where it is installed, and its systems' place
  std::vector<std::string> prefix;  // put before every command: empty, or a taskset call
  run_launcher launcher;            // what starts every timed run
};

/// How big the workloads are: 1 for the figures, larger for a quick look.
struct bench_scale {
  unsigned divisor = 1;
  std::vector<std::optional<std::string>> zones;  // TZ for the listing goals; none: unset
  std::vector<std::optional<std::string>> past_cap_zones;  // for the longest of them
};

/// The generated working directories every case draws on, made once per run.
struct bench_workloads {
  workload stream, repeated, distinct, slashes, plain, exclusion, past_cap;
  netmail_workload netmail;
  gateway_setup netmail_setup;
  std::vector<netmail_workload> netmail_areas;  // growing tenfold, netmail among them
  std::vector<netmail_workload> netmail_memory;  // the smallest and largest, equal requests
  std::vector<workload> listing, dates, case_blind, exact_case, records_many, records_one;
  std::vector<workload> check_tables;  // molvek-check's tables, doubling in size
  std::vector<unsigned> case_sizes, record_sizes, check_sizes;  // directories, records
};

/// Generates the workloads of the goals under `root`; the gateway's are set up by a
/// first pass through `tools`.
bench_workloads make_goal_workloads(const bench_tools& tools, const std::string& root,
                                    const bench_scale& scale);

/// The cases of the goals, run through `tools`.
std::vector<bench_case> goal_cases(const bench_tools& tools, const bench_workloads& w,
                                   const bench_scale& scale);

/// The growth tables: messages, files, directories and records from small to large,
/// each size against its own floor or baseline. Generates as it goes, under `root`.
std::vector<bench_case> growth_cases(const bench_tools& tools, const std::string& root,
                                     const bench_scale& scale);
