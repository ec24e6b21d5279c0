// Fuzzing the text reader: any bytes, read in pieces of any size with any mix of
// limits, must give exactly the lines that the byte translation rules describe.
//
// Input: byte 0 picks how many bytes each read call delivers, byte 1 where the
// cycle of limits starts; the rest is the file.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "base/run_failure.h"
#include "base/text_file.h"

namespace {

template <size_t piece>
ssize_t read_in_pieces(int fd, void* data, size_t size) {
  return ::read(fd, data, std::min(size, piece));
}

constexpr read_call read_calls[] = {nullptr, read_in_pieces<1>, read_in_pieces<2>,
                                    read_in_pieces<3>, read_in_pieces<511>};
constexpr size_t limits[] = {general_line_limit, 60, 80, 2, 3, 512, 1000};

// The characters delivered, one raw byte at a time, as the rules state them.
std::string delivered(const uint8_t* data, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    uint8_t b = data[i];
    if (b == 26) break;
    if (b == 13 && i + 1 < size && data[i + 1] == 10) {
      out.push_back('\n');
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(b & 127));
  }
  return out;
}

// The next line of `text` from `pos` for `limit`, cut at its first character 0.
std::string expected_line(const std::string& text, size_t& pos, size_t limit) {
  size_t end = std::min(text.size(), pos + limit - 1);
  size_t lf = text.find('\n', pos);
  if (lf != std::string::npos && lf < end) end = lf + 1;
  std::string line = text.substr(pos, end - pos);
  pos = end;
  size_t nul = line.find('\0');
  if (nul != std::string::npos) line.resize(nul);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  read_call call = read_calls[data[0] % std::size(read_calls)];
  size_t cycle = data[1];
  const std::string text = delivered(data + 2, size - 2);

  text_reader reader;
  attach_text_read(memory_file(data + 2, size - 2), reader, call);
  std::string line;
  size_t pos = 0;
  for (size_t n = 0;; ++n) {
    size_t limit = limits[(cycle + n) % std::size(limits)];
    bool got = read_line(reader, limit, line);
    if (!got) break;
    if (pos >= text.size() || line != expected_line(text, pos, limit)) std::abort();
  }
  if (pos != text.size()) std::abort();
  // Every later read reports the end of the file.
  if (read_line(reader, general_line_limit, line) || read_line(reader, 2, line)) std::abort();
  return 0;
}
