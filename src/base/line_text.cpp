// The end-of-message rule, the one text rule that needs a loop: "/EX" or "/ex"
// anywhere in a line, exact in case.
#include "line_text.h"

#include "byte_words.h"

namespace {

// The offset of the first X or x from `from` on, or the line's size: one pass, eight
// bytes a step. A byte with bit 5 set is x exactly when it was X or x.
size_t find_x(std::string_view line, size_t from) {
  const char* data = line.data();
  size_t i = from;
  for (; i + 8 <= line.size(); i += 8)
    if (any_byte_is(load_word(data + i) | byte_ones * 0x20, 'x')) break;
  while (i < line.size() && (data[i] | 0x20) != 'x') ++i;
  return i;
}

}  // namespace

bool is_end_of_message(std::string_view line) {
  // Searched from the X, which plain text and a line of slashes alike rarely hold, so
  // that no byte is looked at twice; the slash and the E before it decide.
  for (size_t at = find_x(line, 2); at < line.size(); at = find_x(line, at + 1)) {
    const char e = line[at] == 'X' ? 'E' : 'e';
    if (line[at - 1] == e && line[at - 2] == '/') return true;
  }
  return false;
}
