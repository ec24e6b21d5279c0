// The fast paths of reading and writing against plain byte-at-a-time rules: the
// special-byte scans, read_line, the in-place line skip and the copied fixed texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "base/text_file.h"
#include "base/on_disk_text.h"
#include "run/process_message.h"
#include "base/special_bytes.h"
#include "base/text_file.h"
#include "support/fault_support.h"
#include "support/test_support.h"

namespace {

// A request file as read one byte at a time: the rules every reader must keep.
struct reference_reader {
  std::string bytes;
  size_t pos = 0;
  bool ended = false;  // control-Z seen
};

bool reference_read_line(reference_reader& r, size_t limit, std::string& line) {
  line.clear();
  size_t delivered = 0;
  bool cut = false;  // a 0 was delivered: what follows it is not part of the line
  while (delivered < limit - 1 && !r.ended && r.pos < r.bytes.size()) {
    unsigned char raw = static_cast<unsigned char>(r.bytes[r.pos++]);
    if (raw == 26) {
      r.ended = true;
      break;
    }
    char c = static_cast<char>(raw & 127);
    if (raw == 13 && r.pos < r.bytes.size() && r.bytes[r.pos] == '\n') {
      ++r.pos;
      c = '\n';
    }
    ++delivered;
    cut = cut || c == '\0';
    if (!cut) line.push_back(c);
    if (c == '\n') break;
  }
  return delivered > 0;
}

bool reference_skip(reference_reader& r, std::string& line) {
  while (reference_read_line(r, general_line_limit, line))
    if (line.find("/EX") != std::string::npos || line.find("/ex") != std::string::npos)
      return true;
  return false;
}

// Bytes made to hit every rule: end markers whole and in top-bit forms, every
// special byte, and lines short, near the 511-character limit and far past it.
std::string random_request_bytes(std::mt19937& random, size_t size, bool with_control_z) {
  static const std::vector<std::string> pieces = {
      "a",    "Hello", " ",    "/",    "E",    "X",    "e",    "x",     "/EX",  "/ex",
      "/Ex",  "//EX", "/e/ex", "\r\n",  "\n",   "\r",   "\r\r", "\t",   "\xaf", "\xc5",  "\xd8", "\x8a",
      "\x8d", "\xff",  "\x80", "\x9a", "/E",   "X\r\n", "\xaf" "EX", "/\xc5" "X", "\xe9t\xe9"};
  std::string bytes;
  while (bytes.size() < size) {
    unsigned kind = random() % 100;
    if (kind < 3) {
      bytes.append(505 + random() % 12, 'L');  // at the piece limit, either side of it
    } else if (kind < 4) {
      bytes.append(1000 + random() % 100, 'M');
    } else if (kind < 5) {
      bytes.push_back('\0');
    } else if (kind < 6 && with_control_z && random() % 50 == 0) {
      bytes.push_back('\x1a');
    } else {
      bytes += pieces[random() % pieces.size()];
    }
  }
  return bytes;
}

// A read seam whose reads end at offsets drawn from the file offset, so that lines
// and line ends fall across buffer ends in every way.
ssize_t read_in_varied_pieces(int fd, void* data, size_t size) {
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  size_t most = 1 + static_cast<size_t>((at * 7919) % 1500);
  return ::read(fd, data, size < most ? size : most);
}

// A reader on `bytes`, read whole or in varied pieces.
void attach_bytes(text_reader& reader, const std::string& bytes, bool varied) {
  attach_text_read(memory_file(bytes), reader, varied ? read_in_varied_pieces : nullptr);
}

TEST(find_special, vector_and_portable_scans_agree_with_the_byte_rule) {
  std::mt19937 random(5);
  std::vector<unsigned char> bytes(300);
  for (int round = 0; round < 400; ++round) {
    // Mostly plain text with a few special bytes at drawn places.
    for (unsigned char& b : bytes) b = static_cast<unsigned char>('A' + random() % 26);
    for (unsigned n = random() % 4; n > 0; --n)
      bytes[random() % bytes.size()] = static_cast<unsigned char>(random() % 256);
    for (size_t start = 0; start < 40; ++start) {
      for (size_t size : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{15}, size_t{16},
                          size_t{17}, size_t{33}, bytes.size() - start}) {
        const unsigned char* data = bytes.data() + start;
        size_t want = 0;
        while (want < size && !is_special_byte(data[want])) ++want;
        ASSERT_EQ(find_special_portable(data, size), want) << round << " " << start;
#if defined(__SSE2__)
        ASSERT_EQ(find_special_sse2(data, size), want) << round << " " << start;
#endif
        ASSERT_EQ(find_special(data, size), want);
      }
    }
  }
  for (unsigned b = 0; b < 256; ++b) {
    bool want = b == 0 || b == 10 || b == 13 || b == 26 || b >= 128;
    EXPECT_EQ(is_special_byte(static_cast<unsigned char>(b)), want) << b;
    // Each byte found in every lane of a wide step.
    for (size_t lane = 0; lane < 16; ++lane) {
      std::vector<unsigned char> one(32, 'q');
      one[lane] = static_cast<unsigned char>(b);
      size_t at = want ? lane : one.size();
      ASSERT_EQ(find_special_portable(one.data(), one.size()), at) << b;
#if defined(__SSE2__)
      ASSERT_EQ(find_special_sse2(one.data(), one.size()), at) << b;
#endif
    }
  }
}

