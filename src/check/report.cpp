// The report is meant to be read by a sysop at a terminal: one section per input,
// identifiers and paths shown so that nothing invisible hides, one line per stop,
// note or fault, and every explanation worded in one place.
#include "report.h"

#include <linux/fs.h>

#include <vector>

#include "base/failure_words.h"
#include "config/directory_table.h"
#include "config/exclusion_list.h"
#include "run/run_server.h"

namespace {

// --- texts shown so that every character can be seen ---

// A sysop must be able to tell a line-end identifier, a stray tab or a trailing
// blank from nothing, so nothing invisible is printed as itself.
void append_visible(std::string& out, char c) {
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\0':
      out += "\\0";
      return;
    default:
      break;
  }
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 32 && u < 127) {
    out.push_back(c);
    return;
  }
  constexpr const char* hex = "0123456789abcdef";
  out += "\\x";
  out.push_back(hex[u >> 4]);
  out.push_back(hex[u & 15]);
}

// A file name in double quotes, as the report names every file.
std::string quoted(const std::string& name) {
  return "\"" + name + "\"";
}

// --- the explanations, each worded once (the stops' in base/failure_words) ---

// What failure_words gathered, as a string.
std::string words_text(const failure_words& words) {
  return std::string(words.text());
}

// Why a loaded directory table holds no record; `named` names the file, for where the
// report has not just named it.
std::string why_table_empty(bool named) {
  failure_words words;
  word_table_empty(words, named);
  return words_text(words);
}

// What an empty table does to a run: nothing until a message comes.
const char* const empty_table_effect = "a run stops with status 1 at the first message";

// `what`, then the system's reason in parentheses, unless there is none.
std::string with_reason(const std::string& what, int error) {
  failure_words words;
  words.append(what);
  word_reason(words, error);
  return words_text(words);
}

// A missing file said plainly as "not found".
std::string open_text(int error) {
  failure_words words;
  word_open(words, error);
  return words_text(words);
}

// What stops, or would stop, a run, as one clause.
std::string stop_text(const run_stop& stop) {
  failure_words words;
  word_failure(words, stop.cause, stop.file, stop.error);
  return words_text(words);
}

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
  if (found.names_stop) out << "  " << stop_text(*found.names_stop) << '\n';
}

// The time zone of the listed dates, as the report and its last line tell it.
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
      return stop_text({failure_cause::zone_not_loaded, zone.file, zone.error});
    case zone_source::malformed:
      return stop_text({failure_cause::zone_malformed, zone.file, 0});
  }
  return {};
}

void write_zone(std::ostream& out, const zone_state& zone) {
  out << "Time zone of the listed dates: " << zone_text(zone) << '\n';
}

void write_exclusions(std::ostream& out, const exclusion_check& check, bool marked) {
  out << "Exclusion list: ";
  if (check.stop) {
    out << stop_text(*check.stop) << '\n';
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
      if (check.search_stops) return with_reason(cannot_search, check.error);
      return with_reason("cannot be read", check.error);
  }
  return {};
}

