// The portable special-byte scan: a word-wide test in plain C++, eight bytes per
// step, ending on the byte-by-byte rule as the SSE2 scan does.
#include "special_bytes.h"

#include "byte_words.h"

namespace {

size_t find_special_bytewise(const unsigned char* data, size_t size) {
  size_t i = 0;
  while (i < size && !is_special_byte(data[i])) ++i;
  return i;
}

constexpr bool word_has_special(uint64_t word) {
  return (word & byte_highs) != 0 || any_zero_byte(word) || any_byte_is(word, 10) ||
         any_byte_is(word, 13) || any_byte_is(word, 26);
}

}  // namespace

size_t find_special_portable(const unsigned char* data, size_t size) {
  size_t i = 0;
  for (; i + 8 <= size; i += 8)
    if (word_has_special(load_word(data + i))) break;
  return i + find_special_bytewise(data + i, size - i);
}
