// Loading the directory table: everything up to the first "*** EOF" line belongs
// to the BBS; the records stand between it and the next one.
#include "directory_table.h"

#include "base/run_failure.h"
#include "base/text_file.h"
#include "base/line_text.h"

namespace {

constexpr std::string_view section_mark = "*** EOF";

// Reads lines as read_line does and counts the file's lines: a line cut at its
// limit goes on in the next read, on the same line of the file. A read shorter than
// the limit ended its line even when a NUL cut its line end off with the rest.
struct counted_reader {
  text_reader reader;
  size_t next_line = 1;  // the line the next read begins on

  bool read(size_t limit, std::string& into) {
    bool more = read_line(reader, limit, into);
    if (more && (into.size() < limit - 1 || into.back() == '\n')) ++next_line;
    return more;
  }
};

void read_record_line(counted_reader& in, size_t limit, std::string& into) {
  if (!in.read(limit, into)) stop_run(failure_cause::incomplete_record, config_file_name, 0);
}

// A description goes back to the BBS as its bytes were read.
void read_description_line(counted_reader& in, std::string& into) {
  read_record_line(in, description_line_limit, into);
  std::string_view as_read = line_as_read(in.reader, into);
  if (as_read.data() != into.data()) into.assign(as_read);
}

}  // namespace

directory_table load_directory_table(const std::string& file_name) {
  counted_reader in;
  in.reader.name = config_file_name;
  if (!open_text_read(file_name, in.reader)) stop_run(failure_cause::cannot_open, config_file_name);

  std::string line;
  bool more = in.read(general_line_limit, line);
  while (more && !contains(line, section_mark)) more = in.read(general_line_limit, line);

  directory_table table;
  if (!more) return table;
  size_t line_number = in.next_line;
  more = in.read(general_line_limit, line);
  while (more && !contains(line, section_mark)) {
    if (line.empty() || line[0] != ';') {
      directory_record& record = table.records.emplace_back();
      record.id = line.empty() ? '\0' : line[0];
      if (!line.empty() && line_as_read(in.reader, line)[0] != line[0])
        record.id_as_read = line_as_read(in.reader, line)[0];
      record.line = line_number;
      read_record_line(in, path_line_limit, record.path);
      read_description_line(in, record.description);
    }
    line_number = in.next_line;
    more = in.read(general_line_limit, line);
  }
  return table;
}

const identifier_index& records_by_id(const directory_table& table) {
  identifier_index& index = table.by_id;
  if (index.order.size() == table.records.size()) return index;
  // A counting sort by identifier keeps each identifier's records in table order.
  std::array<uint32_t, 257> start{};
  for (const directory_record& record : table.records)
    ++start[static_cast<unsigned char>(record.id) + 1];
  for (size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
  index.start = start;
  index.order.assign(table.records.size(), 0);
  for (uint32_t i = 0; i < table.records.size(); ++i)
    index.order[start[static_cast<unsigned char>(table.records[i].id)]++] = i;
  return index;
}
