// Skipping lines in place: a line that lies whole in the buffer with nothing to
// translate but its line end reads exactly as its bytes, so it is tested there.
#include "line_skip.h"

#include "special_bytes.h"
#include "line_text.h"

namespace {

/// A line found whole in the read buffer.
struct buffered_line {
  std::string_view text;  // the characters before the line end
  size_t line_end = 0;    // bytes of its line end: 0 (a cut piece), 1 (LF) or 2 (CR LF)
};

// The next line when it lies in the buffer without a byte to translate; false
// when read_line must take it (special bytes, or the buffer ends first).
bool next_buffered_line(const text_reader& reader, size_t limit, buffered_line& found) {
  const char* data = reader.buffer.get() + reader.pos;
  size_t avail = reader.end - reader.pos;
  const size_t most = limit - 1;
  if (most == 0) return false;
  size_t scan = avail < most ? avail : most;
  size_t plain = find_special(reinterpret_cast<const unsigned char*>(data), scan);
  found.text = std::string_view(data, plain);
  if (plain == most) {
    found.line_end = 0;
    return true;
  }
  if (plain == scan) return false;
  if (data[plain] == '\n') {
    found.line_end = 1;
    return true;
  }
  found.line_end = 2;
  return data[plain] == '\r' && plain + 1 < avail && data[plain + 1] == '\n';
}

}  // namespace

bool skip_lines_until(text_reader& reader, size_t limit, std::string& line, line_test stop) {
  buffered_line found;
  for (;;) {
    if (next_buffered_line(reader, limit, found)) {
      reader.pos += found.text.size() + found.line_end;
      if (!stop(found.text)) continue;
      line.assign(found.text);
      if (found.line_end > 0) line.push_back('\n');
      reader.as_read.clear();  // the line is its bytes as read
      return true;
    }
    if (!read_line(reader, limit, line)) return false;
    if (stop(without_line_end(line))) return true;
  }
}
