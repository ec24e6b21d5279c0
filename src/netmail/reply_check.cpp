// The check reads the reply back through its entry: crashmail's create truncates and
// rewrites the file in place, so the same inode alone proves nothing.
#include "netmail/reply_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"
#include "netmail/netmail_failure.h"

namespace {

// Records what a reply's file was when written and later tells whether the same file still holds
// the same bytes. written_as notes device, inode, size and checksum; reply_intact compares the
// first three with the opened file and only then reads it back for the checksum. Both rest on
// add_to_checksum and checksum_value, whose result does not depend on how the bytes are cut, so
// one whole buffer can be compared with a file read in pieces.
constexpr uint64_t lane_prime = 0x100000001b3ULL;

// `bits` must be 1 to 63: with 0 the right shift would be by 64, which is undefined.
uint64_t rotated(uint64_t value, int bits) { return value << bits | value >> (64 - bits); }

// Each lane takes its word of the block: one multiply and a rotation, which carries the
// high bits down, so that the four run side by side.
void add_block(reply_checksum& sum, const unsigned char* block) {
  for (size_t lane = 0; lane < sum.lanes.size(); ++lane) {
    uint64_t word = 0;
    // memcpy allows a block at any alignment. The word has the machine's own byte order, so the
    // checksum differs between little-endian and big-endian machines.
    std::memcpy(&word, block + lane * sizeof word, sizeof word);
    sum.lanes[lane] = rotated((sum.lanes[lane] ^ word) * lane_prime, 29);
  }
}

// The final mixing of a 64-bit value (MurmurHash3's), so that every bit counts in every bit.
uint64_t mixed(uint64_t value) {
  value ^= value >> 33;
  value *= 0xff51afd7ed558ccdULL;
  value ^= value >> 33;
  value *= 0xc4ceb93fe53ce34dULL;
  return value ^ (value >> 33);
}

}  // namespace

void add_to_checksum(reply_checksum& sum, std::string_view bytes) {
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t left = bytes.size();
  sum.length += left;
  const size_t block = sum.pending.size();
  if (sum.pending_size != 0) {
    // With pieces of 20 and 50 bytes, the 20 wait in pending, 12 of the 50 complete that block, 32
    // go as a block of their own and the last 6 wait.
    const size_t taken = std::min(left, block - sum.pending_size);
    std::memcpy(sum.pending.data() + sum.pending_size, at, taken);
    sum.pending_size += taken;
    at += taken;
    left -= taken;
    // Without this return the end of the function would set pending_size to 0 and lose the bytes
    // gathered so far.
    if (sum.pending_size < block) return;
    add_block(sum, sum.pending.data());
    sum.pending_size = 0;
  }
  for (; left >= block; at += block, left -= block) add_block(sum, at);
  std::memcpy(sum.pending.data(), at, left);
  sum.pending_size = left;
}

uint64_t checksum_value(const reply_checksum& sum) {
  uint64_t value = mixed(sum.length);
  // Only pending_size bytes are taken, as those behind them may be left from an earlier block.
  // `sum` is not changed, so more can still be added to it.
  for (size_t i = 0; i < sum.pending_size; ++i) value = (value ^ sum.pending[i]) * lane_prime;
  for (uint64_t lane : sum.lanes) value = mixed(value ^ lane);
  return value;
}

uint64_t checksum_of(std::string_view bytes) {
  reply_checksum sum;
  add_to_checksum(sum, bytes);
  return checksum_value(sum);
}

written_reply written_as(const netmail_area& area, const std::string& name, std::string_view bytes) {
  struct stat status {};
  if (::fstatat(area.directory.fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    stop_pass("cannot examine " + area.path + "/" + name, errno);
  return {status.st_dev, status.st_ino, bytes.size(), checksum_of(bytes)};
}

bool reply_intact(const netmail_area& area, const std::string& name, const written_reply& written) {
  const std::string shown = area.path + "/" + name;
  unique_fd file(
      ::openat(area.directory.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0) {
    // Here the name is gone or stands for something else, such as a symbolic link, which
    // O_NOFOLLOW turns into ELOOP. That is an answer, not a failure of the pass.
    if (errno == ENOENT || errno == ELOOP || errno == EISDIR || errno == ENXIO) return false;
    stop_pass("cannot open " + shown, errno);
  }
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) stop_pass("cannot examine " + shown, errno);
  if (status.st_dev != written.device || status.st_ino != written.inode ||
      static_cast<uint64_t>(status.st_size) != written.size)
    return false;
  reply_checksum sum;
  uint64_t total = 0;
  char piece[65536];
  for (;;) {
    ssize_t got = ::pread(file.fd, piece, sizeof piece, static_cast<off_t>(total));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) stop_pass("cannot read " + shown, errno);
    if (got == 0) break;
    add_to_checksum(sum, std::string_view(piece, static_cast<size_t>(got)));
    total += static_cast<uint64_t>(got);
  }
  // The total is compared again because the file may have grown or shrunk since fstat.
  return total == written.size && checksum_value(sum) == written.checksum;
}
