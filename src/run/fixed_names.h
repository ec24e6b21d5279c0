// The entries of the working directory behind the four fixed file names, found as DOS
// finds them: without regard to case, so that a DOS BBS's "MOLVEK.OUT" is the request file.
#pragma once

#include <string>
#include <string_view>

/// The entry a run uses for each fixed name: the one whose name equals it when ASCII
/// case is ignored, or the lower-case name itself when there is none.
struct fixed_names {
  std::string exclusions;
  std::string config;
  std::string requests;
  std::string replies;
  bool exclusions_found = false;  // whether an entry was there for each name
  bool config_found = false;
  bool requests_found = false;
  bool replies_found = false;
};

/// Reads the working directory once and finds the entry of each fixed name. Throws
/// run_failure two_entries, naming the fixed name, when two entries match one name
/// (answering one of two request files, or hiding by one of two exclusion files, would
/// be a guess), and cannot_open when the directory cannot be read.
fixed_names find_fixed_names();
