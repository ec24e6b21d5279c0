// Small text helpers shared by every part that looks inside lines: the case rule
// (only a to z change) and the search for a text anywhere in a line.
#pragma once

#include <string>
#include <string_view>

/// Converts exactly the letters a to z to A to Z, in place.
inline void upper_case(std::string& text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

/// Whether `needle` occurs anywhere in `line`.
inline bool contains(std::string_view line, std::string_view needle) {
  return line.find(needle) != std::string_view::npos;
}

/// Whether a line is an empty line: its first character is the line end.
inline bool is_empty_line(std::string_view line) {
  return !line.empty() && line[0] == '\n';
}
