// The journal's line is gathered on the stack and written at once: a failure may come
// when memory is gone, and one write keeps it a single entry of the journal.
#include "journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "base/failure_words.h"

namespace {

// The whole of `text` as a decimal number, without sign or blanks.
bool read_number(std::string_view text, unsigned long long& value) noexcept {
  const char* end = text.data() + text.size();
  auto [stop, problem] = std::from_chars(text.data(), end, value);
  return !text.empty() && problem == std::errc() && stop == end;
}

}  // namespace

bool is_journal_stream(int fd, const char* stream) noexcept {
  if (!stream) return false;
  const std::string_view text(stream);
  const size_t colon = text.find(':');
  unsigned long long device = 0, inode = 0;
  if (colon == std::string_view::npos || !read_number(text.substr(0, colon), device) ||
      !read_number(text.substr(colon + 1), inode))
    return false;
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

void tell_journal_why(failure_cause cause, const char* file, int error) noexcept {
  if (!is_journal_stream(STDERR_FILENO, std::getenv("JOURNAL_STREAM"))) return;
  failure_words line;
  line.append("molvek: the run stops with status 1: ");
  word_failure(line, cause, file, error);
  // A clause cut at the buffer's end still ends its line.
  if (line.size == sizeof line.bytes) --line.size;
  line.append("\n");
  ssize_t ignored = ::write(STDERR_FILENO, line.bytes, line.size);
  (void)ignored;
}
