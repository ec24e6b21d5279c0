// Skipping lines of a text file until one passes a test: the lines that need no
// translation are tested where they lie in the read buffer, never copied out.
#pragma once

#include <string>
#include <string_view>

#include "text_file.h"

/// A test on the characters of a line before its line end.
using line_test = bool (*)(std::string_view line);

/// Reads lines as read_line does until one passes `stop`, which is left in `line`
/// just as read_line delivers it; false when the file ends first.
/// Throws run_failure on a read error.
bool skip_lines_until(text_reader& reader, size_t limit, std::string& line, line_test stop);
