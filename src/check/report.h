// The plain-text report of molvek-check: the inputs a run would read, what is
// wrong with them, and the exit status a run would give now.
#pragma once

#include <ostream>
#include <vector>

#include "byte_order_mark.h"
#include "inspection.h"
#include "record_notes.h"
#include "strict_findings.h"
#include "verdict.h"

/// What the report is written from, gathered before it is written.
struct report_facts {
  const inspection& found;
  const std::vector<record_note>& notes;
  const input_marks& marks;
  const std::vector<strict_finding>& faults;
  const verdict& outcome;
};

/// The time zone of the listed dates, as the report and the verdict tell it.
std::string zone_text(const zone_state& zone);

/// Writes the whole report.
void write_report(std::ostream& out, const report_facts& facts);
