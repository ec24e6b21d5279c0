// The text reader and writer: which lines a byte sequence reads as under given
// limits, which bytes a text writes as, and how failing reads and writes stop a run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/run_failure.h"
#include "base/text_file.h"
#include "support/test_support.h"

namespace {

// One read: the limit it is made with and the line it must give.
struct expected_read {
  // A piece holds at most limit - 1 characters, its line end included: limit 60 gives up to 59 and
  // limit 2 gives one at a time. What doesn't fit is left for the following read.
  size_t limit;
  // Holds a single "\n" where the bytes had CR LF, and no "\n" at all when the piece stopped at
  // its limit, at a NUL or at the end of the file. It may be empty and still count as a line, as
  // for a line that starts with NUL.
  std::string line;
};

struct reader_case {
  const char* name;
  std::string bytes;
  std::vector<expected_read> reads;  // after these, every read must give none
};

// Rows that give no limit use general_line_limit, and the rows cut at 511 characters depend on its
// being 512. A change to that constant means working out their piece lengths again.
expected_read line(std::string text, size_t limit = general_line_limit) {
  return {limit, std::move(text)};
}

// Parentheses are needed here: with braces the two values would be taken as a list of characters
// instead of a count and a character.
std::string repeat(size_t count, char c) { return std::string(count, c); }

// A literal with NUL bytes in it, taken whole.
template <size_t size>
std::string nul_text(const char (&text)[size]) {
  // The array size counts the closing NUL, so "a\0b" has size 4 and gives 3 bytes. Building the
  // string from the pointer alone would stop at the first NUL inside.
  return std::string(text, size - 1);
}

// Literals are split after a hex escape when a hex digit follows, because "\x1aC" would read as
// one longer escape. A NUL hides text but still uses up the limit: for "ab", NUL and 600 q's, the
// first read consumes 2 + 1 + 508 = 511 characters and gives "ab", so 92 q's remain. The seam rows
// put the CR in the last place of a full buffer and take a limit 8 above the buffer size, so that
// the limit doesn't cut the line first.
const std::vector<reader_case>& reader_cases() {
  // Built on the first call and kept until the program ends, so the reference stays valid for both
  // tests that walk the table.
  static const std::vector<reader_case> cases = {
      {"empty file", "", {}},
      {"CR LF line ends", "A\r\nB\r\n", {line("A\n"), line("B\n")}},
      {"LF line ends read the same", "A\nB\n", {line("A\n"), line("B\n")}},
      {"a lone CR is delivered", "A\rB\n", {line("A\rB\n")}},
      {"CR CR LF keeps the first CR", "\r\r\n", {line("\r\n")}},
      {"CR at the very end of the file", "A\r", {line("A\r")}},
      {"CR alone as the file", "\r", {line("\r")}},
      {"CR LF as the whole file is an empty line", "\r\n", {line("\n")}},
      {"last line without line end", "A\nB", {line("A\n"), line("B")}},
      {"control-Z after two lines hides the third", "A\r\nB\r\n\x1a" "C\r\n",
       {line("A\n"), line("B\n")}},
      {"control-Z inside a line ends it and the file", "A\nB\x1a" "C\n",
       {line("A\n"), line("B")}},
      {"control-Z as the first byte", "\x1a" "A\n", {}},
      {"control-Z right after a CR delivers the CR", "A\r\x1a\n", {line("A\r")}},
      {"control-Z as the last byte", "A\n\x1a", {line("A\n")}},
      {"141 is a CR never joined to the LF", "A\x8d\nB\n", {line("A\r\n"), line("B\n")}},
      {"CR then 138 is not a CR LF pair", "A\r\x8a" "B\n", {line("A\r\n"), line("B\n")}},
      {"154 is a control-Z that does not end the file", "A\x9a" "B\nC\n",
       {line("A\x1a" "B\n"), line("C\n")}},
      {"138 ends a line", "A\x8a" "B\n", {line("A\n"), line("B\n")}},
      {"other top-bit bytes lose the top bit", "\xc1\xe2\xff\xb0\n", {line("Ab\x7f" "0\n")}},
      {"128 becomes a NUL and cuts the line", "A\x80" "B\nC\n", {line("A"), line("C\n")}},
      {"600 characters come back in two pieces", repeat(600, 'x') + "\r\n",
       {line(repeat(511, 'x')), line(repeat(89, 'x') + "\n")}},
      {"exactly 511 characters, then an empty line", repeat(511, 'y') + "\r\n",
       {line(repeat(511, 'y')), line("\n")}},
      {"510 characters fit with their line end", repeat(510, 'z') + "\r\n",
       {line(repeat(510, 'z') + "\n")}},
      {"a 1022-character line is two full pieces and a line end",
       repeat(1022, 'w') + "\r\n",
       {line(repeat(511, 'w')), line(repeat(511, 'w')), line("\n")}},
      {"CR LF at the limit is one line end", repeat(511, 'v') + "\r\nN\r\n",
       {line(repeat(511, 'v')), line("\n"), line("N\n")}},
      {"limit 60: 58 characters read whole", repeat(58, 'p') + "\r\n",
       {line(repeat(58, 'p') + "\n", 60)}},
      {"limit 60: 59 characters, then the line end", repeat(59, 'p') + "\r\nD\r\n",
       {line(repeat(59, 'p'), 60), line("\n", 80), line("D\n")}},
      {"limit 80: 79 characters, then the rest", repeat(85, 'd') + "\r\n",
       {line(repeat(79, 'd'), 80), line("dddddd\n", 60)}},
      {"limit 2 reads one character at a time", "AB\r\n",
       {line("A", 2), line("B", 2), line("\n", 2)}},
      {"NUL cuts the text but the line is consumed", nul_text("A\0B\r\nC\r\n"),
       {line("A"), line("C\n")}},
      {"a line starting with NUL is not an empty line", nul_text("\0B\r\n\r\n"),
       {line(""), line("\n")}},
      {"NUL as the last byte", nul_text("A\0"), {line("A")}},
      {"NUL within the limit, the rest is the next piece",
       "ab" + nul_text("\0") + repeat(600, 'q') + "\n",
       {line("ab"), line(repeat(92, 'q') + "\n")}},
      {"CR LF split across the buffer seam", repeat(read_buffer_size - 1, 's') + "\r\nT\n",
       {line(repeat(read_buffer_size - 1, 's') + "\n", read_buffer_size + 8), line("T\n")}},
      {"lone CR at the buffer seam", repeat(read_buffer_size - 1, 's') + "\rU\n",
       {line(repeat(read_buffer_size - 1, 's') + "\rU\n", read_buffer_size + 8)}},
      {"CR as the last byte of a full buffer and of the file",
       repeat(read_buffer_size - 1, 's') + "\r",
       {line(repeat(read_buffer_size - 1, 's') + "\r", read_buffer_size + 8)}},
      {"control-Z as the first byte of the second buffer",
       repeat(read_buffer_size, 's') + "\x1a" "after\n",
       {line(repeat(read_buffer_size, 's'), read_buffer_size + 8)}},
  };
  return cases;
}

// A read seam that hands out one byte per call, so that every pair of bytes
// stands at a buffer seam.
ssize_t read_one_byte(int fd, void* data, size_t size) {
  // A request for zero bytes is passed on as zero; any other asks for exactly one, so a CR and its
  // LF arrive in separate calls and must still be joined.
  return ::read(fd, data, size < 1 ? size : 1);
}

// Expects a reader that has its bytes attached and has not been read from. The same string serves
// for all reads, so text left over from an earlier line would show up in the comparison.
void check_reads(const reader_case& c, text_reader& reader) {
  std::string got;
  for (size_t i = 0; i < c.reads.size(); ++i) {
    SCOPED_TRACE("read " + std::to_string(i + 1));
    const expected_read& want = c.reads[i];
    // A failed assertion leaves this helper alone, not the calling test, which goes on with its
    // next case.
    ASSERT_TRUE(read_line(reader, want.limit, got));
    EXPECT_EQ(got, want.line);
  }
  // The end must hold when asked again: after a control-Z there may be bytes left in the file, and
  // a later read must not reach them. For a case with no expected lines this loop is the whole
  // check.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(read_line(reader, general_line_limit, got));
}

TEST(read_line, byte_inputs_and_the_lines_they_read_as) {
  for (const reader_case& c : reader_cases()) {
    SCOPED_TRACE(c.name);
    text_reader reader;
    read_from_bytes(c.bytes, reader);
    check_reads(c, reader);
  }
}

// Each row reads one line and asks for its raw form straight afterwards, before another read. Byte
// 0x94 is 148, less 128 is 20, so the line has "\x14" while the raw form keeps "\x94". Line ends
// are a plain "\n" in both forms, even when the byte read was 138.
TEST(read_line, the_bytes_as_read_keep_their_top_bits_beside_the_line) {
  struct row {
    const char* name;
    std::string bytes;
    std::string line;     // as the rules read it
    std::string as_read;  // as it goes back to the BBS
  };
  const std::vector<row> rows = {
      {"no top bit: the line itself", "PLAIN\r\n", "PLAIN\n", "PLAIN\n"},
      {"CP437 letters", "M\x9ALLER J\x94RG\r\n", "M\x1aLLER J\x14RG\n", "M\x9ALLER J\x94RG\n"},
      {"154 is 26 in the line but no end of file", "A\x9A" "B\r\n", "A\x1a" "B\n",
       "A\x9A" "B\n"},
      {"138 ends the line in both", "AB\x8A" "C\r\n", "AB\n", "AB\n"},
      {"128 cuts the line in both", "\xE9X\x80YZ\r\n", "iX", "\xE9X"},
      {"141 is a carriage return kept as read", "A\x8D\n", "A\r\n", "A\x8D\n"},
      {"a line cut at its limit", "\xC1\xC2\xC3\xC4\xC5\r\n", "ABC", "\xC1\xC2\xC3"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    text_reader reader;
    read_from_bytes(r.bytes, reader);
    std::string line;
    // Limit 4 leaves room for three of the five letters, so the raw form must be cut at the same
    // place as the line. Making one side a std::string compares the names by their text; two plain
    // pointers would compare addresses.
    ASSERT_TRUE(read_line(reader, r.name == std::string("a line cut at its limit") ? 4 : 512, line));
    EXPECT_EQ(line, r.line);
    EXPECT_EQ(std::string(line_as_read(reader, line)), r.as_read);
  }
}

TEST(read_line, the_same_lines_when_the_file_arrives_one_byte_per_read) {
  for (const reader_case& c : reader_cases()) {
    if (c.bytes.size() > 4096) continue;  // the seam cases are made for the full buffer
    SCOPED_TRACE(c.name);
    text_reader reader;
    attach_text_read(memory_file(c.bytes), reader, read_one_byte);
    check_reads(c, reader);
  }
}

TEST(read_line, a_read_error_is_a_run_failure_not_an_end_of_file) {
  // The lines take 7, 8 and 7 bytes, so the first 10 bytes end after "sec", inside the second
  // line.
  const std::string three = "first\r\nsecond\r\nthird\r\n";
  // Each line takes 10 bytes. A cut at 9 or 19 leaves a CR as the last byte: at a true end of file
  // it would be delivered, but before a failing read it must not be.
  const std::string two = "line one\r\nline two\r\n";
  // The bytes the file gives before its read fails, and the whole lines read first.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {}},
      // Fails in the middle of a line: the piece of it is not handed out as a line.
      {three.substr(0, 10), {"first\n"}},
      // Fails where the file would end: that is not taken as the end.
      {three, {"first\n", "second\n", "third\n"}},
      {two.substr(0, 1), {}},
      {two.substr(0, 8), {}},
      {two.substr(0, 9), {}},
      {two.substr(0, 10), {"line one\n"}},
      {two.substr(0, 11), {"line one\n"}},
      {two.substr(0, 19), {"line one\n"}},
      {two, {"line one\n", "line two\n"}},
  };
  // With 7-byte reads the first line of `three` ends exactly at a seam, while those of `two` run
  // across seams, so the failure also comes after several good reads.
  const std::pair<const char*, read_call> seams[] = {
      {"whole reads", read_then_fail<read_buffer_size>}, {"7-byte reads", read_then_fail<7>}};
  for (const auto& [bytes, lines] : cases) {
    for (const auto& [seam_name, seam] : seams) {
      SCOPED_TRACE("fails after " + std::to_string(bytes.size()) + " bytes, " + seam_name);
      text_reader reader;
      attach_text_read(memory_file(bytes), reader, seam);
      std::string got;
      // Lines that arrived whole are still handed out, even when the failure follows directly
      // behind them.
      for (const std::string& want : lines) {
        ASSERT_TRUE(read_line(reader, general_line_limit, got));
        EXPECT_EQ(got, want);
      }
      EXPECT_THROW(read_line(reader, general_line_limit, got), run_failure);
      // Asking again must fail again; a plain false here would let a caller take the broken file
      // for one that ended.
      EXPECT_THROW(read_line(reader, general_line_limit, got), run_failure);
    }
  }
}

TEST(read_line, control_z_ends_the_file_before_a_failing_read_is_reached) {
  text_reader reader;
  attach_failing("A\r\n\x1a" "m", reader);
  std::string got;
  ASSERT_TRUE(read_line(reader, general_line_limit, got));
  EXPECT_EQ(got, "A\n");
  // The control-Z settles the end, so neither the "m" behind it nor the failing read may be
  // reached, on this call or the next.
  EXPECT_FALSE(read_line(reader, general_line_limit, got));
  EXPECT_FALSE(read_line(reader, general_line_limit, got));
}

// The texts go through one writer without a flush between them, so a case can split its output at
// any point between calls.
struct writer_case {
  const char* name;
  std::vector<std::string> texts;  // written one after another
  std::string bytes;               // on disk
};

TEST(write_text, line_feeds_become_cr_lf_and_nothing_else_changes) {
  // A line feed gets its own CR even when the text before it ended in one: "A\r" then "\n" gives
  // "A\r\r\n". In the last row the x's leave one free place in the buffer, so the CR and LF it
  // turns into don't both fit there.
  const writer_case cases[] = {
      {"A, line feed, B", {"A\nB"}, "A\r\nB"},
      {"nothing written, nothing added", {}, ""},
      {"empty texts", {"", ""}, ""},
      {"line feeds alone", {"\n\n"}, "\r\n\r\n"},
      {"a CR is written as it is", {"A\r", "\n"}, "A\r\r\n"},
      {"top-bit bytes and control-Z unchanged", {"\x8a\x8d\x9a\x1a\xff"},
       "\x8a\x8d\x9a\x1a\xff"},
      {"NUL written", {nul_text("a\0b")}, nul_text("a\0b")},
      {"tab and text across calls", {"\t(Server at ", "HUB", ")\n/EX\n"},
       "\t(Server at HUB)\r\n/EX\r\n"},
      {"more than a buffer", {repeat(write_buffer_size + 10, 'x') + "\n"},
       repeat(write_buffer_size + 10, 'x') + "\r\n"},
      {"line feed at the buffer's last place", {repeat(write_buffer_size - 1, 'x'), "\nY"},
       repeat(write_buffer_size - 1, 'x') + "\r\nY"},
  };
  for (const writer_case& c : cases) {
    SCOPED_TRACE(c.name);
    text_writer writer;
    write_to_memory(writer);
    for (const std::string& text : c.texts) write_text(writer, text);
    EXPECT_EQ(written_bytes(writer), c.bytes);
  }
}

TEST(write_char, a_line_feed_is_cr_lf_any_other_character_as_it_is) {
  text_writer writer;
  write_to_memory(writer);
  // The NUL is appended separately because the string made from the literal would end before it.
  for (char c : std::string("A\n\r\x8a") + '\0') write_char(writer, c);
  EXPECT_EQ(written_bytes(writer), std::string("A\r\n\r\x8a") + '\0');
}

TEST(finish_text_write, writes_the_file_exactly_and_closes_it) {
  temp_dir dir;
  text_writer writer;
  ASSERT_TRUE(create_written_file(dir / "out", writer));
  write_text(writer, "A\nB");
  finish_text_write(writer);
  // Finishing gives the descriptor up and marks the writer with -1; the content is then read back
  // by path.
  EXPECT_EQ(writer.fd, -1);
  EXPECT_EQ(read_file(dir / "out"), "A\r\nB");
}

TEST(open_text_write, truncates_an_existing_file) {
  temp_dir dir;
  // Longer than the new text, so any old bytes left behind would show at the end of the file.
  write_file(dir / "out", "an older and longer content\r\n");
  {
    // No finish call is made: the buffered text reaches the file when the writer is destroyed at
    // the end of the block, so the file must be read after it.
    text_writer writer;
    ASSERT_TRUE(create_written_file(dir / "out", writer));
    write_text(writer, "new\n");
  }
  EXPECT_EQ(read_file(dir / "out"), "new\r\n");
}

TEST(open_text, reports_what_the_platform_refuses) {
  temp_dir dir;
  text_reader reader;
  // A file that can't be opened is reported by a false result, unlike a read that fails later,
  // which throws.
  EXPECT_FALSE(open_text_read(dir / "absent", reader));
  text_writer writer;
  EXPECT_FALSE(create_written_file(dir / "no-such-dir/out", writer));
}

// A write seam that takes `room` bytes in all and then refuses with ENOSPC; the
// file offset carries the count.
template <off_t room>
ssize_t write_into(int fd, const void* data, size_t size) {
  // Moving by zero from the current place just returns the offset. Keeping the count there lets a
  // plain function serve as the seam, with no state carried from one test to the next.
  off_t offset = ::lseek(fd, 0, SEEK_CUR);
  if (offset >= room) {
    errno = ENOSPC;
    return -1;
  }
  // The offset is below room at this point, so the difference is positive and the cast keeps its
  // value.
  size_t left = static_cast<size_t>(room - offset);
  return ::write(fd, data, size < left ? size : left);
}

TEST(flush_text, a_refused_write_is_a_run_failure) {
  text_writer full;
  attach_text_write(memory_file(""), full, write_into<0>);
  // This text fits the buffer, so the refusal comes out at the flush and not here.
  write_text(full, "A\n");
  EXPECT_THROW(flush_text(full), run_failure);
  // Once failed, the writer stays failed: nothing later can slip through.
  EXPECT_THROW(flush_text(full), run_failure);

  text_writer partly;
  attach_text_write(memory_file(""), partly, write_into<3>);
  // Five bytes once the line feed is CR LF. The seam takes three, which is a short write and no
  // error; the refusal comes when the other two are offered.
  write_text(partly, "AB\nC");
  EXPECT_THROW(finish_text_write(partly), run_failure);
}

TEST(write_text, a_refused_write_when_the_buffer_fills_is_a_run_failure) {
  text_writer writer;
  attach_text_write(memory_file(""), writer, write_into<100>);
  // One character more than the buffer holds makes write_text itself write out, so the failure
  // must come from it without a flush.
  EXPECT_THROW(write_text(writer, repeat(write_buffer_size + 1, 'x')), run_failure);
}

TEST(flush_text, partial_writes_are_carried_on_until_done) {
  text_writer writer;
  int fd = memory_file("");
  attach_text_write(fd, writer, [](int to, const void* data, size_t size) {
    // The text is 23 bytes on disk, so at 5 bytes a call it takes at least five calls, each going
    // on from where the last one stopped.
    return ::write(to, data, size < 5 ? size : 5);
  });
  write_text(writer, "A long line\nand more\n");
  EXPECT_EQ(written_bytes(writer), "A long line\r\nand more\r\n");
}

}  // namespace
