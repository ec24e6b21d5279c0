// Fuzzing the directory search as configured paths reach it: wildcard matching
// against a plain reference, and listings of any relative path in a scratch tree.
//
// Input: byte 0 picks the mode. Even: the rest is a pattern, character 0, a name,
// matched both ways. Odd: the rest is a configured path, listed into memory.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "reply/directory_search.h"
#include "reply/listing.h"
#include "reply/listing_cache.h"
#include "base/text_file.h"

namespace {

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Matching by the definition: the table of which pattern prefixes match which
// name prefixes.
bool reference_match(std::string_view pattern, std::string_view name) {
  std::vector<std::vector<bool>> match(pattern.size() + 1,
                                       std::vector<bool>(name.size() + 1, false));
  match[0][0] = true;
  for (size_t p = 1; p <= pattern.size(); ++p) {
    char c = pattern[p - 1];
    for (size_t n = 0; n <= name.size(); ++n) {
      if (c == '*')
        match[p][n] = match[p - 1][n] || (n > 0 && match[p][n - 1]);
      else if (n > 0)
        match[p][n] = match[p - 1][n - 1] && (c == '?' || fold(c) == fold(name[n - 1]));
    }
  }
  return match[pattern.size()][name.size()];
}

void check_match(std::string_view input) {
  size_t split = input.find('\0');
  if (split == std::string_view::npos || input.size() > 256) return;
  std::string_view pattern = input.substr(0, split);
  std::string_view name = input.substr(split + 1);
  if (wildcard_match(pattern, name) != reference_match(pattern, name)) std::abort();
}

void check_listing(std::string_view input) {
  std::string path(input.substr(0, path_line_limit - 1));
  search_target target = map_search_path(path);
  // Only the scratch tree, which is the working directory here, is listed.
  if (target.directory.empty() || target.directory[0] == '/' ||
      target.directory.find("..") != std::string::npos || path.find('\n') != std::string::npos)
    return;
  text_writer replies;
  attach_text_write(memory_file(nullptr, 0), replies);
  listing_cache cache;
  write_listing(replies, directory_record{'A', path + "\n", "Files\n"}, cache);
  flush_text(replies);
  off_t size = ::lseek(replies.fd, 0, SEEK_END);
  std::string bytes(static_cast<size_t>(size), '\0');
  if (::pread(replies.fd, bytes.data(), bytes.size(), 0) != size) std::abort();
  if (!bytes.starts_with("Directory A -> Files\r\n")) std::abort();
  if (!bytes.ends_with("\r\n\r\n")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (::chdir(scratch_dir().c_str()) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1)
    check_listing(input);
  else
    check_match(input);
  return 0;
}
