// The report is meant to be read by a sysop at a terminal: one section per input,
// identifiers and paths shown so that nothing invisible hides, one line per fault.
#include "report.h"

#include "failure_text.h"
#include "run/run_server.h"
#include "visible_text.h"

namespace {

using row = std::vector<std::string>;

// Writes rows as columns separated by two blanks; the last column is not padded.
void write_columns(std::ostream& out, const std::vector<row>& rows) {
  std::vector<size_t> width;
  for (const row& r : rows)
    for (size_t i = 0; i < r.size(); ++i) {
      if (width.size() <= i) width.push_back(0);
      if (r[i].size() > width[i]) width[i] = r[i].size();
    }
  for (const row& r : rows) {
    std::string line = " ";
    for (size_t i = 0; i < r.size(); ++i) {
      line += ' ';
      line += r[i];
      if (i + 1 < r.size()) line.append(width[i] - r[i].size() + 1, ' ');
    }
    out << line << '\n';
  }
}

// Said under a file's line of the report when the file begins with a byte-order mark.
void write_mark(std::ostream& out, bool marked, const char* effect) {
  if (marked)
    out << "  it begins with " << visible(byte_order_mark) << ", a UTF-8 byte-order mark: "
        << effect << '\n';
}

// The entry found for one fixed name.
row name_row(const char* fixed, const std::string& entry, bool found, const char* missing) {
  return {quoted(fixed), found ? entry : missing};
}

void write_names(std::ostream& out, const inspection& found) {
  out << "Files, found without regard to case as DOS finds them:\n";
  const fixed_names& n = found.names;
  write_columns(out, {name_row(exclusion_file_name, n.exclusions, n.exclusions_found, "none"),
                      name_row(config_file_name, n.config, n.config_found, "none"),
                      name_row(request_file_name, n.requests, n.requests_found, "none"),
                      name_row(reply_file_name, n.replies, n.replies_found,
                               "none: a run creates \"molvek.in\"")});
  if (found.names_failure) out << "  " << failure_text(*found.names_failure) << '\n';
}

void write_zone(std::ostream& out, const zone_state& zone) {
  out << "Time zone of the listed dates: " << zone_text(zone) << '\n';
}

void write_exclusions(std::ostream& out, const exclusion_check& check, bool marked) {
  out << "Exclusion list: ";
  if (check.failure) {
    out << failure_text(*check.failure) << '\n';
    return;
  }
  std::string text = check.list.text.empty() ? "empty" : quoted(visible(check.list.text));
  switch (check.source) {
    case exclusion_source::words:
      out << text << ", from the command-line words\n";
      break;
    case exclusion_source::file:
      out << text << ", from " << quoted(exclusion_file_name) << '\n';
      write_mark(out, marked,
                 "a run reads it as three characters before the first line's text; they stand "
                 "before any \"-\" or \"/\", so they never become exclusions");
      break;
    case exclusion_source::none:
      out << "empty: no command-line words and no " << quoted(exclusion_file_name) << '\n';
      break;
  }
}

std::string linux_directory(const record_check& check) {
  std::string directory = check.resolved.empty() ? check.target.directory : check.resolved;
  if (check.target.pattern != "*") directory += " (names " + visible(check.target.pattern) + ")";
  return directory;
}

std::string drive_text(const dos_drive& drive) {
  switch (drive.rule) {
    case drive_rule::none:
      return "-";
    case drive_rule::dropped:
      return "dropped";
    case drive_rule::mapped:
      return quoted(drive.entry);
  }
  return {};
}

std::string listed_files(const record_check& check) {
  switch (check.start) {
    case search_start::found:
      return std::to_string(check.listed_files);
    case search_start::not_found:
      return "not found";
    case search_start::failed:
      if (check.search_failed) return with_reason("cannot be searched now", check.error);
      return with_reason("cannot be read", check.error);
  }
  return {};
}

void write_table_state(std::ostream& out, const config_check& config) {
  switch (config.state) {
    case config_state::cannot_open:
      out << open_failure(config.error) << '\n';
      return;
    case config_state::not_regular_file:
      out << "found, but not a regular file (a FIFO, device, directory or socket)\n";
      return;
    case config_state::read_failed:
      out << with_reason("found, but cannot be read", config.error) << '\n';
      return;
    case config_state::incomplete_record:
      out << "found, but its last directory record lacks its path or description line\n";
      return;
    case config_state::loaded:
      break;
  }
  size_t n = config.table.records.size();
  out << "found, " << n << (n == 1 ? " directory record\n" : " directory records\n");
  if (n == 0)
    out << "  no records after the first line containing \"*** EOF\", or no such line:"
           " a run stops with status 1 at the first message\n";
}

// A record as the notes name it: number, identifier and the line it begins on.
std::string record_label(const inspection& found, size_t index) {
  const directory_record& record = found.config.table.records[index];
  return std::to_string(index + 1) + ' ' + visible_id(record.id) + " (line " +
         std::to_string(record.line) + ")";
}

void write_table(std::ostream& out, const inspection& found, bool marked) {
  const config_check& config = found.config;
  out << quoted(config_file_name) << ": ";
  write_table_state(out, config);
  write_mark(out, marked, "it stands in the BBS's part of the file, which a run passes over");
  size_t n = config.table.records.size();
  if (config.state != config_state::loaded || n == 0) return;
  std::vector<row> rows{{"#", "id", "path", "drive", "Linux directory", "files", "description"}};
  for (size_t i = 0; i < n; ++i) {
    const directory_record& record = config.table.records[i];
    const record_check& check = found.records[i];
    rows.push_back({std::to_string(i + 1), visible_id(record.id),
                    visible(without_line_end(record.path)), drive_text(check.target.drive),
                    linux_directory(check), listed_files(check),
                    visible(without_line_end(record.description))});
  }
  write_columns(out, rows);
}

std::string name_prefix_text(const record_check& check) {
  std::string prefix = check.target.pattern.substr(0, check.target.pattern.size() - 1);
  std::string where =
      check.target.directory == "." ? "the working directory" : check.target.directory;
  if (prefix.empty()) return "every file of " + where;
  return "the names beginning with " + quoted(visible(prefix)) + " in " + where;
}

// The sentence explaining one note, without the record it is about.
std::string explain_note(const record_note& note, const inspection& found) {
  switch (note.issue) {
    case record_issue::excluded:
      return "excluded by the exclusion list: never in the menu, never listed";
    case record_issue::zero_identifier:
      return "its identifier is the character 0, which counts as excluded everywhere: never shown";
    case record_issue::line_end_identifier:
      return "its identifier line is empty, so its identifier is the line end: it breaks its menu "
             "line, cannot be asked for by name, and is listed with every request of four or fewer "
             "characters";
    case record_issue::lower_case_identifier:
      return "lower-case identifier: shown in the menu but never listed, since requests are "
             "upper-cased";
    case record_issue::duplicate_identifier:
      return "duplicate identifier, as record " + std::to_string(note.earlier + 1) +
             ": a request for it lists both, neither can be asked for alone";
    case record_issue::no_trailing_separator:
      return "its path does not end with a separator: a listing shows " +
             name_prefix_text(found.records[note.record]) + ", not a directory's contents";
    case record_issue::path_cut:
      return "its path line is longer than 58 characters: the path is cut after 59, the rest of "
             "the line became its description, and the line after was read as an identifier line";
    case record_issue::description_cut:
      return "its description line is longer than 78 characters: cut after 79, the rest was read "
             "as an identifier line, and its menu line runs into the next";
    case record_issue::description_unended:
      return "its description is the file's last line and has no line end: its menu line runs "
             "into the next";
    case record_issue::out_of_step:
      return "its lines look out of step (an empty path line, or a description ending with a "
             "separator under a path that does not): a line too many or too few above it, such "
             "as an empty line between records, shifts every record after it";
  }
  return {};
}

void write_notes(std::ostream& out, const inspection& found,
                 const std::vector<record_note>& notes) {
  out << "Records that cannot be shown or requested as configured:";
  if (notes.empty()) out << " none";
  out << '\n';
  for (const record_note& note : notes)
    out << "  " << record_label(found, note.record) << ": " << explain_note(note, found) << '\n';
}

// Names that a DOS BBS under an emulator sees otherwise than a listing shows them.
void write_dos_name_notes(std::ostream& out, const inspection& found) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < found.records.size(); ++i) {
    const record_check& check = found.records[i];
    if (check.long_names > 0)
      lines.push_back(record_label(found, i) + ": " + std::to_string(check.long_names) +
                      (check.long_names == 1 ? " listed name is not a DOS 8.3 name"
                                             : " listed names are not DOS 8.3 names") +
                      ", such as " + quoted(visible(check.first_long_name)) +
                      ": a DOS program under an emulator cannot open them by the names listed");
    if (!check.short_name_part.empty())
      lines.push_back(record_label(found, i) + ": its path holds " +
                      quoted(visible(check.short_name_part)) +
                      ", which looks like a DOS short name and matches no entry: configure the "
                      "directory's long name");
  }
  out << "Names a DOS BBS sees otherwise:";
  if (lines.empty()) out << " none";
  out << '\n';
  for (const std::string& line : lines) out << "  " << line << '\n';
}

