// Fuzzing the exclusion list loader, from the exclusion file and from command-line
// words: it never fails, and the list is what the marker and case rules make it.
//
// Input: byte 0 picks the source (even: the file, odd: words); the rest is the
// file, or the words separated by character 0.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/exclusion_list.h"
#include "fuzz_support.h"

namespace {

void check_from_file(const uint8_t* data, size_t size) {
  int fd = memory_file(data, size);
  exclusion_source source = exclusion_source::none;
  exclusion_list list = load_exclusion_list({}, descriptor_path(fd), &source);
  ::close(fd);
  if (source != exclusion_source::file) std::abort();
  if (list.text.size() >= 512) std::abort();
  for (char c : list.text)
    if (c == 0 || (c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) > 127) std::abort();
}

void check_from_words(const uint8_t* data, size_t size) {
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      words.emplace_back();
    else
      words.back().push_back(static_cast<char>(data[i]));
  }
  std::string joined;
  for (const std::string& word : words) joined += word;
  if (!joined.empty() && (joined[0] == '-' || joined[0] == '/'))
    for (char& c : joined)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');

  exclusion_source source = exclusion_source::none;
  exclusion_list list = load_exclusion_list(words, "/nonexistent/pelsor.zuk", &source);
  if (source != exclusion_source::words || list.text != joined) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1)
    check_from_words(data + 1, size - 1);
  else
    check_from_file(data + 1, size - 1);
  return 0;
}