// Whether "config.mb" was found and loaded, and how many records it holds.
void write_table_line(std::ostream& out, const config_check& config) {
  if (config.stop) {
    const run_stop& stop = *config.stop;
    switch (stop.cause) {
      case failure_cause::cannot_open:
        out << open_text(stop.error) << '\n';
        return;
      case failure_cause::not_regular_file:
        out << "found, but " << not_a_file << '\n';
        return;
      case failure_cause::incomplete_record:
        out << "found, but its last directory record " << lacks_a_line << '\n';
        return;
      default:
        out << with_reason("found, but cannot be read", stop.error) << '\n';
        return;
    }
  }
  size_t n = config.table.records.size();
  out << "found, " << n << (n == 1 ? " directory record\n" : " directory records\n");
  if (n == 0) out << "  " << why_table_empty(false) << ": " << empty_table_effect << '\n';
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
  write_table_line(out, config);
  write_mark(out, marked, "it stands in the BBS's part of the file, which a run passes over");
  size_t n = config.table.records.size();
  if (config.stop || n == 0) return;
  std::vector<row> rows{{"#", "id", "path", "drive", "Linux directory", "files", "description"}};
  for (size_t i = 0; i < n; ++i) {
    const directory_record& record = config.table.records[i];
    const record_check& check = check_of(found, i);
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

// A line that a read with `limit` cuts, as read_line counts limits: it keeps at most
// limit - 1 characters, so a line is whole only with its text of limit - 2 or fewer.
std::string too_long(size_t limit) {
  return "longer than " + std::to_string(limit - 2) + " characters";
}

// The sentence explaining one note, without the record it is about.
std::string note_text(const note& noted, const inspection& found) {
  switch (noted.kind) {
    case note_kind::excluded:
      return "excluded by the exclusion list: never in the menu, never listed";
    case note_kind::zero_identifier:
      return "its identifier is the character 0, which counts as excluded everywhere: never shown";
    case note_kind::line_end_identifier:
      return "its identifier line is empty, so its identifier is the line end: it breaks its menu "
             "line, cannot be asked for by name, and is listed with every request of four or fewer "
             "characters";
    case note_kind::lower_case_identifier:
      return "lower-case identifier: shown in the menu but never listed, since requests are "
             "upper-cased";
    case note_kind::duplicate_identifier:
      return "duplicate identifier, as record " + std::to_string(noted.earlier + 1) +
             ": a request for it lists both, neither can be asked for alone";
    case note_kind::no_trailing_separator:
      return "its path does not end with a separator: a listing shows " +
             name_prefix_text(check_of(found, noted.record)) + ", not a directory's contents";
    case note_kind::path_cut:
      return "its path line is " + too_long(path_line_limit) + ": the path is cut after " +
             std::to_string(path_line_limit - 1) +
             ", the rest of the line became its description, and the line after was read as an "
             "identifier line";
    case note_kind::description_cut:
      return "its description line is " + too_long(description_line_limit) + ": cut after " +
             std::to_string(description_line_limit - 1) +
             ", the rest was read as an identifier line, and its menu line runs into the next";
    case note_kind::description_unended:
      return "its description is the file's last line and has no line end: its menu line runs "
             "into the next";
    case note_kind::out_of_step:
      return "its lines look out of step (an empty path line, or a description ending with a "
             "separator under a path that does not): a line too many or too few above it, such "
             "as an empty line between records, shifts every record after it";
  }
  return {};
}

void write_notes(std::ostream& out, const inspection& found,
                 const std::vector<note>& notes) {
  out << "Records that cannot be shown or requested as configured:";
  if (notes.empty()) out << " none";
  out << '\n';
  for (const note& noted : notes)
    out << "  " << record_label(found, noted.record) << ": " << note_text(noted, found) << '\n';
}

// Names that a DOS BBS under an emulator sees otherwise than a listing shows them.
void write_dos_name_notes(std::ostream& out, const inspection& found) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < found.record_search.size(); ++i) {
    const record_check& check = check_of(found, i);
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
    return quoted(request_file_name) + " " + being_written +
           " right now: a run would keep it and stop";
  if (!requests.lease) return {};
  if (*requests.lease == lease_state::held)
    return "a run can tell that nobody writes to " + quoted(request_file_name) +
           " as it deletes it (a read lease)";
  return with_reason("a run cannot take a read lease on " + quoted(request_file_name) +
                         " here, so it cannot tell whether the BBS still writes to it as it "
                         "deletes it; run as the file's owner, or with CAP_LEASE",
                     requests.lease_error);
}

// The attribute by which the kernel refuses a delete to everyone; empty for none.
std::string forbidding_attribute(std::optional<unsigned> attributes) {
  if (!attributes) return {};
  if (*attributes & FS_IMMUTABLE_FL) return "immutable (chattr +i)";
  if (*attributes & FS_APPEND_FL) return "append-only (chattr +a)";
  return {};
}

// Said under the request file's line: why a run cannot delete it, whoever runs it.
void write_delete_attributes(std::ostream& out, const delete_attributes& attributes) {
  const char* const until = ", root included, until the attribute is taken off\n";
  if (std::string what = forbidding_attribute(attributes.requests); !what.empty())
    out << "  it is " << what << ": nobody may delete it" << until;
  if (std::string what = forbidding_attribute(attributes.directory); !what.empty())
    out << "  the working directory is " << what << ": nobody may delete "
        << quoted(request_file_name) << " from it" << until;
}

std::string reply_text(const reply_check& reply) {
  if (reply.stop) return stop_text(*reply.stop);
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
    out << (requests.stop ? stop_text(*requests.stop) : quoted(request_file_name));
  } else {
    out << quoted(request_file_name) << ": " << requests.messages
        << (requests.messages == 1 ? " message, " : " messages, ") << requests.listing_requests
        << " asking for listings";
    if (requests.stop) out << "; then " << stop_text(*requests.stop);
  }
  out << '\n';
  write_mark(out, marked,
             "a run reads it as three characters before the first header line, which is then "
             "not recognized, so the first reply's header lacks the line that answers it");
  if (requests.unread)
    out << "  note: " << requests.unread->bytes << " bytes follow a control-Z (at offset "
        << requests.unread->control_z
        << "), where a run stops reading, as DOS does: these messages will not be answered, "
           "and the run deletes them with the file\n";
  if (requests.last_unended)
    out << "  note: its last message has no end-of-message line: the BBS may still be writing "
           "it\n";
  if (std::string lease = lease_text(requests); !lease.empty()) out << "  " << lease << '\n';
  write_delete_attributes(out, requests.attributes);
  if (requests.opened && found.reply.pending_replies && *found.reply.pending_replies > 0)
    out << "  note: " << quoted(reply_file_name)
        << " holds replies while requests are pending: either an earlier run stopped early "
           "(harmless: these requests are answered again), or the BBS wrote new requests "
           "before taking up the replies, which the next run replaces (they are lost)\n";
  out << reply_text(found.reply) << '\n';
}