std::string lease_text(const request_check& requests) {
  if (requests.being_written)
    return quoted(request_file_name) + " is open for writing by another process right now: a run "
           "would keep it and stop";
  if (!requests.lease) return {};
  if (*requests.lease == lease_state::held)
    return "a run can tell that nobody writes to " + quoted(request_file_name) +
           " as it deletes it (a read lease)";
  return with_reason("a run cannot take a read lease on " + quoted(request_file_name) +
                         " here, so it cannot tell whether the BBS still writes to it as it "
                         "deletes it; run as the file's owner, or with CAP_LEASE",
                     requests.lease_error);
}

std::string reply_text(const reply_check& reply) {
  if (reply.failure) return failure_text(*reply.failure);
  std::string text = quoted(reply_file_name) + ": ";
  if (!reply.exists) return text + "can be created";
  if (!reply.pending_replies || *reply.pending_replies == 0) return text + "can be truncated";
  size_t n = *reply.pending_replies;
  return text + "holds " + std::to_string(n) + (n == 1 ? " reply" : " replies") +
         "; a run replaces them";
}

void write_exchange(std::ostream& out, const inspection& found, bool marked) {
  const request_check& requests = found.requests;
  if (!requests.opened) {
    out << (requests.failure ? failure_text(*requests.failure) : quoted(request_file_name));
  } else {
    out << quoted(request_file_name) << ": " << requests.messages
        << (requests.messages == 1 ? " message, " : " messages, ") << requests.listing_requests
        << " asking for listings";
    if (requests.failure) out << "; then " << failure_text(*requests.failure);
  }
  out << '\n';
  write_mark(out, marked,
             "a run reads it as three characters before the first header line, which is then "
             "not recognized, so the first reply's header lacks the line that answers it");
  if (requests.last_unended)
    out << "  note: its last message has no end-of-message line: the BBS may still be writing "
           "it\n";
  if (std::string lease = lease_text(requests); !lease.empty()) out << "  " << lease << '\n';
  if (requests.opened && found.reply.pending_replies && *found.reply.pending_replies > 0)
    out << "  note: " << quoted(reply_file_name)
        << " holds replies while requests are pending: either an earlier run stopped early "
           "(harmless: these requests are answered again), or the BBS wrote new requests "
           "before taking up the replies, which the next run replaces (they are lost)\n";
  out << reply_text(found.reply) << '\n';
}

