// Reading molvek.in back: a reply ends at the first line holding "/EX" or "/ex" as
// molvek's reader sees it, its text keeps the bytes as written with CR line ends.
#include <gtest/gtest.h>

#include "netmail/netmail_failure.h"
#include "netmail/reply_reader.h"
#include "support/test_support.h"

namespace {

std::vector<molvek_reply> replies_of(const std::string& bytes) {
  temp_dir dir;
  write_file(dir / "molvek.in", bytes);
  text_reader reader;
  open_replies(dir / "molvek.in", reader);
  std::vector<molvek_reply> replies;
  molvek_reply reply;
  while (next_reply(reader, reply)) replies.push_back(reply);
  return replies;
}

TEST(reply_reader, replies_split_where_molvek_reads_an_end_of_message) {
  const std::string first =
      "From: MOLVEK @HUB\r\nTo: M\x9aLLER\r\nSubject: Directory from HUB.\r\n\r\n"
      "Directory A\r\nrow \x8d\xe9\r\n\t(Server at HUB)\r\n/EX\r\n";
  const std::string second =
      "From: MOLVEK @HUB\r\nTo: Jo\r\nSubject: Directory from HUB.\r\n\r\nmenu /ex here\r\n";
  std::vector<molvek_reply> replies = replies_of(first + second);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].to, "M\x9aLLER");
  EXPECT_EQ(replies[0].subject, "Directory from HUB.");
  EXPECT_EQ(replies[0].text, "Directory A\rrow \x8d\xe9\r\t(Server at HUB)\r");
  EXPECT_EQ(replies[1].to, "Jo");
  EXPECT_EQ(replies[1].text, "") << "the line that ends a reply is not carried";
}

TEST(reply_reader, top_bit_bytes_that_read_as_an_end_of_message_end_the_reply) {
  // 0xAF reads as "/" once the top bit is cleared: molvek's reader and a BBS agree.
  std::vector<molvek_reply> replies = replies_of(
      "To: A\r\n\r\nx \xaf"
      "EX y\r\nTo: B\r\n\r\n/EX\r\n");
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1].to, "B");
}

TEST(reply_reader, a_file_that_ends_inside_a_reply_stops_the_pass) {
  EXPECT_THROW(replies_of("To: A\r\n\r\nbody\r\n"), netmail_failure);
  EXPECT_THROW(replies_of("To: A\r\n\r\n/EX\r\nTo: B\r\n"), netmail_failure);
  // A control-Z ends the file for molvek's reader too.
  EXPECT_THROW(replies_of("To: A\r\n\r\nbody\x1a/EX\r\n"), netmail_failure);
  EXPECT_EQ(replies_of("").size(), 0u);
  EXPECT_EQ(replies_of("To: A\r\n\r\n/EX\r\n\x1a"
                       "garbage")
                .size(),
            1u);
}

TEST(reply_reader, a_line_longer_than_a_read_keeps_its_bytes_and_one_line_end) {
  const std::string long_line(3 * general_line_limit, 'L');
  std::vector<molvek_reply> replies = replies_of("To: A\r\n\r\n" + long_line + "\r\n/EX\r\n");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].text, long_line + "\r");
}

}  // namespace
