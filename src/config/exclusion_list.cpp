// The exclusion list: joined command-line words, or the last marked line of the
// exclusion file, upper-cased where the rules say so.
#include "exclusion_list.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/run_failure.h"
#include "base/text_file.h"
#include "base/line_text.h"

namespace {

exclusion_list from_words(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += word;
  if (!text.empty() && (text[0] == '-' || text[0] == '/')) upper_case(text);
  return exclusion_list(std::move(text));
}

exclusion_list from_file(text_reader& reader) {
  std::string text;
  std::string line;
  while (read_line(reader, general_line_limit, line)) {
    size_t marker = find_marker(line);
    if (marker != std::string::npos) text.assign(line, marker + 1);
    upper_case(text);
  }
  return exclusion_list(std::move(text));
}

}  // namespace

exclusion_list load_exclusion_list(const std::vector<std::string>& words,
                                   const std::string& file_name,
                                   exclusion_source* source) {
  if (!words.empty()) {
    if (source) *source = exclusion_source::words;
    return from_words(words);
  }
  text_reader reader;
  reader.name = exclusion_file_name;
  if (!open_text_read(file_name, reader)) {
    // Only a file that is not there means no exclusions: any other failure might
    // show a directory that must never be shown. An entry that is there but leads
    // nowhere, such as a link to a share not mounted yet, is such a failure.
    int open_error = errno;
    struct stat entry;
    bool no_entry = open_error == ENOENT && ::lstat(file_name.c_str(), &entry) != 0 &&
                    errno == ENOENT;
    if (!no_entry) stop_run(failure_cause::cannot_open, exclusion_file_name, open_error);
    if (source) *source = exclusion_source::none;
    return {};
  }
  if (source) *source = exclusion_source::file;
  return from_file(reader);
}

exclusion_list::exclusion_list(std::string words) : text(std::move(words)) {
  hides[0] = true;
  for (char c : text) hides[static_cast<unsigned char>(c)] = true;
}

bool is_excluded(const exclusion_list& list, char id) {
  return list.hides[static_cast<unsigned char>(id)];
}
