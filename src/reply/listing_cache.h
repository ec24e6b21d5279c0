// The listings and the menu body already written in this run, so that a later reply
// copies them instead of searching and formatting again: short ones from memory,
// long ones read back from the reply file where they were written.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/text_file.h"
#include "directory_search.h"

/// The longest rows of one listing kept in memory; longer ones are read back.
inline constexpr uint64_t listing_memory_limit = 256 * 1024;
/// The most memory the recordings take, all together: their keys, and the rows kept
/// in memory. Rows read back from the reply file cost only their key, so a run replays
/// whatever it has written as long as the keys fit.
inline constexpr uint64_t listing_memory_capacity = 3ull * 1024 * 1024;
/// How much a replay from the reply file reads and writes at a time, on the heap: a
/// small stack must take a replay as it takes a run of one message.
inline constexpr size_t replay_chunk_size = 64 * 1024;
/// What a recording takes beside its key's characters and its rows: the map's node,
/// the key's and the rows' string headers.
inline constexpr uint64_t recording_overhead = 128;

/// Where one recording stands in the reply file, as written, and, when it is short,
/// its bytes.
struct recorded_rows {
  uint64_t offset = 0;
  uint64_t size = 0;
  bool kept_in_memory = false;
  std::string bytes;  // when kept_in_memory: the bytes in their on-disk form
};

/// What a run keeps of the listings it has written: the recordings, and the names of
/// the directories it has read to find a name without regard to case. Nothing is
/// recorded unless the reply file can be read back; short recordings are then kept in
/// memory, long ones read back from the file, so memory stays flat however long a
/// listing is.
struct listing_cache {
  int reply_fd = -1;  // the reply file, read back by offset; -1: nothing is recorded
  // The reply file, as its entries in listed directories show it: a listing that
  // shows it is never recorded, since the file grows as the run writes.
  dev_t reply_device = 0;
  ino_t reply_inode = 0;
  uint64_t memory_limit = listing_memory_limit;
  uint64_t memory_capacity = listing_memory_capacity;
  uint64_t memory_used = 0;  // bytes the recordings take: keys and rows kept
  std::unordered_map<std::string, recorded_rows> recordings;  // by key
  case_names names;  // the directories read to find a name without regard to case
  std::unique_ptr<char[]> chunk;  // what a replay from the file reads into, once needed
};

/// Lets `cache` read back what `replies` writes, and tells it the reply file. Only a
/// regular file open for reading too keeps what was written where it can be read back;
/// for anything else (a pipe, a device, a write-only descriptor) the cache records nothing.
void attach_listing_cache(listing_cache& cache, const text_writer& replies);

/// The key of a listing: the directory its path reaches and its pattern.
std::string listing_key(const search_target& target);

/// The memory a recording under `key` takes beside its rows.
uint64_t key_cost(const std::string& key);

/// The key of the menu body, which no listing has.
inline const std::string menu_key{"\0menu", 5};

/// Writes the recording under `key` again; false when there is none, or when it can
/// no longer be read back at all (the recording is then dropped). Throws run_failure
/// read_failed, with the cause of the failing read, when a copy breaks off part-way.
bool replay_recording(listing_cache& cache, const std::string& key, text_writer& replies);

/// Records what was written to `replies` since `start` (a written_size) under `key`,
/// unless it cannot be read back or its key would take the memory past the capacity.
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
