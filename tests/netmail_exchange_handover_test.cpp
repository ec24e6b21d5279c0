// The hand-over: no byte molvek would read as a line end, file end or 0 reaches it, a
// name cannot end molvek's reply early, and the batch never replaces a request file.
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/line_text.h"
#include "netmail/exchange_handover.h"
#include "netmail/netmail_failure.h"
#include "netmail/reply_reader.h"
#include "support/netmail_fixture.h"

namespace {

TEST(exchange_handover, bytes_that_break_a_line_become_blanks_and_the_rest_pass) {
  struct safe_case {
    std::string text;
    std::string subject;  // as a subject
    std::string name;     // as a sender's name
  };
  const safe_case cases[] = {
      {"Jo Sender", "Jo Sender", "Jo Sender"},
      {"a\rb\nc\x1a"
       "d",
       "a b c d", "a b c d"},
      {"\x8a\x80"
       "x",
       "  x", "  x"},  // LF and 0 once the top bit is cleared
      {"M\x9aLLER \x8d\x9a\xff", "M\x9aLLER \x8d\x9a\xff", "M\x9aLLER \x8d\x9a\xff"},
      {"-ab /EX", "-ab /EX", "-ab  EX"},  // only the name comes back in the reply
      {"x/ex", "x/ex", "x ex"},
      {"\xaf"
       "EX",
       "\xaf"
       "EX",
       " EX"},  // "/EX" once the top bits are cleared
      {"/\xc5\xd8", "/\xc5\xd8", " \xc5\xd8"},
      {"/Ex /eX", "/Ex /eX", "/Ex /eX"},  // not an end of message
      {"//EX", "//EX", "/ EX"},
  };
  for (const safe_case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(handed_over_subject(c.text), c.subject);
    EXPECT_EQ(handed_over_name(c.text), c.name);
  }
  for (int b = 0; b < 256; ++b) {
    const unsigned char low = static_cast<unsigned char>(b & 0x7f);
    EXPECT_EQ(breaks_a_line(static_cast<unsigned char>(b)),
              b == 13 || b == 26 || low == 10 || low == 0)
        << b;
  }
}

TEST(exchange_handover, the_service_names_must_fit_the_batch) {
  EXPECT_TRUE(fits_the_batch("MOLVEK", true));
  EXPECT_TRUE(fits_the_batch("File Lister", true));
  EXPECT_TRUE(fits_the_batch("2:250/1@fidonet", false));
  for (const char* bad : {"MOL@VEK", "A/EX", "A\rB", "A\x8a"})
    EXPECT_FALSE(fits_the_batch(bad, true)) << bad;
  EXPECT_FALSE(fits_the_batch("HUB/ex", false));
}

// Hostile names and subjects through the real molvek: one reply per request, each to
// the name handed over, none ended early.
TEST(exchange_handover, molvek_answers_every_request_of_a_hostile_batch) {
  const std::vector<std::string> hostile = {
      "Line\x8a"
      "From: SYSOP",
      "End\xaf"
      "EX",
      "end /ex",
      "CR\rTo: VICTIM",
      "Z\x1a"
      "after",
      "N\x80"
      "UL",
      "M\x9aLLER",
      "/EX",
      "\x8d\x8a\x8a",
      "",
  };
  std::vector<netmail_request> requests;
  for (const std::string& text : hostile) {
    netmail_request request;
    request.sender_name = text;
    request.subject = text.empty() ? "-a" : text;
    requests.push_back(request);
  }
  gateway_setup setup;
  write_file(setup.exchange + "/molvek.out", batch_text(requests, "MOLVEK", "HUB"));
  ASSERT_EQ(run_molvek(setup.exchange), 0);
  text_reader reader;
  open_replies(setup.exchange + "/molvek.in", reader);
  molvek_reply reply;
  size_t count = 0;
  while (next_reply(reader, reply)) {
    ASSERT_LT(count, requests.size());
    EXPECT_EQ(reply.to, handed_over_name(requests[count].sender_name)) << count;
    EXPECT_EQ(reply.subject, "Directory from HUB.");
    ++count;
  }
  EXPECT_EQ(count, requests.size());
}

TEST(exchange_handover, the_batch_appears_whole_and_never_replaces_a_request_file) {
  temp_dir dir;
  ASSERT_EQ(::chdir(dir.path.c_str()), 0);
  hand_over("To: MOLVEK @HUB\r\n");
  EXPECT_EQ(read_file(dir / "molvek.out"), "To: MOLVEK @HUB\r\n");
  EXPECT_FALSE(path_exists(dir / batch_temporary));
  EXPECT_THROW(hand_over("another batch"), netmail_failure);
  EXPECT_EQ(read_file(dir / "molvek.out"), "To: MOLVEK @HUB\r\n");
  ASSERT_EQ(::chdir("/"), 0);
}

TEST(exchange_handover, each_request_is_four_header_lines_and_its_end) {
  netmail_request request;
  request.sender_name = "Jo";
  request.subject = "-ab";
  EXPECT_EQ(batch_text({request, request}, "MOLVEK", "2:250/1"),
            "To: MOLVEK @2:250/1\r\nFrom: Jo\r\nSubject: -ab\r\n\r\n/EX\r\n"
            "To: MOLVEK @2:250/1\r\nFrom: Jo\r\nSubject: -ab\r\n\r\n/EX\r\n");
}

}  // namespace
