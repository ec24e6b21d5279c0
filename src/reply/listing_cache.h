// The listings and the menu body already written in this run, so that a later reply
// copies them instead of searching and formatting again: short ones from memory,
// long ones read back from the reply file where they were written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/text_file.h"
#include "directory_search.h"

/// The most bytes recorded in one run, all recordings together.
inline constexpr uint64_t listing_cache_capacity = 64ull * 1024 * 1024;
/// The longest rows of one listing kept in memory; longer ones are read back.
inline constexpr uint64_t listing_memory_limit = 256 * 1024;
/// The most bytes of rows kept in memory, all listings together.
inline constexpr uint64_t listing_memory_capacity = 4ull * 1024 * 1024;

/// Where one recording stands in the reply file, as written, and, when it is short,
/// its bytes.
struct recorded_rows {
  uint64_t offset = 0;
  uint64_t size = 0;
  bool in_memory = false;
  std::string bytes;  // when in_memory: the bytes in their on-disk form
};

/// The recordings of one run. Nothing is recorded unless the reply file can be read
/// back; short recordings are then kept in memory, long ones read back from the file,
/// so memory stays flat however long a listing is.
struct listing_cache {
  int reply_fd = -1;  // the reply file, read back by offset; -1: nothing is recorded
  uint64_t capacity = listing_cache_capacity;
  uint64_t memory_limit = listing_memory_limit;
  uint64_t memory_capacity = listing_memory_capacity;
  uint64_t recorded = 0;   // bytes of all recordings together
  uint64_t in_memory = 0;  // bytes of the recordings kept in memory
  std::unordered_map<std::string, recorded_rows> recordings;  // by key
  std::unique_ptr<char[]> chunk;  // what a replay from the file reads into, once needed
};

/// Lets `cache` read back what `replies` writes. Only a regular file open for reading
/// too keeps what was written where it can be read back; for anything else (a pipe,
/// a device, a write-only descriptor) the cache records nothing.
void attach_listing_cache(listing_cache& cache, const text_writer& replies);

/// The key of a listing: the directory its path reaches and its pattern.
std::string listing_key(const search_target& target);

/// The key of the menu body, which no listing has.
inline const std::string menu_key{"\0menu", 5};

/// Writes the recording under `key` again; false when there is none, or when it can
/// no longer be read back at all (the recording is then dropped). Throws run_failure
/// read_failed, with the cause of the failing read, when a copy breaks off part-way.
bool replay_recording(listing_cache& cache, const std::string& key, text_writer& replies);

/// Records what was written to `replies` since `start` (a written_size) under `key`,
/// unless it cannot be read back or would take the recordings past the capacity.
void record_written(listing_cache& cache, const std::string& key, uint64_t start,
                    const text_writer& replies);

/// Writes what is recorded under `key` again or, when nothing is, has `write` write it
/// (true when what it wrote may be recorded: false for a directory that could not be
/// read, which a later listing looks at again) and records that.
template <typename Write>
void write_through_cache(listing_cache& cache, const std::string& key, text_writer& replies,
                         Write write) {
  if (replay_recording(cache, key, replies)) return;
  uint64_t start = written_size(replies);
  if (write()) record_written(cache, key, start, replies);
}
