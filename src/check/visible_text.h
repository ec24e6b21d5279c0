// Texts from the configuration shown so that every character can be seen: a line
// end, a tab, a blank at either end or another control character as an escape.
#pragma once

#include <string>
#include <string_view>

/// The text with "\n", "\r", "\t", "\0" and "\xNN" standing for control characters and
/// bytes above 126, and "\x20" for each blank at its start or end.
std::string visible(std::string_view text);

/// A directory identifier in single quotes, escaped like `visible`, e.g. 'A' or '\n'.
std::string visible_id(char id);

/// A file name in double quotes, as the report names every file.
std::string quoted(const std::string& name);
