// The benchmark's workloads: a BBS working directory with its configuration,
// request file and file directories, generated the same way on every run.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

/// The fixed starting value of the generator, so every run builds the same bytes.
inline constexpr uint32_t workload_start_value = 19890808;

/// The generator every workload draws from.
using workload_random = std::mt19937;

/// One generated working directory.
struct workload {
  std::string name;                   // stream, listing or repeated
  std::string dir;                    // the working directory molvek runs in
  std::string request_copy;           // the pristine request file, copied before each run
  std::vector<std::string> listed;    // the directories the requests list, relative to dir
};

/// 1,000,000 short messages without a request marker, a table of 10 directories.
workload make_stream_workload(const std::string& root, workload_random& random);

/// One message requesting one directory of 200,000 files.
workload make_listing_workload(const std::string& root, workload_random& random);

/// 2,000 messages, each requesting the same 5 directories of 500 files.
workload make_repeated_workload(const std::string& root, workload_random& random);
