// The scan for the bytes of a request file that need more than copying: line ends,
// control-Z, the 0 that cuts a line and a top bit to clear, many bytes per step.
#pragma once

#include <cstddef>

/// Whether a raw byte needs more than copying into a line.
constexpr bool is_special_byte(unsigned char b) {
  return b == 0 || b == 10 || b == 13 || b == 26 || b >= 128;
}

/// The offset of the first special byte among `size` bytes, or `size` when none is.
size_t find_special(const unsigned char* data, size_t size);

/// The same scan eight bytes per step in plain C++, for every platform.
size_t find_special_portable(const unsigned char* data, size_t size);

#if defined(__SSE2__)
/// The same scan sixteen bytes per step with SSE2, present on every x86-64.
size_t find_special_sse2(const unsigned char* data, size_t size);
#endif