std::string fault_text(const strict_finding& finding, const inspection& found) {
  switch (finding.fault) {
    case strict_fault::empty_table:
      return "its directory table is empty: a run stops with status 1 at the first message";
    case strict_fault::menu_not_found: {
      std::string text = "in the menu, but a listing says \"Directory not found!\"";
      if (finding.drive_entry_broken)
        text += ": the drive's entry " + quoted(found.records[finding.record].target.drive.entry) +
                " leads to no directory";
      return text;
    }
    case strict_fault::menu_unreadable:
      return "in the menu, but its directory cannot be read: a listing shows no files";
    case strict_fault::never_requested:
      return "can never be listed as configured (see its notes)";
    case strict_fault::out_of_step:
      return "its lines are out of step with the records (see its notes)";
    case strict_fault::requests_marked:
      return "begins with a byte-order mark (see above)";
    case strict_fault::no_lease:
      return "a run cannot take a read lease on it here (see above)";
  }
  return {};
}

// The record a fault is about, or the file for the faults of a whole file.
std::string fault_place(const strict_finding& finding, const inspection& found) {
  if (finding.fault == strict_fault::empty_table) return quoted(config_file_name);
  if (finding.fault == strict_fault::requests_marked || finding.fault == strict_fault::no_lease)
    return quoted(request_file_name);
  return record_label(found, finding.record);
}

void write_faults(std::ostream& out, const inspection& found,
                  const std::vector<strict_finding>& faults) {
  out << "Faults a run goes past, for which molvek-check --strict exits 1:";
  if (faults.empty()) out << " none";
  out << '\n';
  for (const strict_finding& finding : faults)
    out << "  " << fault_place(finding, found) << ": " << fault_text(finding, found) << '\n';
}

}  // namespace

std::string zone_text(const zone_state& zone) {
  switch (zone.source) {
    case zone_source::zone_file:
      return quoted(zone.file) + ", loaded";
    case zone_source::rule:
      return "the rule in TZ";
    case zone_source::utc:
      return "UTC: no zone is set up";
    case zone_source::missing:
      return "UTC, since TZ names no zone file and is no rule (" + quoted(zone.file) +
             " is not there): a typing error?";
    case zone_source::not_loaded:
      return failure_text({failure_cause::zone_not_loaded, zone.file, zone.error});
    case zone_source::malformed:
      return quoted(zone.file) + " is not a zone file: the dates would be UTC";
  }
  return {};
}

void write_report(std::ostream& out, const report_facts& facts) {
  const inspection& found = facts.found;
  out << "Working directory: " << found.working_directory << "\n\n";
  write_names(out, found);
  out << '\n';
  write_zone(out, found.zone);
  out << '\n';
  write_exclusions(out, found.exclusions, facts.marks.exclusions);
  out << '\n';
  write_table(out, found, facts.marks.config);
  if (found.config.state == config_state::loaded) {
    out << '\n';
    write_notes(out, found, facts.notes);
    write_dos_name_notes(out, found);
  }
  out << '\n';
  write_exchange(out, found, facts.marks.requests);
  out << '\n';
  write_faults(out, found, facts.faults);
  out << "\nA run now would exit with status " << facts.outcome.status << ": "
      << facts.outcome.cause << ".\n";
}
