// Replies checked in place before their requests are marked: a tosser that creates its
// messages with O_CREAT|O_TRUNC may have written its own over one at the number taken.
#pragma once

#include <sys/types.h>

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

/// The checksum of a reply's bytes (64-bit FNV-1a), continued from `start`.
uint64_t reply_checksum(std::string_view bytes, uint64_t start = 0xcbf29ce484222325ULL);

/// The reply `bytes` just written as the area's file `name` (a temporary, before its
/// link). Throws netmail_failure when the file cannot be examined.
written_reply written_as(const netmail_area& area, const std::string& name, std::string_view bytes);

/// Whether the area's entry `name` is still the reply `written`: the same file, its size
/// and its checksum. Throws netmail_failure on a failure that may pass (an I/O error).
bool reply_intact(const netmail_area& area, const std::string& name, const written_reply& written);
