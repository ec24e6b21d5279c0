// The end-of-message rule, the one text rule that needs a loop: "/EX" or "/ex"
// anywhere in a line, exact in case.
#include "line_text.h"

bool is_end_of_message(std::string_view line) {
  // Searched from the X, which plain text and a line of slashes alike rarely hold, so
  // that no byte is looked at twice; the slash and the E before it decide.
  for (char x : {'X', 'x'}) {
    const char e = x == 'X' ? 'E' : 'e';
    for (size_t at = line.find(x, 2); at != std::string_view::npos; at = line.find(x, at + 1))
      if (line[at - 1] == e && line[at - 2] == '/') return true;
  }
  return false;
}
