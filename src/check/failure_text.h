// How the report words a failure: what went wrong, then the system's reason in
// parentheses, and a missing file said plainly as "not found".
#pragma once

#include <string>

#include "inspection.h"
#include "visible_text.h"

/// `what`, followed by the text of `error` in parentheses unless it is 0.
std::string with_reason(const std::string& what, int error);

/// "not found" when `error` says the file is missing, else "cannot be opened (...)".
std::string open_failure(int error);

/// What stopped, or would stop, a run, as one clause.
std::string failure_text(const noted_failure& failure);
