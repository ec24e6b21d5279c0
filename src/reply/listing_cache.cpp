// The listing cache: the rows of a listing are recorded as the range of the reply
// file they were written to, and replayed by reading that range back.
#include "listing_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "directory_search.h"
#include "run/run_failure.h"
#include "run/text_file.h"

namespace {

int64_t written_position(const text_writer& replies) {
  off_t at = ::lseek(replies.fd, 0, SEEK_CUR);
  return at < 0 ? -1 : static_cast<int64_t>(at) + static_cast<int64_t>(replies.used);
}

// Copies `size` bytes from `offset` of `source` to `replies`, whose earlier bytes
// must all be in the file. Returns the bytes copied before the copy stopped.
uint64_t copy_range(int source, uint64_t offset, uint64_t size, text_writer& replies) {
  char chunk[64 * 1024];
  uint64_t copied = 0;
  while (copied < size) {
    size_t want = size - copied < sizeof chunk ? size - copied : sizeof chunk;
    ssize_t n = ::pread(source, chunk, want, static_cast<off_t>(offset + copied));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;  // the reply file is shorter than what was written to it
    if (n <= 0) break;
    write_raw(replies, std::string_view(chunk, static_cast<size_t>(n)));
    copied += static_cast<uint64_t>(n);
  }
  return copied;
}

// The size of what was written to `replies` since `start`, or -1 when that is not
// known or would take the recordings past the capacity.
int64_t recordable_size(const listing_cache& cache, int64_t start, const text_writer& replies) {
  int64_t end = written_position(replies);
  if (start < 0 || end < start) return -1;
  uint64_t size = static_cast<uint64_t>(end - start);
  return size > cache.capacity - cache.recorded ? -1 : end - start;
}

}  // namespace

listing_cache::~listing_cache() {
  if (source >= 0) ::close(source);
}

void open_listing_cache(const std::string& reply_file, listing_cache& cache) {
  cache.source = ::open(reply_file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // Only a regular file keeps what was written where it can be read back.
  struct stat st;
  if (cache.source >= 0 && (::fstat(cache.source, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(cache.source);
    cache.source = -1;
  }
}

std::string listing_key(std::string_view path) {
  // The mapped directory names the drive's entry ("C:/X" and "D:/X"), and is taken
  // from the same working directory by every search of a run: one key, one directory.
  search_target target = map_search_path(path);
  return target.directory + '\0' + target.pattern;
}

bool replay_listing(listing_cache& cache, const std::string& key, text_writer& replies) {
  auto found = cache.listings.find(key);
  if (found == cache.listings.end()) return false;
  flush_text(replies);
  uint64_t copied = copy_range(cache.source, found->second.offset, found->second.size, replies);
  if (copied == found->second.size) return true;
  if (copied == 0) {
    // The reply file cannot be read back: forget the recording and search afresh.
    cache.recorded -= found->second.size;
    cache.listings.erase(found);
    return false;
  }
  replies.failed = true;
  replies.error = errno;
  stop_run(failure_cause::read_failed, replies.name);
}

int64_t recording_start(const listing_cache& cache, const text_writer& replies) {
  return cache.source < 0 ? -1 : written_position(replies);
}

void record_listing(listing_cache& cache, const std::string& key, int64_t start,
                    const text_writer& replies) {
  int64_t size = recordable_size(cache, start, replies);
  if (size < 0) return;
  cache.listings[key] = recorded_rows{static_cast<uint64_t>(start), static_cast<uint64_t>(size)};
  cache.recorded += static_cast<uint64_t>(size);
}

bool replay_menu(const listing_cache& cache, text_writer& replies) {
  if (!cache.menu_recorded) return false;
  write_raw(replies, cache.menu);
  return true;
}

void record_menu(listing_cache& cache, int64_t start, text_writer& replies) {
  int64_t size = recordable_size(cache, start, replies);
  if (size < 0) return;
  flush_text(replies);
  std::string menu(static_cast<size_t>(size), '\0');
  if (::pread(cache.source, menu.data(), menu.size(), start) != size) return;
  cache.menu = std::move(menu);
  cache.menu_recorded = true;
  cache.recorded += static_cast<uint64_t>(size);
}
