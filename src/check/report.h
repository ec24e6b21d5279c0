// The plain-text report of molvek-check: the inputs a run would read, what is
// wrong with them, and the exit status a run would give now.
#pragma once

#include <ostream>
#include <vector>

#include "inspection.h"
#include "record_notes.h"
#include "verdict.h"

/// Writes the whole report.
void write_report(std::ostream& out, const inspection& found, const std::vector<record_note>& notes,
                  const verdict& outcome);

/// The sentence explaining one note, without the record it is about.
std::string explain_note(const record_note& note, const inspection& found);
