// The notes follow the loader's and the reply's own rules: identifiers compared
// exactly, the line limits of path and description, requests upper-cased.
#include "record_notes.h"

#include <string_view>

#include "inspection.h"

namespace {

bool ends_with_separator(std::string_view path) {
  path = without_line_end(path);
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

void note_identifier(const directory_table& table, const exclusion_list& exclusions, size_t index,
                     std::vector<record_note>& notes) {
  char id = table.records[index].id;
  if (id == '\0') {
    notes.push_back({index, record_issue::zero_identifier, 0});
    return;
  }
  if (is_excluded(exclusions, id)) notes.push_back({index, record_issue::excluded, 0});
  if (id == '\n') notes.push_back({index, record_issue::line_end_identifier, 0});
  if (id >= 'a' && id <= 'z') notes.push_back({index, record_issue::lower_case_identifier, 0});
  for (size_t earlier = 0; earlier < index; ++earlier) {
    if (table.records[earlier].id == id) {
      notes.push_back({index, record_issue::duplicate_identifier, earlier});
      break;
    }
  }
}

// A line too many or too few between records moves every later line up or down by
// one: a description line (or an empty line) is then read as a path, and a path
// line as a description.
bool looks_out_of_step(const directory_record& record) {
  bool path_ended = !record.path.empty() && record.path.back() == '\n';
  if (path_ended && without_line_end(record.path).empty()) return true;
  return !ends_with_separator(record.path) && ends_with_separator(record.description);
}

void note_lines(const directory_record& record, size_t index, std::vector<record_note>& notes) {
  bool path_ended = !record.path.empty() && record.path.back() == '\n';
  if (!path_ended) notes.push_back({index, record_issue::path_cut, 0});
  if (!ends_with_separator(record.path))
    notes.push_back({index, record_issue::no_trailing_separator, 0});
  if (looks_out_of_step(record)) notes.push_back({index, record_issue::out_of_step, 0});
  if (record.description.empty() || record.description.back() != '\n') {
    bool cut = record.description.size() >= description_line_limit - 1;
    notes.push_back(
        {index, cut ? record_issue::description_cut : record_issue::description_unended, 0});
  }
}

}  // namespace

std::vector<record_note> find_record_notes(const directory_table& table,
                                           const exclusion_list& exclusions) {
  std::vector<record_note> notes;
  for (size_t i = 0; i < table.records.size(); ++i) {
    note_identifier(table, exclusions, i, notes);
    note_lines(table.records[i], i, notes);
  }
  return notes;
}
