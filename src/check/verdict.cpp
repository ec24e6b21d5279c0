// The notes follow the loader's and the reply's own rules; the faults are the notes
// a sysop's gate wants to stop on; the stop is met by the run itself, rehearsed.
#include "verdict.h"

#include <linux/fs.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "base/line_text.h"
#include "base/run_failure.h"
#include "run/run_server.h"

namespace {

// --- notes: identifiers compared exactly, the line limits, requests upper-cased ---

bool ends_with_separator(std::string_view path) {
  path = without_line_end(path);
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

// The first record of each identifier so far, by the identifier's byte: a duplicate
// is found in one step however many records come before it.
using first_records = std::array<size_t, 256>;
constexpr size_t no_record = static_cast<size_t>(-1);

void note_identifier(const directory_table& table, const exclusion_list& exclusions, size_t index,
                     first_records& first, std::vector<note>& notes) {
  char id = table.records[index].id;
  if (id == '\0') {
    notes.push_back({index, note_kind::zero_identifier, 0});
    return;
  }
  if (is_excluded(exclusions, id)) notes.push_back({index, note_kind::excluded, 0});
  if (id == '\n') notes.push_back({index, note_kind::line_end_identifier, 0});
  if (id >= 'a' && id <= 'z') notes.push_back({index, note_kind::lower_case_identifier, 0});
  size_t& earliest = first[static_cast<unsigned char>(id)];
  if (earliest == no_record)
    earliest = index;
  else
    notes.push_back({index, note_kind::duplicate_identifier, earliest});
}

// A line too many or too few between records moves every later line up or down by
// one: a description line (or an empty line) is then read as a path, and a path
// line as a description.
bool looks_out_of_step(const directory_record& record) {
  bool path_ended = !record.path.empty() && record.path.back() == '\n';
  if (path_ended && without_line_end(record.path).empty()) return true;
  return !ends_with_separator(record.path) && ends_with_separator(record.description);
}

void note_lines(const directory_record& record, size_t index, std::vector<note>& notes) {
  bool path_ended = !record.path.empty() && record.path.back() == '\n';
  if (!path_ended) notes.push_back({index, note_kind::path_cut, 0});
  if (!ends_with_separator(record.path))
    notes.push_back({index, note_kind::no_trailing_separator, 0});
  if (looks_out_of_step(record)) notes.push_back({index, note_kind::out_of_step, 0});
  if (record.description.empty() || record.description.back() != '\n') {
    bool cut = record.description.size() >= description_line_limit - 1;
    notes.push_back({index, cut ? note_kind::description_cut : note_kind::description_unended, 0});
  }
}

// --- faults: what the run shrugs off but the BBS users can never use as meant ---

std::optional<fault_kind> fault_of(note_kind kind) {
  switch (kind) {
    case note_kind::zero_identifier:
    case note_kind::lower_case_identifier:
      return fault_kind::never_requested;
    case note_kind::line_end_identifier:
    case note_kind::path_cut:
    case note_kind::description_cut:
    case note_kind::out_of_step:
      return fault_kind::out_of_step;
    case note_kind::excluded:              // the sysop's own choice
    case note_kind::duplicate_identifier:  // both are listed together, maybe meant
    case note_kind::no_trailing_separator:
    case note_kind::description_unended:
      break;
  }
  return std::nullopt;
}

bool leads_to_directory(const std::string& entry) {
  struct stat st;
  return ::stat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void add_menu_fault(const inspection& found, size_t index, std::vector<fault>& faults) {
  const directory_record& record = found.config.table.records[index];
  const record_check& check = check_of(found, index);
  if (is_excluded(found.exclusions.list, record.id) || check.start == search_start::found) return;
  fault menu{fault_kind::menu_unreadable, index, false};
  if (check.start == search_start::not_found) {
    menu.kind = fault_kind::menu_not_found;
    menu.drive_entry_broken = check.target.drive.rule == drive_rule::mapped &&
                              !leads_to_directory(check.target.drive.entry);
  }
  faults.push_back(menu);
}

// One fault per kind and record, however many notes give it; the record's faults are
// those from `first` on, a few at most.
bool already_found(const std::vector<fault>& faults, size_t first, fault_kind kind) {
  for (size_t i = first; i < faults.size(); ++i)
    if (faults[i].kind == kind) return true;
  return false;
}

// --- the stop: the run's own sequence, rehearsed, meets it in the run's own order ---

// The one place where the checker runs the service: with nothing written or deleted.
std::optional<run_stop> rehearse_run(const std::vector<std::string>& words) {
  try {
    serve(words, run_mode::rehearse);
  } catch (const run_failure& failure) {
    return stop_of(failure);
  }
  return std::nullopt;
}

bool forbids_delete(std::optional<unsigned> attributes) {
  return attributes && (*attributes & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

}  // namespace

std::vector<note> find_notes(const directory_table& table, const exclusion_list& exclusions) {
  std::vector<note> notes;
  first_records first;
  first.fill(no_record);
  for (size_t i = 0; i < table.records.size(); ++i) {
    note_identifier(table, exclusions, i, first, notes);
    note_lines(table.records[i], i, notes);
  }
  return notes;
}

bool is_file_fault(fault_kind kind) {
  return kind == fault_kind::empty_table || kind == fault_kind::requests_marked ||
         kind == fault_kind::requests_unread || kind == fault_kind::no_lease;
}

std::vector<fault> find_faults(const inspection& found, const std::vector<note>& notes) {
  std::vector<fault> faults;
  if (!found.config.stop && found.config.table.records.empty())
    faults.push_back({fault_kind::empty_table, 0, false});
  size_t next_note = 0;
  for (size_t i = 0; i < found.record_search.size(); ++i) {
    size_t first_of_record = faults.size();
    add_menu_fault(found, i, faults);
    for (; next_note < notes.size() && notes[next_note].record == i; ++next_note) {
      std::optional<fault_kind> kind = fault_of(notes[next_note].kind);
      if (kind && !already_found(faults, first_of_record, *kind))
        faults.push_back({*kind, i, false});
    }
  }
  if (found.marks.requests) faults.push_back({fault_kind::requests_marked, 0, false});
  if (found.requests.unread) faults.push_back({fault_kind::requests_unread, 0, false});
  if (found.requests.lease == lease_state::unavailable)
    faults.push_back({fault_kind::no_lease, 0, false});
  return faults;
}

bool attributes_forbid_delete(const delete_attributes& attributes) {
  return forbids_delete(attributes.directory) || forbids_delete(attributes.requests);
}

verdict judge(const inspection& found, const std::vector<std::string>& words) {
  verdict judged;
  judged.notes = find_notes(found.config.table, found.exclusions.list);
  judged.faults = find_faults(found, judged.notes);
  // A run loads the zone before anything else, and stops where it is not loaded.
  judged.zone_stops =
      found.zone.source == zone_source::not_loaded || found.zone.source == zone_source::malformed;
  if (!judged.zone_stops) judged.stop = rehearse_run(words);
  // The rehearsal judges the delete, its last step, by the permissions alone: the
  // kernel refuses it to everyone, root too, under these attributes.
  if (!judged.zone_stops && !judged.stop && attributes_forbid_delete(found.requests.attributes))
    judged.stop = run_stop{failure_cause::delete_failed, request_file_name, EPERM};
  return judged;
}

int run_status(const verdict& judged) {
  return judged.zone_stops || judged.stop ? 1 : 0;
}

int check_status(int run_status, bool strict, const std::vector<fault>& faults) {
  return strict && !faults.empty() ? 1 : run_status;
}