std::string fault_text(const fault& f, const inspection& found) {
  switch (f.kind) {
    case fault_kind::empty_table:
      return std::string("its directory table is empty: ") + empty_table_effect;
    case fault_kind::menu_not_found: {
      std::string text = "in the menu, but a listing says \"Directory not found!\"";
      if (f.drive_entry_broken)
        text += ": the drive's entry " + quoted(check_of(found, f.record).target.drive.entry) +
                " leads to no directory";
      return text;
    }
    case fault_kind::menu_unreadable:
      return "in the menu, but its directory cannot be read: a listing shows no files";
    case fault_kind::never_requested:
      return "can never be listed as configured (see its notes)";
    case fault_kind::out_of_step:
      return "its lines are out of step with the records (see its notes)";
    case fault_kind::requests_marked:
      return "begins with a byte-order mark (see above)";
    case fault_kind::requests_unread:
      return "holds messages after a control-Z, which a run deletes unanswered (see above)";
    case fault_kind::no_lease:
      return "a run cannot take a read lease on it here (see above)";
  }
  return {};
}

// The record a fault is about, or the file for the faults of a whole file.
std::string fault_place(const fault& f, const inspection& found) {
  if (f.kind == fault_kind::empty_table) return quoted(config_file_name);
  if (is_file_fault(f.kind)) return quoted(request_file_name);
  return record_label(found, f.record);
}

void write_faults(std::ostream& out, const inspection& found,
                  const std::vector<fault>& faults) {
  out << "Faults a run goes past, for which molvek-check --strict exits 1:";
  if (faults.empty()) out << " none";
  out << '\n';
  for (const fault& f : faults)
    out << "  " << fault_place(f, found) << ": " << fault_text(f, found) << '\n';
}

// How a run would end now: its stop, or what a complete run does.
std::string run_end_text(const inspection& found, const verdict& judged) {
  if (judged.zone_stops) return zone_text(found.zone);
  if (judged.stop) return stop_text(*judged.stop);
  size_t n = found.requests.messages;
  return "it answers " + std::to_string(n) + (n == 1 ? " message" : " messages") +
         " and deletes " + quoted(request_file_name);
}

}  // namespace

void write_report(std::ostream& out, const inspection& found, const verdict& judged) {
  // Under the service the report follows a run that stopped: what it met may be gone.
  out << "Working directory: " << found.working_directory
      << ", as it is now (an earlier run may have found it otherwise)\n\n";
  write_names(out, found);
  out << '\n';
  write_zone(out, found.zone);
  out << '\n';
  write_exclusions(out, found.exclusions, found.marks.exclusions);
  out << '\n';
  write_table(out, found, found.marks.config);
  if (!found.config.stop) {
    out << '\n';
    write_notes(out, found, judged.notes);
    write_dos_name_notes(out, found);
  }
  out << '\n';
  write_exchange(out, found, found.marks.requests);
  out << '\n';
  write_faults(out, found, judged.faults);
  out << "\nA run now would exit with status " << run_status(judged) << ": "
      << run_end_text(found, judged) << ".\n";
}

std::string visible(std::string_view text) {
  // A blank is seen where others stand around it; at either end it is not.
  size_t first = text.find_first_not_of(' ');
  size_t last = text.find_last_not_of(' ');
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ' && (i < first || i > last))
      out += "\\x20";
    else
      append_visible(out, text[i]);
  }
  return out;
}

std::string visible_id(char id) {
  std::string out = "'";
  append_visible(out, id);
  out.push_back('\'');
  return out;
}

