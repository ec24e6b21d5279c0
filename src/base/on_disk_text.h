// Fixed texts in the form they take in a reply file, each line feed already CR LF,
// made at compile time so that writing one is a plain copy.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

/// A string literal as a template argument.
template <size_t size>
struct text_literal {
  char chars[size];
  consteval text_literal(const char (&text)[size]) {
    for (size_t i = 0; i < size; ++i) chars[i] = text[i];
  }
  constexpr std::string_view view() const { return {chars, size - 1}; }
};

/// The bytes of `text` on disk.
template <text_literal text>
struct on_disk_form {
  static constexpr size_t size = [] {
    size_t n = 0;
    for (char c : text.view()) n += c == '\n' ? 2 : 1;
    return n;
  }();
  static constexpr std::array<char, size> bytes = [] {
    std::array<char, size> out{};
    size_t n = 0;
    for (char c : text.view()) {
      if (c == '\n') out[n++] = '\r';
      out[n++] = c;
    }
    return out;
  }();
};

/// A fixed text in its on-disk form, for write_raw.
template <text_literal text>
inline constexpr std::string_view on_disk{on_disk_form<text>::bytes.data(),
                                          on_disk_form<text>::size};
