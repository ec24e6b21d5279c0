// Address parsing: each number read whole with its range checked, so "2:250/70000" and
// "2:250/1x" are refused rather than read as something else.
#include "netmail/ftn_address.h"

namespace {

// Takes the digits at the front of `text` as a number of at most `most`; nothing when
// there are none, or too many for it.
std::optional<uint32_t> take_number(std::string_view& text, uint32_t most) {
  size_t digits = 0;
  uint32_t value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + static_cast<uint32_t>(text[digits] - '0');
    if (value > most) return std::nullopt;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  text.remove_prefix(digits);
  return value;
}

// Takes `separator` and the number after it.
std::optional<uint16_t> take_part(std::string_view& text, char separator, uint32_t least) {
  if (text.empty() || text[0] != separator) return std::nullopt;
  text.remove_prefix(1);
  std::optional<uint32_t> value = take_number(text, 65535);
  if (!value || *value < least) return std::nullopt;
  return static_cast<uint16_t>(*value);
}

}  // namespace

std::optional<uint16_t> parse_address_number(std::string_view text) {
  std::optional<uint32_t> value = take_number(text, 65535);
  if (!value || !text.empty()) return std::nullopt;
  return static_cast<uint16_t>(*value);
}

std::optional<ftn_address> parse_address(std::string_view text) {
  ftn_address address;
  std::optional<uint32_t> zone = take_number(text, 65535);
  if (!zone || *zone == 0) return std::nullopt;
  address.zone = static_cast<uint16_t>(*zone);
  std::optional<uint16_t> net = take_part(text, ':', 0), node = take_part(text, '/', 0);
  if (!net || !node) return std::nullopt;
  address.net = *net;
  address.node = *node;
  if (!text.empty() && text[0] == '.') {
    std::optional<uint16_t> point = take_part(text, '.', 0);
    if (!point) return std::nullopt;
    address.point = *point;
  }
  if (!text.empty() && text[0] == '@') {
    text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
      if (static_cast<unsigned char>(c) <= ' ' || c == '@') return std::nullopt;
    address.domain = std::string(text);
    text = {};
  }
  if (!text.empty()) return std::nullopt;
  return address;
}

std::string format_node(const ftn_address& address) {
  // Appended, not joined with operator+: g++ 12 at -O3 warns falsely (-Wrestrict) there.
  std::string text = std::to_string(address.zone);
  text.append(":").append(std::to_string(address.net)).append("/");
  return text.append(std::to_string(address.node));
}

std::string format_address(const ftn_address& address) {
  std::string text = format_node(address);
  if (address.point != 0) text.append(".").append(std::to_string(address.point));
  return text;
}

std::string format_with_domain(const ftn_address& address) {
  std::string text = format_address(address);
  if (!address.domain.empty()) text.append("@").append(address.domain);
  return text;
}
