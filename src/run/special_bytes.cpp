// The special-byte scan: SSE2 compares where the compiler targets it, a word-wide
// test in plain C++ elsewhere; both end on the same byte-by-byte rule.
#include "special_bytes.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
size_t find_special_sse2(const unsigned char* data, size_t size) {
  const __m128i line_feed = _mm_set1_epi8(10), carriage_return = _mm_set1_epi8(13);
  const __m128i control_z = _mm_set1_epi8(26), zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, zero), _mm_cmpeq_epi8(bytes, line_feed)),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, carriage_return), _mm_cmpeq_epi8(bytes, control_z)));
    // The mask takes each byte's top bit, so a top-bit byte marks itself.
    int mask = _mm_movemask_epi8(_mm_or_si128(hits, bytes));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
  return i + find_special_bytewise(data + i, size - i);
}
#endif

size_t find_special(const unsigned char* data, size_t size) {
#if defined(__SSE2__)
  return find_special_sse2(data, size);
#else
  return find_special_portable(data, size);
#endif
}
