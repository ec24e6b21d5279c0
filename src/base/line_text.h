// The rules for the text of a line, shared by every part that looks inside lines: the
// case rule (only a to z change), a text anywhere in a line, the marker, the line end,
// the end of a message.
#pragma once

#include <string>
#include <string_view>

/// The letters a to z as A to Z; every other character unchanged.
inline char upper_char(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

/// Whether two names are equal but for the case of the letters a to z (upper_char), as
/// DOS compares file names and FTN systems compare user names.
inline bool same_name_but_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper_char(a[i]) != upper_char(b[i])) return false;
  return true;
}

/// Converts exactly the letters a to z to A to Z, in place.
inline void upper_case(std::string& text) {
  for (char& c : text) c = upper_char(c);
}

/// Whether `needle` occurs anywhere in `line`.
inline bool contains(std::string_view line, std::string_view needle) {
  return line.find(needle) != std::string_view::npos;
}

/// Where the marker of a request or an exclusion stands: the first "-", or only when
/// there is none the first "/"; npos when there is neither.
inline size_t find_marker(std::string_view text) {
  size_t marker = text.find('-');
  return marker != std::string_view::npos ? marker : text.find('/');
}

/// A line without its line end, if it has one.
inline std::string_view without_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

/// Whether a line is an empty line: its first character is the line end.
inline bool is_empty_line(std::string_view line) {
  return !line.empty() && line[0] == '\n';
}

/// Whether a request line ends its message: "/EX" or "/ex" anywhere in it.
bool is_end_of_message(std::string_view line);
