// The portable special-byte scan: a word-wide test in plain C++, eight bytes per
// step, ending on the byte-by-byte rule as the SSE2 scan does.
#include "special_bytes.h"

#include <cstdint>
#include <cstring>


namespace {

size_t find_special_bytewise(const unsigned char* data, size_t size) {
  size_t i = 0;
  while (i < size && !is_special_byte(data[i])) ++i;
  return i;
}

constexpr uint64_t ones = 0x0101010101010101ull;
constexpr uint64_t highs = 0x8080808080808080ull;

// Whether any byte of `word` is 0: exact for the question "any", whatever the order.
constexpr uint64_t any_zero(uint64_t word) { return (word - ones) & ~word & highs; }

constexpr bool word_has_special(uint64_t word) {
  return ((word & highs) | any_zero(word) | any_zero(word ^ (ones * 10)) |
          any_zero(word ^ (ones * 13)) | any_zero(word ^ (ones * 26))) != 0;
}

}  // namespace

size_t find_special_portable(const unsigned char* data, size_t size) {
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    if (word_has_special(word)) break;
  }
  return i + find_special_bytewise(data + i, size - i);
}

