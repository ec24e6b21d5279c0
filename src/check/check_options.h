// The command line of molvek-check: where to look, and the exclusion words that
// the BBS hands to molvek, so the check sees the same exclusion list as the run.
#pragma once

#include <string>
#include <vector>

/// What the command line asks of molvek-check.
struct check_options {
  std::string directory;           // empty: the working directory
  std::vector<std::string> words;  // the words a run is given, after "--"
  bool strict = false;             // also exit 1 for faults a run goes past
  bool help = false;
  bool version = false;
  std::string error;  // non-empty: a usage error, in words
};

/// Reads the arguments after the program name.
check_options parse_check_options(const std::vector<std::string>& args);

/// The usage text printed by --help and after a usage error.
extern const char* const check_usage;
