// The plain-text report of molvek-check: the inputs a run would read, its stop,
// notes and faults, each explained in one wording, and the exit status a run would give.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "inspection.h"
#include "verdict.h"

/// The text with "\n", "\r", "\t", "\0" and "\xNN" standing for control characters and
/// bytes above 126, and "\x20" for each blank at its start or end.
std::string visible(std::string_view text);

/// A directory identifier in single quotes, escaped like `visible`, e.g. 'A' or '\n'.
std::string visible_id(char id);

/// Writes the whole report of the working directory that `found` inspected.
void write_report(std::ostream& out, const inspection& found, const verdict& judged);
