// Stored messages: the header's fields at their limits and out of them, the malformed
// headers and texts a netmail area can hold, and the kludge lines read in any pieces.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "netmail/stored_message.h"
#include "support/test_support.h"

namespace {

// Lays out one fixed-size field: the text, a NUL, then garbage up to the size. "Jo" in 36 bytes
// gives two letters, a NUL and 33 garbage bytes. A text as long as the field gets no NUL at all,
// which is how the tests below build an unterminated field.
std::string field(const std::string& text, size_t size, char garbage = '\x7f') {
  std::string bytes = text;
  bytes.resize(size, garbage);
  if (text.size() < size) bytes[text.size()] = '\0';
  return bytes;
}

// A raw header: each text field followed by a NUL and garbage, as crashmail leaves it.
std::string raw_header(const std::string& from, const std::string& to, const std::string& subject,
                       const std::string& date = "25 Dec 26  12:23:43") {
  // The four text fields take 36 + 36 + 72 + 20 = 164 bytes; the resize then adds the numeric
  // words, all zero.
  std::string bytes = field(from, 36) + field(to, 36) + field(subject, 72) + field(date, 20);
  bytes.resize(message_header_size, '\0');
  return bytes;
}

// Passes on the reason read_header gives, where an empty string means the header is sound.
std::string problem_of(const std::string& bytes) {
  message_header header;
  return read_header(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), header);
}

TEST(stored_message, text_fields_at_their_limits_and_past_them) {
  struct header_case {
    const char* what;
    std::string bytes;
    const char* problem;  // empty: sound
  };
  // These are the longest texts that still leave room for a NUL in fields of 36 and 72 bytes; one
  // more character makes the header malformed.
  const std::string name35(35, 'N'), subject71(71, 'S');
  // The date is treated differently from the names and the subject: all 20 bytes may be filled
  // without a NUL and the header is still sound. A length of 189 is one short of the 164 text
  // bytes plus 13 words of two bytes.
  const header_case cases[] = {
      {"every field full but its NUL", raw_header(name35, name35, subject71), ""},
      {"empty fields", raw_header("", "", ""), ""},
      {"a sender's name without its NUL", raw_header(std::string(36, 'N'), "MOLVEK", "-a"),
       "its sender's name has no NUL"},
      {"an addressee's name without its NUL", raw_header("Jo", std::string(36, 'N'), "-a"),
       "its addressee's name has no NUL"},
      {"a subject without its NUL", raw_header("Jo", "MOLVEK", std::string(72, 'S')),
       "its subject has no NUL"},
      {"a date written full", raw_header("Jo", "MOLVEK", "-a", std::string(20, 'D')), ""},
      {"one byte short of a header", raw_header("Jo", "MOLVEK", "-a").substr(0, 189),
       "shorter than a message header"},
      {"an empty file", "", "shorter than a message header"},
  };
  for (const header_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(problem_of(c.bytes), c.problem);
  }
}

// Each field here carries garbage after its NUL, so a reader that took the full width would return
// it. The byte 0x9a must also come back as it was, not converted or dropped.
TEST(stored_message, a_field_ends_at_its_nul_whatever_follows) {
  message_header header;
  std::string bytes = raw_header("Jo\x9a", "MOLVEK", "-ab");
  ASSERT_EQ(read_header(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), header),
            "");
  EXPECT_EQ(header.from, "Jo\x9a");
  EXPECT_EQ(header.to, "MOLVEK");
  EXPECT_EQ(header.subject, "-ab");
  EXPECT_EQ(header.date, "25 Dec 26  12:23:43");
}

TEST(stored_message, every_word_lies_where_the_format_puts_it) {
  message_header header;
  header.from = "From";
  header.to = "To";
  header.subject = "Subject";
  header.date = "01 Jan 00  00:00:00";
  // The order of this list is the order of the words in the file, since the loop below derives
  // each offset from the index. Moving an entry changes what the test demands.
  uint16_t* words[] = {&header.times_read, &header.dest_node,  &header.orig_node, &header.cost,
                       &header.orig_net,   &header.dest_net,   &header.dest_zone, &header.orig_zone,
                       &header.dest_point, &header.orig_point, &header.reply_to,  &header.attribute,
                       &header.next_reply};
  // The values run from 0xf102 for the first word to 0xfd1a for the last. No two words share a low
  // or a high byte, so swapped words or swapped bytes both show up.
  for (size_t i = 0; i < 13; ++i) *words[i] = static_cast<uint16_t>(0x0102 * (i + 1) + 0xf000);
  const std::string bytes = header_bytes(header);
  ASSERT_EQ(bytes.size(), message_header_size);
  for (size_t i = 0; i < 13; ++i) {
    // Words start right after the text fields and are stored low byte first. The attribute, at
    // index 11, lies at 164 + 22 = 186.
    const size_t offset = 164 + 2 * i;
    EXPECT_EQ(static_cast<unsigned char>(bytes[offset]), *words[i] & 0xff) << offset;
    EXPECT_EQ(static_cast<unsigned char>(bytes[offset + 1]), *words[i] >> 8) << offset;
  }
  // The subject follows two names of 36 bytes, hence offset 72. The explicit length of 8 takes the
  // NUL into the comparison.
  EXPECT_EQ(bytes.substr(72, 8), std::string("Subject\0", 8));
  message_header back;
  ASSERT_EQ(read_header(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), back),
            "");
  EXPECT_EQ(back.attribute, header.attribute);
  EXPECT_EQ(back.next_reply, header.next_reply);
  EXPECT_EQ(back.times_read, header.times_read);
  EXPECT_EQ(back.from, "From");
}

