// The listing cache: a listing's rows are recorded as the range of the reply file they
// were written to, and replayed from memory when short or by reading that range back.
#include "listing_cache.h"

#include "directory_search.h"
#include "base/text_file.h"

namespace {

// The size of what was written to `replies` since `start`, if it may be recorded:
// the reply file reads back and the recordings stay within the capacity.
bool recordable_size(const listing_cache& cache, uint64_t start, const text_writer& replies,
                     uint64_t& size) {
  uint64_t end = written_size(replies);
  if (!replies.readable || end < start) return false;
  size = end - start;
  return size <= cache.capacity - cache.recorded;
}

// The bytes written since `start`, read back into `bytes`.
bool read_range(const text_writer& replies, uint64_t start, uint64_t size, std::string& bytes) {
  bytes.resize(static_cast<size_t>(size));
  return read_back(replies, start, bytes.size(), bytes.data());
}

}  // namespace

std::string listing_key(std::string_view path) {
  search_target target = map_search_path(path);
  return target.directory + '\0' + target.pattern;
}

bool replay_listing(listing_cache& cache, const std::string& key, text_writer& replies) {
  auto found = cache.listings.find(key);
  if (found == cache.listings.end()) return false;
  const recorded_rows& rows = found->second;
  if (rows.in_memory) {
    write_raw(replies, rows.bytes);
    return true;
  }
  if (copy_back(replies, rows.offset, rows.size)) return true;
  // The reply file cannot be read back: forget the recording and search afresh.
  cache.recorded -= rows.size;
  cache.listings.erase(found);
  return false;
}

void record_listing(listing_cache& cache, const std::string& key, uint64_t start,
                    const text_writer& replies) {
  uint64_t size = 0;
  if (!recordable_size(cache, start, replies, size)) return;
  recorded_rows rows{start, size, false, {}};
  if (size <= cache.memory_limit && size <= cache.memory_capacity - cache.in_memory &&
      read_range(replies, start, size, rows.bytes)) {
    rows.in_memory = true;
    cache.in_memory += size;
  } else {
    rows.bytes.clear();
  }
  cache.listings[key] = std::move(rows);
  cache.recorded += size;
}

bool replay_menu(const listing_cache& cache, text_writer& replies) {
  if (!cache.menu_recorded) return false;
  write_raw(replies, cache.menu);
  return true;
}

void record_menu(listing_cache& cache, uint64_t start, const text_writer& replies) {
  uint64_t size = 0;
  if (!recordable_size(cache, start, replies, size)) return;
  std::string menu;
  if (!read_range(replies, start, size, menu)) return;
  cache.menu = std::move(menu);
  cache.menu_recorded = true;
  cache.recorded += size;
}
