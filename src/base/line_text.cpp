// The end-of-message rule, the one text rule that needs a loop: "/EX" or "/ex"
// anywhere in a line, exact in case, found with one search for the slashes.
#include "line_text.h"

bool is_end_of_message(std::string_view line) {
  // "/EX" or "/ex" anywhere: one search for the slashes serves both markers.
  for (size_t at = line.find('/'); at != std::string_view::npos && at + 2 < line.size();
       at = line.find('/', at + 1)) {
    std::string_view after = line.substr(at + 1, 2);
    if (after == "EX" || after == "ex") return true;
  }
  return false;
}
