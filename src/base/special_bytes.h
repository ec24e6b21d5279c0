// The scan for the bytes of a request file that need more than copying: line ends,
// control-Z, the 0 that cuts a line and a top bit to clear, many bytes per step.
#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

/// Whether a raw byte needs more than copying into a line.
constexpr bool is_special_byte(unsigned char b) {
  return b == 0 || b == 10 || b == 13 || b == 26 || b >= 128;
}

/// The same scan eight bytes per step in plain C++, for every platform.
size_t find_special_portable(const unsigned char* data, size_t size);

#if defined(__SSE2__)
/// The same scan sixteen bytes per step with SSE2, present on every x86-64; inline,
/// as it runs once or twice for every line read.
inline size_t find_special_sse2(const unsigned char* data, size_t size) {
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
  while (i < size && !is_special_byte(data[i])) ++i;
  return i;
}
#endif

/// The offset of the first special byte among `size` bytes, or `size` when none is.
inline size_t find_special(const unsigned char* data, size_t size) {
#if defined(__SSE2__)
  return find_special_sse2(data, size);
#else
  return find_special_portable(data, size);
#endif
}
