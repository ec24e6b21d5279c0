// Reply netmails: the header from the pending list, the kludges for each kind of
// address, molvek's subject cut to its field and its text after the kludges.
#include <gtest/gtest.h>

#include "netmail/reply_writer.h"
#include "support/netmail_fixture.h"

namespace {

// The results of parse_address are dereferenced unchecked, so both strings must be addresses it
// can parse. The serial begins with two zero digits, so a MSGID that did not pad it to eight
// digits would fail to match 00c0ffee.
netmail_request request_from(const char* sender, const char* recipient) {
  netmail_request request;
  request.sender_name = "M\x9aLLER";
  request.sender = *parse_address(sender);
  request.recipient = *parse_address(recipient);
  request.serial = 0x00c0ffee;
  return request;
}

// A reply swaps the ends of its request: the request's recipient becomes the origin and its sender
// the destination. INTL names the destination first and leaves out points and domains. A point
// other than zero gets a line of its own, TOPT for the destination and FMPT for the origin, while
// MSGID carries the origin's address whole.
TEST(reply_writer, the_kludges_for_each_kind_of_address) {
  struct kludge_case {
    const char* what;
    netmail_request request;
    ftn_charset charset;  // the reply's
    std::string kludges;
  };
  // The sender's point 5 becomes TOPT 5; the recipient has no point, so no FMPT line is expected.
  // REPLY repeats the request's MSGID unchanged.
  netmail_request full = request_from("2:250/2.5", "2:250/1");
  full.msgid = "2:250/2.5 1a2b3c4d";
  full.chrs = "CP437 2";
  // The domain belongs in MSGID but not in INTL, and with msgid left unset no REPLY line may
  // appear.
  netmail_request zone = request_from("3:633/2", "3:633/1@othernet");
  netmail_request our_point = request_from("2:250/2", "2:250/1.9");
  // Literals are split after \x01 where the next letter is C or F, because a hex escape swallows
  // the hex digits that follow it.
  const kludge_case cases[] = {
      {"a point sender, with MSGID and CHRS", full, cp437_charset,
       "\x01INTL 2:250/2 2:250/1\r\x01TOPT 5\r\x01MSGID: 2:250/1 00c0ffee\r"
       "\x01REPLY: 2:250/2.5 1a2b3c4d\r\x01PID: molvek-netmail 1.0.0\r\x01"
       "CHRS: CP437 2\r"},
      {"another zone, an address with a domain, no MSGID or CHRS", zone, cp437_charset,
       "\x01INTL 3:633/2 3:633/1\r\x01MSGID: 3:633/1@othernet 00c0ffee\r"
       "\x01PID: molvek-netmail 1.0.0\r\x01"
       "CHRS: CP437 2\r"},
      {"from a point of ours, a reply in UTF-8", our_point, *find_charset("UTF-8"),
       "\x01INTL 2:250/2 2:250/1\r\x01"
       "FMPT 9\r\x01MSGID: 2:250/1.9 00c0ffee\r"
       "\x01PID: molvek-netmail 1.0.0\r\x01"
       "CHRS: UTF-8 4\r"},
  };
  for (const kludge_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(reply_kludges(c.request, c.charset), c.kludges);
  }
}

TEST(reply_writer, the_header_answers_the_request) {
  netmail_request request = request_from("3:633/2.7", "2:250/1");
  // The reply's own addressee must not reach the header, which takes the name from the request. Of
  // the 80 subject bytes 71 survive, since the 72-byte field keeps one for its NUL.
  molvek_reply reply{"ignored", std::string(80, 'S'), "line one\rline two\r"};
  std::tm now{};
  // A tm counts years from 1900 and months from 0, so 126 and 11 come out as Dec 26.
  now.tm_year = 126;
  now.tm_mon = 11;
  now.tm_mday = 25;
  now.tm_hour = 14;
  const std::string bytes =
      reply_message(request, reply, "MOLVEK", {cp437_charset, cp437_charset}, now, true);
  const message_header header = header_of(bytes);
  EXPECT_EQ(header.from, "MOLVEK");
  EXPECT_EQ(header.to, "M\x9aLLER") << "the name's bytes from the pending list";
  EXPECT_EQ(header.subject, std::string(71, 'S')) << "cut to the field";
  EXPECT_EQ(header.date, "25 Dec 26  14:00:00");
  EXPECT_EQ(header.attribute, message_attribute::is_private | message_attribute::kill_sent |
                                  message_attribute::local);
  const std::string kept =
      reply_message(request, reply, "MOLVEK", {cp437_charset, cp437_charset}, now, false);
  EXPECT_EQ(header_of(kept).attribute, message_attribute::is_private | message_attribute::local)
      << "kept: no Kill/Sent";
  // The last argument may change the attribute word only; everything after the header has to stay
  // the same.
  EXPECT_EQ(kept.substr(message_header_size), bytes.substr(message_header_size));
  EXPECT_EQ(header.orig_zone, 2);
  EXPECT_EQ(header.orig_net, 250);
  EXPECT_EQ(header.orig_node, 1);
  EXPECT_EQ(header.orig_point, 0);
  EXPECT_EQ(header.dest_zone, 3);
  EXPECT_EQ(header.dest_net, 633);
  EXPECT_EQ(header.dest_node, 2);
  EXPECT_EQ(header.dest_point, 7);
  EXPECT_EQ(header.reply_to, 0);
  EXPECT_EQ(header.times_read, 0);
  EXPECT_EQ(text_of(bytes), reply_kludges(request, cp437_charset) + "line one\rline two\r");
  // The text compared above is without its terminator, so the closing NUL is checked on the raw
  // bytes.
  EXPECT_EQ(bytes.back(), '\0');
}

// Which character set a reply is in: the request's when it is known, else the BBS's,
// with a reason that shows the request's bytes safely.
TEST(reply_writer, the_reply_charset_follows_the_request) {
  struct charset_case {
    const char* chrs;      // the request's CHRS value; nullptr: none
    const char* reply;     // the reply's CHRS value
    const char* problem;   // a part of the reason given, or "" for none
  };
  const charset_case cases[] = {
      {nullptr, "CP437 2", ""},
      {"CP437 2", "CP437 2", ""},
      {"UTF-8 4", "UTF-8 4", ""},
      {"latin-1", "LATIN-1 2", ""},
      {"IBMPC 2", "CP437 2", ""},
      {"KLINGON 2", "CP437 2", "its CHRS \"KLINGON 2\" names a character set not known here: "
                               "the reply is in CP437 2"},
      {"\x9a\" 2", "CP437 2", "its CHRS \"\\x9a\\x22 2\""},
  };
  for (const charset_case& c : cases) {
    SCOPED_TRACE(c.chrs ? c.chrs : "no CHRS");
    netmail_request request = request_from("2:250/2", "2:250/1");
    // A null entry leaves chrs as the request was built, which stands for a netmail without the
    // kludge.
    if (c.chrs) request.chrs = c.chrs;
    std::string problem;
    EXPECT_EQ(chrs_value(reply_charset(request, cp437_charset, problem)), c.reply);
    // An empty reason needs its own comparison, because searching for "" succeeds in every string
    // and would hide an unwanted problem.
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
}

// A reply in another character set: molvek's subject and text converted, the sender's
// name as they sent it, and a subject that grows cut whole characters short of its field.
TEST(reply_writer, the_subject_and_text_are_converted_and_the_name_is_not) {
  netmail_request request = request_from("2:250/2", "2:250/1");
  // The name is already UTF-8. Converting it from CP437 like the subject would encode its two
  // bytes for the u-umlaut a second time.
  request.sender_name = "J\xc3\xbcrgen";
  const ftn_charset utf8 = *find_charset("UTF-8 4");
  molvek_reply reply{"ignored", "Directory from Z\x81rich.", "Dateien f\x81r G\x84ste\r"};
  const std::string bytes = reply_message(request, reply, "MOLVEK", {cp437_charset, utf8}, {}, true);
  EXPECT_EQ(header_of(bytes).to, "J\xc3\xbcrgen");
  EXPECT_EQ(header_of(bytes).subject, "Directory from Z\xc3\xbcrich.");
  EXPECT_EQ(text_of(bytes), reply_kludges(request, utf8) + "Dateien f\xc3\xbcr G\xc3\xa4ste\r");

  // In CP437 this subject is 71 bytes and would fit. In UTF-8 the last character takes two, making
  // 72, so the cut must be measured after conversion and must drop the character whole.
  reply.subject = std::string(70, 'S') + "\x81";
  EXPECT_EQ(header_of(reply_message(request, reply, "MOLVEK", {cp437_charset, utf8}, {}, true)).subject,
            std::string(70, 'S'))
      << "two bytes of UTF-8 do not fit the 71 bytes left";
}

}  // namespace
