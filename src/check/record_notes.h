// The records of a directory table that a run can never show or list as the sysop
// meant, each with its reason.
#pragma once

#include <cstddef>
#include <vector>

#include "config/directory_table.h"
#include "config/exclusion_list.h"

/// Why a record cannot be shown or requested as configured.
enum class record_issue {
  excluded,               // its identifier is in the exclusion list
  zero_identifier,        // identifier 0: occurs in every text, never shown
  line_end_identifier,    // an empty identifier line: cannot be asked for by name
  lower_case_identifier,  // requests are upper-cased, so it is never listed
  duplicate_identifier,   // shares its identifier with an earlier record
  no_trailing_separator,  // lists names beginning with the last component instead
  path_cut,               // path line of 59 characters or more: the rest became the description
  description_cut,        // description line of 79 characters or more
  description_unended,    // the file ends on the description line
  out_of_step,            // an empty path line, or a path-like description under a path that is not
};

/// One reason for one record.
struct record_note {
  size_t record = 0;  // index in the table
  record_issue issue = record_issue::excluded;
  size_t earlier = 0;  // for duplicate_identifier: index of the first such record
};

/// Every note for every record, in table order.
std::vector<record_note> find_record_notes(const directory_table& table,
                                           const exclusion_list& exclusions);
