// The netmail area, N.msg files shared with programs that lock nothing: streamed scans,
// safe opens, new messages that appear whole under a free number, never replacing one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "netmail/stored_message.h"

/// An open netmail area.
struct netmail_area {
  std::string path;
  unique_fd directory;
  long pid = 0;  // this process's, which names its temporary files
};

/// Opens the area at `path`. Throws netmail_failure when it is missing, not a
/// directory or cannot be read.
netmail_area open_area(const std::string& path);

/// The number of a message's entry name ("12.msg", "12.MSG", any case of "msg"), or 0
/// when the name is not one: digits only, no sign, at most 9 digits.
uint64_t message_number(std::string_view name);

/// Calls `each` with every message entry of the area, as the directory is read (no
/// list of them is built), and whether the directory lists it as a regular file.
/// Throws netmail_failure when the directory cannot be read.
void for_each_entry(
    const netmail_area& area,
    const std::function<void(const std::string& name, uint64_t number, bool listed_regular)>& each);

/// How much of a message one read takes: the header and, in most messages, the whole
/// text, so that the kludges of a request come with its header.
constexpr size_t message_head_size = 4096;

/// A message opened from the area: the descriptor, its first bytes and header, or why
/// it cannot be used.
struct message_file {
  unique_fd fd;
  message_header header{};
  std::string problem{};  // empty when the header is sound and the file a regular file
  bool gone = false;      // the entry was not there when opened
  std::array<char, message_head_size> head{};
  size_t head_size = 0;
  bool whole = false;  // the file ended within the head

  /// The text's bytes that came with the header.
  text_start text() const {
    if (head_size < message_header_size) return {{}, whole};
    return {std::string_view(head.data() + message_header_size, head_size - message_header_size),
            whole};
  }
};

/// Opens the message `name` (not following a link, never blocking on a FIFO) and reads
/// its head; for writing too with `for_update`. A file that is gone, not a regular
/// file, unreadable or malformed comes back with `problem` set. A file the directory
/// listed as regular is not examined again. Throws netmail_failure on a failure that
/// may pass (descriptors, memory, an I/O error).
message_file open_message(const netmail_area& area, const std::string& name, bool for_update,
                          bool listed_regular = false);

/// The number new messages must lie above: the highest of `highest_entry` and the
/// highwater mark a tosser keeps in 1.msg (its replyTo), and at least 1.
uint64_t numbers_above(const netmail_area& area, uint64_t highest_entry);

/// Writes `bytes` as a new temporary file of the area, named after this process and
/// `index`, and returns its name; not synced. One that cannot be written whole is
/// removed before the failure is thrown.
std::string write_temporary(const netmail_area& area, std::string_view bytes, size_t index);

/// Links the temporary file `temporary` into place as the first free "N.msg" above
/// `above`, then removes the temporary name. Returns the number taken.
uint64_t link_into_place(const netmail_area& area, const std::string& temporary, uint64_t above);

/// Why the message `name` cannot be opened for its mark ("cannot be marked Received:
/// ..." for a file the pass may not write), or empty when it can, or is gone. Throws
/// netmail_failure on a failure that may pass.
std::string why_unmarkable(const netmail_area& area, const std::string& name);

/// Sets the Received bit of an open message in place; not synced.
void mark_received(const netmail_area& area, message_file& message, const std::string& name);

/// Makes everything written to the area's file system durable (syncfs). Throws
/// netmail_failure.
void sync_area(const netmail_area& area);

/// Removes the temporary files that a killed pass of this program left in the area:
/// those whose process is no longer running.
void remove_stale_temporaries(const netmail_area& area);
