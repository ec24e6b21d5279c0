// Loading the directory table: everything up to the first "*** EOF" line belongs
// to the BBS; the records stand between it and the next one.
#include "directory_table.h"

#include "run/run_failure.h"
#include "run/text_file.h"
#include "run/text_util.h"

namespace {

constexpr std::string_view section_mark = "*** EOF";

void read_record_line(text_reader& reader, size_t limit, std::string& into) {
  if (!read_line(reader, limit, into)) stop_run(failure_cause::incomplete_record, config_file_name, 0);
}

}  // namespace

directory_table load_directory_table(const std::string& file_name) {
  text_reader reader;
  if (!open_text_read(file_name, reader)) stop_run(failure_cause::cannot_open, config_file_name);
  reader.name = config_file_name;

  std::string line;
  bool more = read_line(reader, general_line_limit, line);
  while (more && !contains(line, section_mark))
    more = read_line(reader, general_line_limit, line);

  directory_table table;
  if (!more) return table;
  more = read_line(reader, general_line_limit, line);
  while (more && !contains(line, section_mark)) {
    if (line.empty() || line[0] != ';') {
      directory_record& record = table.records.emplace_back();
      record.id = line.empty() ? '\0' : line[0];
      read_record_line(reader, path_line_limit, record.path);
      read_record_line(reader, description_line_limit, record.description);
    }
    more = read_line(reader, general_line_limit, line);
  }
  return table;
}
