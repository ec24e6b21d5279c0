// Tests on eight bytes at a time in plain C++: whether any byte of a word is 0, or
// below a bound, exact for the question "any" whatever the byte order.
#pragma once

#include <cstdint>
#include <cstring>

/// 0x01 in every byte.
inline constexpr uint64_t byte_ones = 0x0101010101010101ull;
/// The top bit of every byte.
inline constexpr uint64_t byte_highs = 0x8080808080808080ull;

/// The eight bytes at `data` as one word.
inline uint64_t load_word(const void* data) {
  uint64_t word;
  std::memcpy(&word, data, sizeof word);
  return word;
}

/// Whether any byte of `word` is 0.
constexpr bool any_zero_byte(uint64_t word) {
  return ((word - byte_ones) & ~word & byte_highs) != 0;
}

/// Whether any byte of `word` is `value`.
constexpr bool any_byte_is(uint64_t word, unsigned char value) {
  return any_zero_byte(word ^ (byte_ones * value));
}

/// Whether any byte of `word` is below `bound`, which is at most 128.
constexpr bool any_byte_below(uint64_t word, unsigned char bound) {
  return ((word - byte_ones * bound) & ~word & byte_highs) != 0;
}
