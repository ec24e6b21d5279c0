// The stored message of an FTN netmail area (N.msg): the 190-byte header, the kludge
// lines of its text, and the bytes of a new message, each field within its limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netmail/ftn_address.h"

/// The size of the header; the text follows it.
constexpr size_t message_header_size = 190;
/// The sizes of the text fields, their NUL included.
constexpr size_t name_field_size = 36;
constexpr size_t subject_field_size = 72;
constexpr size_t date_field_size = 20;
/// Where the attribute word stands, for marking a message in place.
constexpr size_t attribute_offset = 186;

/// The attribute bits a gateway reads or writes.
namespace message_attribute {
constexpr uint16_t is_private = 1u << 0;
constexpr uint16_t received = 1u << 2;
constexpr uint16_t sent = 1u << 3;
constexpr uint16_t kill_sent = 1u << 7;
constexpr uint16_t local = 1u << 8;
}  // namespace message_attribute

/// The header's fields; the three names and the date as the bytes before their NUL.
struct message_header {
  std::string from{};
  std::string to{};
  std::string subject{};
  std::string date{};
  uint16_t times_read = 0;
  uint16_t dest_node = 0;
  uint16_t orig_node = 0;
  uint16_t cost = 0;
  uint16_t orig_net = 0;
  uint16_t dest_net = 0;
  uint16_t dest_zone = 0;
  uint16_t orig_zone = 0;
  uint16_t dest_point = 0;
  uint16_t orig_point = 0;
  uint16_t reply_to = 0;
  uint16_t attribute = 0;
  uint16_t next_reply = 0;
};

/// Reads a header from the first `size` bytes at `bytes`. Returns why it is malformed
/// (shorter than a header, a name field without its NUL), or empty when it is sound.
std::string read_header(const unsigned char* bytes, size_t size, message_header& header);

/// The 190 bytes of `header`: each text cut to its field and padded with NULs.
std::string header_bytes(const message_header& header);

/// What the kludge lines of a text say. An address of INTL has no point.
struct message_kludges {
  std::optional<ftn_address> intl_dest{};
  std::optional<ftn_address> intl_orig{};
  std::optional<uint16_t> fmpt{};
  std::optional<uint16_t> topt{};
  std::optional<std::string> msgid{};  // the value after "MSGID: "
  std::optional<std::string> reply{};  // the value after "REPLY: ": the MSGID answered
  std::optional<std::string> pid{};
  std::optional<std::string> chrs{};
  std::vector<std::optional<ftn_address>> via{};  // each Via line's address, if it has one
};

/// Where the reading of a text stops.
enum class kludge_scope {
  leading,  // at the first line that is not a kludge: enough for MSGID, PID, CHRS
  whole,    // at the text's end, so that the Via lines at the end are seen too
};

/// A read of the file's bytes from an offset: pread, a seam for tests.
using message_read = long (*)(int fd, void* data, size_t size, int64_t offset);

/// The text's bytes already read with the header: those right after it, and whether
/// the file ended there.
struct text_start {
  std::string_view bytes{};
  bool file_ended = false;
};

/// Reads the kludge lines of the text of the message open as `fd`, from its header's
/// end to the text's NUL or the file's end: first the bytes of `start`, then the file
/// after them a piece at a time, holding at most one line. Returns why the text is
/// malformed (a known kludge cut short or with a bad field), or empty. A failing read
/// leaves its errno in `error`, else 0.
std::string read_kludges(int fd, text_start start, kludge_scope scope, message_kludges& kludges,
                         int& error, message_read read = nullptr);

/// The same, for a text held in memory (the bytes after the header).
std::string read_kludges(std::string_view text, kludge_scope scope, message_kludges& kludges);

/// "DD Mon YY  HH:MM:SS", the dateTime field of `when`.
std::string format_message_date(const std::tm& when);

/// A whole message file: the header, the text, its NUL.
std::string message_bytes(const message_header& header, std::string_view text);