TEST(read_line, reads_random_files_exactly_as_byte_by_byte_reading) {
  std::mt19937 random(11);
  for (int round = 0; round < 12; ++round) {
    std::string bytes = random_request_bytes(random, 150'000, round % 3 == 2);
    for (bool varied : {false, true}) {
      for (size_t limit : {size_t{2}, size_t{9}, general_line_limit}) {
        // Lines copied out, and lines viewed where they lie (each line checked before
        // the next read, as long as such a view lasts), one after the other.
        SCOPED_TRACE(testing::Message() << "round " << round << " varied " << varied
                                        << " limit " << limit);
        text_reader reader;
        attach_bytes(reader, bytes, varied);
        reference_reader want{bytes};
        std::string got, expected;
        text_line viewed;
        size_t lines = 0;
        for (;;) {
          bool more = reference_read_line(want, limit, expected);
          bool as_view = lines % 3 != 0;
          bool read = as_view ? read_line(reader, limit, viewed) : read_line(reader, limit, got);
          ASSERT_EQ(read, more) << "line " << lines;
          if (!more) break;
          ASSERT_EQ(as_view ? viewed.text : std::string_view(got), expected) << "line " << lines;
          ++lines;
        }
      }
    }
  }
}

TEST(skip_request_body, stops_at_the_same_lines_as_reading_every_line) {
  std::mt19937 random(23);
  for (int round = 0; round < 12; ++round) {
    std::string bytes = random_request_bytes(random, 150'000, round % 3 == 2);
    for (bool varied : {false, true}) {
      SCOPED_TRACE(testing::Message() << "round " << round << " varied " << varied);
      text_reader reader;
      attach_bytes(reader, bytes, varied);
      reference_reader want{bytes};
      text_line got;
      std::string expected;
      size_t stops = 0;
      for (;;) {
        bool found = reference_skip(want, expected);
        ASSERT_EQ(skip_request_body(reader, got), found) << "stop " << stops;
        if (!found) break;
        ASSERT_EQ(got.text, expected) << "stop " << stops;
        // The line after the end is read from exactly where the skip left off.
        bool more = reference_read_line(want, general_line_limit, expected);
        ASSERT_EQ(read_line(reader, general_line_limit, got), more);
        if (!more) break;
        ASSERT_EQ(got.text, expected) << "after stop " << stops;
        ++stops;
      }
      EXPECT_GT(stops, 10u);
    }
  }
}

TEST(skip_request_body, an_end_marker_split_between_line_pieces_does_not_end_the_body) {
  auto ls = [](size_t n) { return std::string(n, 'L'); };
  struct skip_case {
    const char* name;
    std::string bytes;
    std::string stop;  // the line the skip stops at; empty when it finds none
  };
  const skip_case cases[] = {
      {"/EX as the last characters of a piece", ls(508) + "/EX\r\n/ex\r\n", ls(508) + "/EX"},
      {"/EX split after two characters", ls(509) + "/EX\r\n/ex\r\n", "/ex\n"},
      {"/EX split after one character", ls(510) + "/EX\r\nnext\r\n", ""},
      {"/EX opening the next piece", ls(511) + "/EX\r\n", "/EX\n"},
      {"top-bit bytes read as the marker", "body\r\n\xaf\xc5X\r\nafter\r\n", "/EX\n"},
      {"a 0 hides the marker after it", std::string("A\0/EX\r\n/ex tail\r\n", 17),
       "/ex tail\n"},
      {"a marker after control-Z is not read", "body\r\n\x1a/EX\r\n", ""},
      {"a marker in a line without line end", "body\r\nlast /ex", "last /ex"},
  };
  for (const skip_case& c : cases) {
    SCOPED_TRACE(c.name);
    text_reader reader;
    attach_text_read(memory_file(c.bytes), reader);
    text_line got;
    ASSERT_EQ(skip_request_body(reader, got), !c.stop.empty());
    if (!c.stop.empty()) {
      EXPECT_EQ(got.text, c.stop);
    }
    reference_reader want{c.bytes};
    std::string expected;
    EXPECT_EQ(reference_skip(want, expected), !c.stop.empty());
    if (!c.stop.empty()) {
      EXPECT_EQ(expected, c.stop);
    }
  }
}

TEST(write_line, writes_read_lines_as_write_text_does) {
  std::mt19937 random(31);
  std::string bytes = random_request_bytes(random, 100'000, false);
  reference_reader lines{bytes};
  text_writer by_line, by_text;
  write_to_memory(by_line);
  write_to_memory(by_text);
  std::string line;
  while (reference_read_line(lines, general_line_limit, line)) {
    write_line(by_line, line);
    write_text(by_text, line);
  }
  EXPECT_EQ(written_bytes(by_line), written_bytes(by_text));
}

TEST(on_disk, fixed_texts_hold_what_write_text_would_write) {
  text_writer writer;
  write_to_memory(writer);
  write_text(writer, "\n\tTwo\n\nline feeds\n");
  EXPECT_EQ(written_bytes(writer), on_disk<"\n\tTwo\n\nline feeds\n">);
  EXPECT_EQ(on_disk<"\n\tTwo\n\nline feeds\n">, "\r\n\tTwo\r\n\r\nline feeds\r\n");
  EXPECT_EQ(on_disk<"no line feed">, "no line feed");
  EXPECT_EQ(on_disk<"">, "");
}

}  // namespace