// Writing cuts an overlong text where reading would reject it, so a header built from any length
// of name can be read back: 50 bytes become 35 and 100 become 71.
TEST(stored_message, texts_too_long_for_their_fields_are_cut_with_room_for_the_nul) {
  message_header header;
  header.from = std::string(50, 'F');
  header.subject = std::string(100, 'S');
  const std::string bytes = header_bytes(header);
  message_header back;
  ASSERT_EQ(read_header(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), back),
            "");
  EXPECT_EQ(back.from, std::string(35, 'F'));
  EXPECT_EQ(back.subject, std::string(71, 'S'));
  // The message ends in a single NUL after its text. The length 6 is spelled out because a string
  // built from the bare literal would stop before that NUL.
  EXPECT_EQ(message_bytes(header, "text\r").substr(message_header_size),
            std::string("text\r\0", 6));
}

// The text is a std::string so that a case can hold a NUL inside it; the problem must match the
// returned reason exactly, and is empty for a sound text.
struct kludge_case {
  const char* what;
  std::string text;
  const char* problem;
};

TEST(stored_message, kludge_lines_cut_short_or_with_bad_fields_are_malformed) {
  // A kludge line has to end in a CR before the text or its NUL ends, while an ordinary text may
  // lack its NUL. Nodes and points are 16-bit numbers, so 70000 and 65536 are refused. Kludges the
  // reader does not know pass without complaint.
  const kludge_case cases[] = {
      {"sound", "\x01INTL 2:250/1 2:250/2\r\x01MSGID: 2:250/2 12345678\rhi\r", ""},
      {"INTL with one address", "\x01INTL 2:250/1\rhi\r", "its INTL line is cut short"},
      {"INTL out of range", "\x01INTL 2:250/70000 2:250/2\r", "its INTL line holds a bad address"},
      {"FMPT out of range",
       "\x01"
       "FMPT 65536\r",
       "its FMPT line holds a bad point"},
      {"TOPT not a number", "\x01TOPT five\r", "its TOPT line holds a bad point"},
      {"MSGID without a serial", "\x01MSGID: 2:250/2\r", "its MSGID line is cut short"},
      {"REPLY without a serial", "\x01REPLY: 2:250/1\r", "its REPLY line is cut short"},
      {"REPLY empty", "\x01REPLY:\r", "its REPLY line is cut short"},
      {"a kludge the text ends in", "hi\r\x01Via 2:250/2 @2026",
       "a kludge line is cut short by "
       "the end of the text"},
      {"a kludge the NUL ends", std::string("\x01MSGID: 2:250/2 1\0garbage", 25),
       "a kludge line is cut short by the end of the text"},
      {"an unknown kludge", "\x01TZUTC: 0100\r\x01X\r", ""},
      {"a text without its NUL", "\x01INTL 2:250/1 2:250/2\rhi\r", ""},
      {"an empty text", "", ""},
  };
  for (const kludge_case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh object for each case keeps values read from one text out of the next.
    message_kludges kludges;
    EXPECT_EQ(read_kludges(c.text, kludge_scope::whole, kludges), c.problem);
  }
}

TEST(stored_message, kludges_are_read_with_lf_after_cr_and_garbage_after_the_nul) {
  static const char raw[] =
      "\x01"
      "FMPT 5\r\n\x01INTL 3:633/1 2:250/2\r\n\x01TOPT 7\r\x01MSGID: 2:250/2.5 0badf00d  \r"
      "\x01PID: crashwrite 1.7\r\x01"
      "CHRS: CP437 2\rbody with \x01INTL 9:9/9 9:9/9 inside\r"
      "\x01Via 2:250/2 @20261225.1 CrashMail\r\x01Via nonsense\r\0\x01Via 1:1/1 @x\r";
  // Subtracting one drops the NUL the compiler adds, but the one written inside the array stays,
  // with the Via line behind it.
  const std::string text(raw, sizeof raw - 1);
  message_kludges k;
  ASSERT_EQ(read_kludges(text, kludge_scope::whole, k), "");
  EXPECT_EQ(k.fmpt, 5);
  EXPECT_EQ(k.topt, 7);
  // The LF after the FMPT line must be skipped, or this INTL would not count as starting a line.
  // The INTL in the middle of the body line must not replace it.
  EXPECT_EQ(format_address(*k.intl_dest), "3:633/1");
  EXPECT_EQ(format_address(*k.intl_orig), "2:250/2");
  // The two spaces before the CR are trimmed.
  EXPECT_EQ(k.msgid, "2:250/2.5 0badf00d");
  EXPECT_EQ(k.pid, "crashwrite 1.7");
  EXPECT_EQ(k.chrs, "CP437 2");
  ASSERT_EQ(k.via.size(), 2u);  // the one after the NUL is garbage
  EXPECT_EQ(format_address(*k.via[0]), "2:250/2");
  // A Via line whose address cannot be read still takes its place in the list, as an empty entry.
  EXPECT_FALSE(k.via[1].has_value());

  // The same text read in the leading scope stops at the first line that is not a kludge, so
  // neither Via line after the body is seen.
  message_kludges leading;
  ASSERT_EQ(read_kludges(text, kludge_scope::leading, leading), "");
  EXPECT_EQ(leading.msgid, "2:250/2.5 0badf00d");
  EXPECT_TRUE(leading.via.empty()) << "the leading kludges stop at the body";
}

