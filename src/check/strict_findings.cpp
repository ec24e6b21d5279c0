// A sysop's gate wants to stop on what the run itself shrugs off: a record the BBS
// users can never use, or one whose lines the loader read out of step.
#include "strict_findings.h"

#include <sys/stat.h>

#include <optional>

namespace {

// Sorts a note's issue into the fault it counts as, or nullopt for one that strict mode lets pass.
// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a new issue is added.
std::optional<strict_fault> fault_of(record_issue issue) {
  switch (issue) {
    case record_issue::zero_identifier:
    case record_issue::lower_case_identifier:
      return strict_fault::never_requested;
    case record_issue::line_end_identifier:
    case record_issue::path_cut:
    case record_issue::description_cut:
    case record_issue::out_of_step:
      return strict_fault::out_of_step;
    case record_issue::excluded:              // the sysop's own choice
    case record_issue::duplicate_identifier:  // both are listed together, maybe meant
    case record_issue::no_trailing_separator:
    case record_issue::description_unended:
      break;
  }
  return std::nullopt;
}

// stat follows symbolic links, so a link to a directory counts; any failure of the call, such as a
// missing path or a refused parent, gives false.
bool leads_to_directory(const std::string& entry) {
  struct stat st;
  return ::stat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void add_menu_fault(const inspection& found, size_t index, std::vector<strict_finding>& faults) {
  const directory_record& record = found.config.table.records[index];
  const record_check& check = found.records[index];
  if (is_excluded(found.exclusions.list, record.id) || check.start == search_start::found) return;
  // Any start other than found or not_found keeps this first value.
  strict_finding finding{strict_fault::menu_unreadable, index, false};
  if (check.start == search_start::not_found) {
    finding.fault = strict_fault::menu_not_found;
    // The entry is looked up on disk only for a mapped drive, since && stops at the first false.
    finding.drive_entry_broken = check.target.drive.rule == drive_rule::mapped &&
                                 !leads_to_directory(check.target.drive.entry);
  }
  faults.push_back(finding);
}

// One finding per kind and record, however many notes give it.
bool already_found(const std::vector<strict_finding>& faults, strict_fault fault, size_t record) {
  for (const strict_finding& f : faults)
    if (f.fault == fault && f.record == record) return true;
  return false;
}

}  // namespace

std::vector<strict_finding> find_strict_faults(const inspection& found,
                                               const std::vector<record_note>& notes,
                                               const input_marks& marks) {
  std::vector<strict_finding> faults;
  if (found.config.state == config_state::loaded && found.config.table.records.empty())
    faults.push_back({strict_fault::empty_table, 0, false});
  size_t next_note = 0;
  for (size_t i = 0; i < found.records.size(); ++i) {
    add_menu_fault(found, i, faults);
    // One cursor walks the notes alongside the records, so notes must come in ascending record
    // order: one with a smaller index than i would hold the cursor and drop all after it.
    for (; next_note < notes.size() && notes[next_note].record == i; ++next_note) {
      std::optional<strict_fault> fault = fault_of(notes[next_note].issue);
      // A record noted as both path_cut and out_of_step gets one out_of_step finding, as both
      // issues map to it.
      if (fault && !already_found(faults, *fault, i)) faults.push_back({*fault, i, false});
    }
  }
  // The 0 here is a filler, not the first record.
  if (marks.requests) faults.push_back({strict_fault::requests_marked, 0, false});
  if (found.requests.lease == lease_state::unavailable)
    faults.push_back({strict_fault::no_lease, 0, false});
  return faults;
}

// With run_status 0 and one fault, strict gives 1 and non-strict 0.
int check_status(int run_status, bool strict, const std::vector<strict_finding>& faults) {
  return strict && !faults.empty() ? 1 : run_status;
}
