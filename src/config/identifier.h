// How a directory identifier is looked up in a text: anywhere in it, case exact,
// and the character 0 counts as occurring in every text.
#pragma once

#include <string_view>

/// Whether the identifier `id` occurs in `text`.
inline bool occurs_in(std::string_view text, char id) {
  return id == '\0' || text.find(id) != std::string_view::npos;
}
