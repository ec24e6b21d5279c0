// The listings and the menu body already written in this run, so that a later reply
// copies them from the reply file instead of searching and formatting again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

struct text_writer;

/// The most bytes of rows recorded in one run, all listings together.
inline constexpr uint64_t listing_cache_capacity = 64ull * 1024 * 1024;

/// Where one listing's rows stand in the reply file, as written.
struct recorded_rows {
  uint64_t offset = 0;
  uint64_t size = 0;
};

/// The recordings of one run. The reply file itself holds a listing's recorded bytes,
/// so memory stays flat however long a listing is; the menu body, the same in every
/// reply without a request and short, is kept in memory.
struct listing_cache {
  int source = -1;                  // reads the reply file back; -1 keeps the cache off
  uint64_t capacity = listing_cache_capacity;
  uint64_t recorded = 0;            // bytes of all recordings together
  std::unordered_map<std::string, recorded_rows> listings;  // by listing_key
  bool menu_recorded = false;
  std::string menu;                 // the menu body in its on-disk form

  listing_cache() = default;
  listing_cache(const listing_cache&) = delete;
  listing_cache& operator=(const listing_cache&) = delete;
  ~listing_cache();
};

/// Opens `reply_file` for reading back; the cache stays off when that fails or the
/// file is not a regular file.
void open_listing_cache(const std::string& reply_file, listing_cache& cache);

/// The key of a configured path (line end removed): its mapped directory, a drive's
/// entry included, and its pattern.
std::string listing_key(std::string_view path);

/// Copies the recorded rows for `key` to the reply file; false when there are none.
/// Throws run_failure when the copy breaks off.
bool replay_listing(listing_cache& cache, const std::string& key, text_writer& replies);

/// Where the next byte written to `replies` will stand in the file, or -1 when the
/// cache is off or the position cannot be known.
int64_t recording_start(const listing_cache& cache, const text_writer& replies);

/// Records the rows written to `replies` since `start` under `key`, unless they
/// would take the recordings past the capacity.
void record_listing(listing_cache& cache, const std::string& key, int64_t start,
                    const text_writer& replies);

/// Writes the recorded menu body; false when none is recorded.
bool replay_menu(const listing_cache& cache, text_writer& replies);

/// Records the menu body written to `replies` since `start`, unless it would take
/// the recordings past the capacity.
void record_menu(listing_cache& cache, int64_t start, text_writer& replies);
