// What is wrong, judged from an inspection: a stop ends a run with status 1, a note
// is something a run goes past, and --strict makes some notes faults.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "config/directory_table.h"
#include "config/exclusion_list.h"
#include "inspection.h"

/// Why a record cannot be shown or requested as configured.
enum class note_kind {
  excluded,               // its identifier is in the exclusion list
  zero_identifier,        // identifier 0: occurs in every text, never shown
  line_end_identifier,    // an empty identifier line: cannot be asked for by name
  lower_case_identifier,  // requests are upper-cased, so it is never listed
  duplicate_identifier,   // shares its identifier with an earlier record
  no_trailing_separator,  // lists names beginning with the last component instead
  path_cut,               // a path line too long for path_line_limit: the rest became the description
  description_cut,        // a description line too long for description_line_limit
  description_unended,    // the file ends on the description line
  out_of_step,            // an empty path line, or a path-like description under a path that is not
};

/// A note on one record of the table.
struct note {
  size_t record = 0;  // index in the table
  note_kind kind = note_kind::excluded;
  size_t earlier = 0;  // for duplicate_identifier: index of the first such record
};

/// What a fault is about, for one record or for a whole file.
enum class fault_kind {
  empty_table,      // no records: a run stops at the first message that comes
  menu_not_found,   // shown in the menu, but its listing says "Directory not found!"
  menu_unreadable,  // shown in the menu, but its directory cannot be read
  never_requested,  // a note says it can never be shown or requested
  out_of_step,      // a note says its lines were read out of step
  requests_marked,  // "molvek.out" begins with a byte-order mark
  requests_unread,  // "molvek.out" holds text after a control-Z: deleted unanswered
  no_lease,         // a run cannot take its read lease on "molvek.out" here
};

/// One fault; `record` is an index in the table, unused for the faults of a whole file.
struct fault {
  fault_kind kind = fault_kind::menu_not_found;
  size_t record = 0;
  bool drive_entry_broken = false;  // menu_not_found: the drive's entry leads to no directory
};

/// Whether a fault is about a whole file rather than one record.
bool is_file_fault(fault_kind kind);

/// Everything judged, in the order the report tells it.
struct verdict {
  std::vector<note> notes;    // every note on every record, in table order
  std::vector<fault> faults;  // an empty table, record by record, the request file last
  bool zone_stops = false;    // a zone file exists that a run cannot load: it stops first
  std::optional<run_stop> stop;  // otherwise the first stop of the rehearsed run, if any
};

/// Every note on every record, in table order.
std::vector<note> find_notes(const directory_table& table, const exclusion_list& exclusions);

/// Every fault: an empty table, then record by record in table order, the request
/// file last.
std::vector<fault> find_faults(const inspection& found, const std::vector<note>& notes);

/// Whether `attributes` forbid the request file's delete whatever the permissions, as an
/// append-only or immutable file or working directory does.
bool attributes_forbid_delete(const delete_attributes& attributes);

/// Judges the working directory that `found` inspected, for a run given `words`; its
/// stop is met by rehearsing the run itself, so that the verdict and a run agree.
verdict judge(const inspection& found, const std::vector<std::string>& words);

/// The exit status a run would give now: 1 when it stops, else 0.
int run_status(const verdict& judged);

/// The exit status of molvek-check: the run's status, or with --strict 1 when there is
/// any fault as well.
int check_status(int run_status, bool strict, const std::vector<fault>& faults);