// CHARSET, the older name of CHRS, gives the character set too; the first of the two counts.
TEST(stored_message, charset_is_read_as_chrs) {
  struct charset_case {
    const char* text;
    const char* chrs;
  };
  const charset_case cases[] = {
      {"\x01" "CHARSET: LATIN-1\rhi\r", "LATIN-1"},
      {"\x01" "CHARSET: LATIN-1\r\x01" "CHRS: UTF-8 4\rhi\r", "LATIN-1"},
      {"\x01" "CHRS: UTF-8 4\r\x01" "CHARSET: LATIN-1\rhi\r", "UTF-8 4"},
  };
  for (const charset_case& c : cases) {
    SCOPED_TRACE(c.text);
    message_kludges k;
    ASSERT_EQ(read_kludges(c.text, kludge_scope::leading, k), "");
    EXPECT_EQ(k.chrs, c.chrs);
  }
}

// A read seam that hands out one byte per call, so every line crosses pieces.
long one_byte_at_a_time(int fd, void* data, size_t size, int64_t offset) {
  // A request for no bytes stays at none; any larger one is cut to a single byte. Reading by
  // offset leaves the descriptor's position alone.
  return ::pread(fd, data, size < 1 ? size : 1, static_cast<off_t>(offset));
}

// Fails as pread does, with -1 and errno set, so the caller has a cause to hand back.
long failing_read(int, void*, size_t, int64_t) {
  errno = EIO;
  return -1;
}

TEST(stored_message, a_file_read_in_any_pieces_gives_the_same_kludges) {
  // The long body line puts the Via line more than 10,000 bytes in, so finding it means reading on
  // well past the leading kludges.
  const std::string text = "\x01INTL 2:250/1 2:250/2\r\x01MSGID: 2:250/2 00000001\r" +
                           std::string(10000, 'x') + "\r\x01Via 2:250/2 @1\r";
  int fd = memory_file(std::string(message_header_size, '\0') + text + std::string(1, '\0'));
  // Read from the file alone, or after a first piece read with the header.
  for (size_t first : {size_t(0), size_t(30), text.size(), text.size() + 1}) {
    for (message_read read : {message_read(nullptr), message_read(one_byte_at_a_time)}) {
      SCOPED_TRACE(std::to_string(first) + " bytes read with the header");
      // The first piece may be empty, stop at byte 30 between "MSGID: " and its value, hold the
      // text without its NUL, or hold both.
      const std::string head = (text + std::string(1, '\0')).substr(0, first);
      message_kludges k;
      int error = -1;
      // The flag beside the piece is true only when it includes the closing NUL. The error starts
      // at -1, so the check for 0 below proves that success sets it.
      EXPECT_EQ(read_kludges(fd, {head, first > text.size()}, kludge_scope::whole, k, error, read),
                "");
      EXPECT_EQ(error, 0);
      EXPECT_EQ(k.msgid, "2:250/2 00000001");
      EXPECT_EQ(k.via.size(), 1u);
    }
  }
  message_kludges k;
  int error = 0;
  // What matters for a failed read is the error passed out, which must be the errno value of the
  // seam.
  read_kludges(fd, {}, kludge_scope::whole, k, error, failing_read);
  EXPECT_EQ(error, EIO);
  ::close(fd);
}

TEST(stored_message, the_date_field_is_written_as_the_format_says) {
  std::tm when{};
  when.tm_year = 126;
  when.tm_mon = 11;
  when.tm_mday = 25;
  when.tm_hour = 9;
  when.tm_min = 3;
  when.tm_sec = 7;
  EXPECT_EQ(format_message_date(when), "25 Dec 26  09:03:07");
  // Year 100 is 2000 and must be written 00, since only the last two digits are kept. The day is
  // padded to two digits as well.
  when.tm_year = 100;
  when.tm_mon = 0;
  when.tm_mday = 1;
  EXPECT_EQ(format_message_date(when), "01 Jan 00  09:03:07");
  // The date takes 19 characters, leaving the last byte of its field for the NUL.
  EXPECT_EQ(format_message_date(when).size(), date_field_size - 1);
}

}  // namespace
