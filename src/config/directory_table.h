// The directories on offer: identifier, path and description of each, read in
// file order from the directory section of the configuration file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <deque>
#include <vector>

#include "base/file_names.h"

/// The limit of a record's path line, as read_line counts limits: 59 characters.
constexpr size_t path_line_limit = 60;
/// The limit of a record's description line, as read_line counts limits: 79 characters.
constexpr size_t description_line_limit = 80;

/// One configured directory; `path` and `description` keep their line ends as read.
/// What goes back to the BBS keeps its bytes as read, top bits included: the
/// identifier as shown and the description. The rules read `id` and `path`.
struct directory_record {
  char id = '\0';  // its top bit cleared, as every rule compares it
  std::string path;
  std::string description;  // as read
  size_t line = 0;          // the line of the file its identifier line stands on, from 1
  char id_as_read = '\0';  // the byte read, when it differs from `id`
};

/// The identifier as replies show it: the byte the file holds.
inline char shown_id(const directory_record& record) {
  return record.id_as_read != '\0' ? record.id_as_read : record.id;
}

/// The records of each identifier, in table order: what a request's few characters
/// look up, so that answering one costs the same however long the table is.
struct identifier_index {
  std::array<uint32_t, 257> start{};  // identifier c's records: order[start[c], start[c + 1])
  std::vector<uint32_t> order;        // record numbers, by identifier, then table order
};

/// The records in file order; identifiers need not be unique.
struct directory_table {
  // A deque: a table of many records grows without copying them all each time it
  // doubles, which would take three times their memory at its peak.
  std::deque<directory_record> records;
  // Made from the records on first use and kept, since the table never changes after
  // loading; a table built by hand gets its own the same way.
  mutable identifier_index by_id;
};

/// The index of `table`'s records by identifier.
const identifier_index& records_by_id(const directory_table& table);

/// Loads the table from `file_name`. Throws run_failure when the file cannot be
/// opened or read, or a record lacks its path or description line.
directory_table load_directory_table(const std::string& file_name = config_file_name);
