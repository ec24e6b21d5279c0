// The lines a pass writes about the area's messages: their one shape, and a sender's
// name that can neither break a line nor pass for another's.
#include <gtest/gtest.h>

#include "netmail/pass_lines.h"

namespace {

TEST(pass_lines, names_are_quoted_and_every_byte_but_printable_ascii_escaped) {
  struct name_case {
    std::string name;
    const char* shown;
  };
  const name_case cases[] = {
      {"Jo Sender", "\"Jo Sender\""},
      {"", "\"\""},
      {"M\x81LLER", "\"M\\x81LLER\""},
      {"Cy\rCarr\n", "\"Cy\\x0dCarr\\x0a\""},
      {std::string("a\0b", 3), "\"a\\x00b\""},
      {"say \"hi\" \\o/", "\"say \\x22hi\\x22 \\x5co/\""},
      {"\x7f\xff", "\"\\x7f\\xff\""},
  };
  for (const name_case& c : cases) EXPECT_EQ(shown_name(c.name), c.shown) << c.shown;
}

TEST(pass_lines, each_line_names_the_message_in_its_area) {
  netmail_request request;
  request.sender_name = "Pat Point";
  request.sender = *parse_address("2:250/2.5@fidonet");
  EXPECT_EQ(answered_line("/var/spool/ftn/netmail", "12.msg", request, "40.msg"),
            "molvek-netmail: /var/spool/ftn/netmail/12.msg: answered \"Pat Point\" at 2:250/2.5 "
            "by /var/spool/ftn/netmail/40.msg");
  EXPECT_EQ(would_answer_line("netmail", "12.MSG", request),
            "molvek-netmail: netmail/12.MSG: would answer \"Pat Point\" at 2:250/2.5");
  EXPECT_EQ(left_line("netmail", "3.msg", "shorter than a message header"),
            "molvek-netmail: netmail/3.msg: left as it is: shorter than a message header");
}

}  // namespace
