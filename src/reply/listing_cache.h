// The listings and the menu body already written in this run, so that a later reply
// copies them instead of searching and formatting again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

struct text_writer;

/// The most bytes recorded in one run, all recordings together.
inline constexpr uint64_t listing_cache_capacity = 64ull * 1024 * 1024;
/// The longest rows of one listing kept in memory; longer ones are read back.
inline constexpr uint64_t listing_memory_limit = 256 * 1024;
/// The most bytes of rows kept in memory, all listings together.
inline constexpr uint64_t listing_memory_capacity = 4ull * 1024 * 1024;

/// Where one listing's rows stand in the reply file, as written, and, when they are
/// short, the rows themselves.
struct recorded_rows {
  uint64_t offset = 0;
  uint64_t size = 0;
  bool in_memory = false;
  std::string bytes;  // when in_memory: the rows in their on-disk form
};

/// The recordings of one run. Nothing is recorded unless the reply file can be read
/// back; short rows are then kept in memory, long ones read back from the file, so
/// memory stays flat however long a listing is. The menu body, the same in every
/// reply without a request and short, is kept in memory.
struct listing_cache {
  uint64_t capacity = listing_cache_capacity;
  uint64_t memory_limit = listing_memory_limit;
  uint64_t memory_capacity = listing_memory_capacity;
  uint64_t recorded = 0;   // bytes of all recordings together
  uint64_t in_memory = 0;  // bytes of the rows kept in memory
  std::unordered_map<std::string, recorded_rows> listings;  // by listing_key
  bool menu_recorded = false;
  std::string menu;  // the menu body in its on-disk form
};

/// The key of a configured path (line end removed): the directory it reaches and
/// its pattern.
std::string listing_key(std::string_view path);

/// Writes the recorded rows for `key` again; false when there are none, or when they
/// can no longer be read back (the recording is then dropped). Throws run_failure
/// when a copy breaks off part-way.
bool replay_listing(listing_cache& cache, const std::string& key, text_writer& replies);

/// Records the rows written to `replies` since `start` (a written_size) under `key`,
/// unless they cannot be read back or would take the recordings past the capacity.
void record_listing(listing_cache& cache, const std::string& key, uint64_t start,
                    const text_writer& replies);

/// Writes the recorded menu body; false when none is recorded.
bool replay_menu(const listing_cache& cache, text_writer& replies);

/// Records the menu body written to `replies` since `start`, under the same terms.
void record_menu(listing_cache& cache, uint64_t start, const text_writer& replies);
