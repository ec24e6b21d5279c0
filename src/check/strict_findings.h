// The faults a run goes past without stopping, for which molvek-check --strict exits
// 1: menu directories that list as not found, records never requested, shifted lines.
#pragma once

#include <cstddef>
#include <vector>

#include "byte_order_mark.h"
#include "inspection.h"
#include "record_notes.h"

/// What is wrong, for one record or for the request file.
enum class strict_fault {
  empty_table,       // no records: a run stops at the first message that comes
  menu_not_found,    // shown in the menu, but its listing says "Directory not found!"
  menu_unreadable,   // shown in the menu, but its directory cannot be read
  never_requested,   // a note says it can never be shown or requested
  out_of_step,       // a note says its lines were read out of step
  requests_marked,   // "molvek.out" begins with a byte-order mark
  no_lease,          // a run cannot take its read lease on "molvek.out" here
};

/// One fault; `record` is an index in the table, unused for empty_table and
/// requests_marked.
struct strict_finding {
  strict_fault fault = strict_fault::menu_not_found;
  size_t record = 0;
  bool drive_entry_broken = false;  // menu_not_found: the drive's entry leads to no directory
};

/// Every fault: an empty table, then record by record in table order, the request
/// file last.
std::vector<strict_finding> find_strict_faults(const inspection& found,
                                               const std::vector<record_note>& notes,
                                               const input_marks& marks);

/// The exit status of molvek-check: the run's predicted status, or with --strict 1
/// when there is any fault as well.
int check_status(int run_status, bool strict, const std::vector<strict_finding>& faults);
