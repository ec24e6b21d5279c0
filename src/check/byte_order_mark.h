// UTF-8 byte-order marks at the start of the input files: an editor's mark that a
// run reads as three characters of the first line, and that a terminal never shows.
#pragma once

#include <string>
#include <string_view>

#include "run/fixed_names.h"

/// The bytes of a UTF-8 byte-order mark.
inline constexpr std::string_view byte_order_mark = "\xef\xbb\xbf";

/// Whether the file `name` begins with the bytes EF BB BF; false when it cannot be read.
bool starts_with_byte_order_mark(const std::string& name);

/// Which of the input files in the working directory begin with a byte-order mark.
struct input_marks {
  bool exclusions = false;  // "pelsor.zuk"
  bool config = false;      // "config.mb"
  bool requests = false;    // "molvek.out"
};

/// Looks at the start of each input file of the working directory, found by `names`.
input_marks find_byte_order_marks(const fixed_names& names);
