// Text from one character set into another by iconv(3), a piece at a time: a character
// the target lacks, or a byte that is no character of the source, becomes '?'.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// Whether iconv converts from `from` to `to` (iconv names) here.
bool can_convert(std::string_view from, std::string_view to);

/// Appends `text`, converted from `from` to `to` (iconv names, both with ASCII as their
/// first 128 characters), to `out`: at most `limit` bytes, never part of a character.
/// Each character that `to` lacks, and each byte that is no character of `from`, is
/// written '?'. Holds at most a few KB beside `out`. False, with nothing appended, when
/// iconv cannot convert between the two.
bool convert_text(std::string_view text, std::string_view from, std::string_view to,
                  std::string& out, size_t limit = std::string::npos);
