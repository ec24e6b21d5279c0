// The directories that are never shown, fixed at the start of a run from the
// command-line words or, when there are none, from the exclusion file.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "base/file_names.h"

/// The identifiers never shown: every character of `text` counts.
struct exclusion_list {
  std::string text;
  // By identifier: whether `text` holds it, looked up once here so that a check costs
  // the same whatever the length of the text. The character 0 occurs in every text.
  std::array<bool, 256> hides{};

  exclusion_list() { hides[0] = true; }
  exclusion_list(std::string words);  // NOLINT: a list is its text
};

/// Where an exclusion list came from.
enum class exclusion_source { words, file, none };

/// Builds the list from the words, or from `file_name` when there are none; a file
/// that does not exist gives an empty list. Throws run_failure when the file exists
/// but cannot be opened or read.
exclusion_list load_exclusion_list(const std::vector<std::string>& words,
                                   const std::string& file_name = exclusion_file_name,
                                   exclusion_source* source = nullptr);

/// Whether a directory with identifier `id` is never shown.
bool is_excluded(const exclusion_list& list, char id);
