// MSGID serials: the file says the last one used, the clock gives the start when there
// is none, and the file is durable before a pending list holds a serial from it.
#include "netmail/msgid_serial.h"

#include <cstdio>
#include <string>

#include "netmail/durable_file.h"

uint32_t first_serial(std::optional<uint32_t> last, std::time_t now) {
  const uint32_t clock = static_cast<uint32_t>(static_cast<uint64_t>(now));
  if (!last) return clock;
  const uint32_t next = *last + 1;
  // Serials compare as a 32-bit sequence: the clock is taken only when it is ahead.
  return static_cast<int32_t>(clock - next) > 0 ? clock : next;
}

std::optional<uint32_t> parse_serial(std::string_view bytes) {
  if (bytes.size() != 9 || bytes[8] != '\n') return std::nullopt;
  uint32_t value = 0;
  for (size_t i = 0; i < 8; ++i) {
    char c = bytes[i];
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

uint32_t take_serials(size_t count, std::time_t now) {
  std::optional<std::string> bytes = read_small_file(serial_file_name);
  // A damaged file is taken as none: the clock still gives rising serials.
  const uint32_t first = first_serial(bytes ? parse_serial(*bytes) : std::nullopt, now);
  const uint32_t last = first + static_cast<uint32_t>(count == 0 ? 0 : count - 1);
  char text[16];
  std::snprintf(text, sizeof text, "%08x\n", static_cast<unsigned>(last));
  write_durably(serial_file_name, text);
  return first;
}
