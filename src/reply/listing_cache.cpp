// The listing cache: a recording is the range of the reply file that its bytes were
// written to, replayed from memory when short or by reading that range back.
#include "listing_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/run_failure.h"

namespace {

// Reads `size` bytes written at `offset` into `out`: those already handed to the file
// with pread, those still in the writer's buffer from there. 0, or the errno of the
// read that failed (EIO for a file that has become shorter than what was written).
int read_written(const listing_cache& cache, const text_writer& replies, uint64_t offset,
                 size_t size, char* out) {
  while (size > 0 && offset < replies.flushed) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(size, replies.flushed - offset));
    ssize_t got = ::pread(cache.reply_fd, out, want, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return EIO;
    out += got;
    offset += static_cast<uint64_t>(got);
    size -= static_cast<size_t>(got);
  }
  std::string_view pending = unflushed_bytes(replies);
  if (size > 0) std::memcpy(out, pending.data() + (offset - replies.flushed), size);
  return 0;
}

// Writes again the `size` bytes written at `offset`. False, having written nothing,
// when the first piece cannot be read back; throws when the copy breaks off later.
bool copy_written(listing_cache& cache, text_writer& replies, uint64_t offset, uint64_t size) {
  if (!cache.chunk) cache.chunk = std::make_unique_for_overwrite<char[]>(replay_chunk_size);
  for (uint64_t copied = 0; copied < size;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(size - copied, replay_chunk_size));
    if (int error = read_written(cache, replies, offset + copied, n, cache.chunk.get())) {
      if (copied == 0) return false;
      // Part of the copy is in the reply already: it cannot be taken back.
      stop_run(failure_cause::read_failed, replies.name, error);
    }
    write_raw(replies, std::string_view(cache.chunk.get(), n));
    copied += n;
  }
  return true;
}

}  // namespace

uint64_t key_cost(const std::string& key) { return key.size() + recording_overhead; }

void attach_listing_cache(listing_cache& cache, const text_writer& replies) {
  int flags = ::fcntl(replies.fd, F_GETFL);
  struct stat st;
  bool readable = flags >= 0 && (flags & O_ACCMODE) == O_RDWR &&
                  ::fstat(replies.fd, &st) == 0 && S_ISREG(st.st_mode);
  cache.reply_fd = readable ? replies.fd : -1;
  if (readable) {
    cache.reply_device = st.st_dev;
    cache.reply_inode = st.st_ino;
  }
}

std::string listing_key(const search_target& target) {
  return target.directory + '\0' + target.pattern;
}

bool replay_recording(listing_cache& cache, const std::string& key, text_writer& replies) {
  auto found = cache.recordings.find(key);
  if (found == cache.recordings.end()) return false;
  const recorded_rows& rows = found->second;
  if (rows.kept_in_memory) {
    write_raw(replies, rows.bytes);
    return true;
  }
  if (copy_written(cache, replies, rows.offset, rows.size)) return true;
  // The reply file cannot be read back: forget the recording and make it afresh.
  cache.memory_used -= key_cost(key);
  cache.recordings.erase(found);
  return false;
}

void record_written(listing_cache& cache, const std::string& key, uint64_t start,
                    const text_writer& replies) {
  uint64_t end = written_size(replies);
  uint64_t cost = key_cost(key);
  if (cache.reply_fd < 0 || end < start || cost > cache.memory_capacity - cache.memory_used)
    return;
  cache.memory_used += cost;
  uint64_t size = end - start;
  recorded_rows rows{start, size, false, {}};
  if (size <= cache.memory_limit && size <= cache.memory_capacity - cache.memory_used) {
    rows.bytes.resize(static_cast<size_t>(size));
    rows.kept_in_memory = read_written(cache, replies, start, rows.bytes.size(), rows.bytes.data()) == 0;
    if (rows.kept_in_memory) {
      cache.memory_used += size;
    } else {
      rows.bytes = std::string();
    }
  }
  cache.recordings[key] = std::move(rows);
}
