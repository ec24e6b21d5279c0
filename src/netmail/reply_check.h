// Replies checked in place before their requests are marked: a tosser that creates its
// messages with O_CREAT|O_TRUNC may have written its own over one at the number taken.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "netmail/netmail_area.h"

/// What a pass wrote as one reply: the file, its size and a checksum of its bytes.
struct written_reply {
  dev_t device = 0;
  ino_t inode = 0;
  uint64_t size = 0;
  uint64_t checksum = 0;
};

/// A running checksum of a reply's bytes: four 64-bit lanes that each take eight bytes
/// at a time, so that the check reads a reply back at nearly the speed of the read.
struct reply_checksum {
  std::array<uint64_t, 4> lanes{0x9e3779b97f4a7c15ULL, 0xc2b2ae3d27d4eb4fULL,
                                0x165667b19e3779f9ULL, 0x27d4eb2f165667c5ULL};
  std::array<unsigned char, 32> pending{};  // the bytes of a block not yet whole
  size_t pending_size = 0;
  uint64_t length = 0;
};

/// Adds `bytes` to `sum`; pieces cut anywhere add up to the checksum of the whole.
void add_to_checksum(reply_checksum& sum, std::string_view bytes);

/// The checksum's value: the lanes, the bytes of a last short block and the length.
uint64_t checksum_value(const reply_checksum& sum);

/// The checksum of `bytes` in one piece.
uint64_t checksum_of(std::string_view bytes);

/// The reply `bytes` just written as the area's file `name` (a temporary, before its
/// link). Throws netmail_failure when the file cannot be examined.
written_reply written_as(const netmail_area& area, const std::string& name, std::string_view bytes);

/// Whether the area's entry `name` is still the reply `written`: the same file, its size
/// and its checksum. Throws netmail_failure on a failure that may pass (an I/O error).
bool reply_intact(const netmail_area& area, const std::string& name, const written_reply& written);
