// The limits against abuse: the counts file, the decisions for one batch and across
// passes, and whole passes that mark a request over a limit and say which it met.
#include <gtest/gtest.h>

#include "netmail/ftn_address.h"
#include "netmail/netmail_failure.h"
#include "netmail/reply_limits.h"
#include "support/netmail_fixture.h"

namespace {

// A request from `orig`, its MSGID's serial `serial`.
test_netmail mail_from(const std::string& orig, const std::string& serial) {
  test_netmail mail;
  mail.orig = orig;
  // The serial is joined on as text, so callers pass it as eight hex digits, such as "000000ff",
  // which gives "2:250/2 000000ff".
  mail.msgid = orig + " " + serial;
  return mail;
}

netmail_request request_from(const std::string& address, uint32_t serial) {
  netmail_request request;
  // The parsed address is dereferenced unchecked, so a caller must pass one that parses, with a
  // node: "2:250/2" or "2:250/2.5".
  request.sender = *parse_address(address);
  request.serial = serial;
  return request;
}

TEST(reply_limits, the_counts_file_round_trips_and_a_damaged_one_is_refused) {
  const std::vector<counted_reply> counts = {{1767225600, "2:250/2", 0x1a2b3c4d},
                                             {1767225601, "2:250/2.5", 7}};
  const std::string bytes = format_reply_counts(counts);
  // The exact bytes pin the format: the serial is written as eight lower-case hex digits padded
  // with zeros, so 7 becomes 00000007, and a closing "end" line follows the last entry.
  EXPECT_EQ(bytes,
            "molvek-netmail reply counts 1\n1767225600 2:250/2 1a2b3c4d\n"
            "1767225601 2:250/2.5 00000007\nend\n");
  std::optional<std::vector<counted_reply>> back = parse_reply_counts(bytes);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[1].address, "2:250/2.5");
  EXPECT_EQ((*back)[1].serial, 7u);
  EXPECT_EQ((*back)[0].time, 1767225600);
  // Four kinds of damage, in order: the closing "end" line cut off (its four bytes), a line that
  // is no entry, an address without a node, and a serial shorter than eight digits. One bad line
  // refuses the whole file.
  for (const std::string& damaged :
       {bytes.substr(0, bytes.size() - 4), std::string("molvek-netmail reply counts 1\nx\nend\n"),
        std::string("molvek-netmail reply counts 1\n12 2:250 0000000a\nend\n"),
        std::string("molvek-netmail reply counts 1\n12 2:250/2 a\nend\n")})
    EXPECT_FALSE(parse_reply_counts(damaged)) << damaged;
  // A list with no entries is valid, and differs from a refused one: the optional holds an empty
  // vector.
  EXPECT_TRUE(parse_reply_counts("molvek-netmail reply counts 1\nend\n"));
}

TEST(reply_limits, limit_values) {
  // Zero is itself refused as a limit, so value_or(0) can stand for a refusal without being
  // mistaken for a parsed value.
  EXPECT_EQ(parse_limit("10").value_or(0), 10u);
  // The largest limit taken is 10^15; one more is refused in the loop below.
  EXPECT_EQ(parse_limit("1000000000000000").value_or(0), 1000000000000000u);
  for (const char* wrong : {"0", "", "-1", "1e3", "10 ", "1000000000000001", "99999999999999999"})
    EXPECT_FALSE(parse_limit(wrong)) << wrong;
}

// One batch after another, 24 hours apart and not: which replies go, and the limit met.
TEST(reply_limits, each_reply_goes_while_its_address_and_the_pass_are_under_the_limits) {
  // A fixed time, so that the cases can sit exactly on the edge of the window.
  const std::time_t now = 1767225600;
  const std::string replies_met = "--max-replies 2 (replies to one address in 24 hours)";
  const std::string bytes_met = "--max-bytes 1000 (reply bytes in one pass)";
  struct batch_case {
    const char* what;
    // Replies counted by earlier passes. One aged reply_window - 1 seconds still counts; one aged
    // exactly reply_window is dropped.
    std::vector<counted_reply> before;
    std::vector<netmail_request> requests;
    // Runs parallel to requests. A size of 0 means no reply is due: with sizes 0, 100, 100 and a
    // limit of two replies, the third request still goes.
    std::vector<uint64_t> sizes;
    // One entry for each request, in order: empty when the reply goes, else the text of the limit
    // it met.
    std::vector<std::string> met;
    // Entries left after the decision: old ones dropped, replies that go added, those held back
    // left out. A reply already counted under the same address and serial is not added again, so
    // two repeated requests leave 2 entries, not 4.
    size_t counted_after;
  };
  // The byte limit is inclusive and a held reply uses none of it: with sizes 600, 600, 400 and a
  // limit of 1000, the first goes, the second would make 1200 and is held, and the third makes
  // exactly 1000 and goes.
  const batch_case cases[] = {
      {"two from one address go, the third meets the limit",
       {},
       {request_from("2:250/2", 1), request_from("2:250/2", 2), request_from("2:250/2", 3)},
       {100, 100, 100},
       {"", "", replies_met},
       2},
      {"another address and another point count apart",
       {},
       {request_from("2:250/2", 1), request_from("2:250/2", 2), request_from("2:250/2.5", 3),
        request_from("3:633/2", 4)},
       {100, 100, 100, 100},
       {"", "", "", ""},
       4},
      {"replies within the last 24 hours count",
       {{now - 3600, "2:250/2", 90}, {now - reply_window + 1, "2:250/2", 91}},
       {request_from("2:250/2", 1)},
       {100},
       {replies_met},
       2},
      {"replies older than the window are dropped",
       {{now - reply_window - 5, "2:250/2", 90}, {now - reply_window, "2:250/2", 91}},
       {request_from("2:250/2", 1), request_from("2:250/2", 2)},
       {100, 100},
       {"", ""},
       2},
      {"a reply counted before a kill goes again, counted once",
       {{now - 60, "2:250/2", 1}, {now - 60, "2:250/2", 2}},
       {request_from("2:250/2", 1), request_from("2:250/2", 2)},
       {100, 100},
       {"", ""},
       2},
      {"the bytes of one pass: a large reply is held back, a later small one goes",
       {},
       {request_from("2:250/2", 1), request_from("2:250/3", 2), request_from("2:250/4", 3)},
       {600, 600, 400},
       {"", bytes_met, ""},
       2},
      {"a reply not due takes nothing",
       {},
       {request_from("2:250/2", 1), request_from("2:250/2", 2), request_from("2:250/2", 3)},
       {0, 100, 100},
       {"", "", ""},
       2},
  };
  for (const batch_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own account, since the decision changes it: two replies to an address and
    // 1000 bytes allowed.
    reply_account account{{2, 1000}, c.before, 0};
    EXPECT_EQ(decide_replies(account, c.requests, c.sizes, now), c.met);
    EXPECT_EQ(account.counts->size(), c.counted_after);
  }
  // The bytes of one pass run on across its batches.
  reply_account account{{100, 1000}, std::vector<counted_reply>{}, 0};
  // The same account is passed to both calls, and its reply limit of 100 is out of reach, so bytes
  // alone decide: 700 goes, then 400 more would make 1100 and is held.
  EXPECT_EQ(decide_replies(account, {request_from("2:250/2", 1)}, {700}, now),
            std::vector<std::string>{""});
  EXPECT_EQ(decide_replies(account, {request_from("2:250/3", 2)}, {400}, now),
            std::vector<std::string>{bytes_met});
}

// Whole passes: twelve requests from one address; ten are answered, two marked and named;
// the next pass, the day's count still full, answers none of a new one.
TEST(reply_limits, a_request_over_a_limit_is_marked_not_answered_and_named) {
  gateway_setup setup;
  // Names run from 2.msg to 13.msg and serials from 00000000 to 0000000b. The serials must differ,
  // because a repeated address and serial is counted once and the limit would not be reached.
  for (int i = 0; i < 12; ++i)
    setup.put(std::to_string(i + 2) + ".msg",
              mail_from("2:250/2", "0000000" + std::string(1, "0123456789ab"[i])));
  pass_result pass = run_gateway(setup);
  EXPECT_EQ(pass.status, 0) << pass.err;
  EXPECT_EQ(replies_in(setup).size(), 10u);
  const std::string prefix = "molvek-netmail: " + setup.area + "/";
  // Requests are taken in order of message number, so the eleventh and twelfth are the ones over
  // the limit.
  for (const char* over : {"12.msg", "13.msg"})
    EXPECT_NE(pass.err.find(prefix + over +
                            ": not answered, marked Received: \"Jo Sender\" at 2:250/2 met "
                            "--max-replies 10 (replies to one address in 24 hours)\n"),
              std::string::npos)
        << pass.err;
  // Answered or not, all twelve carry the Received mark.
  for (int i = 0; i < 12; ++i)
    EXPECT_TRUE(header_of(setup.message(std::to_string(i + 2) + ".msg")).attribute &
                message_attribute::received);
  setup.put("40.msg", mail_from("2:250/2", "000000ff"));
  setup.put("41.msg", mail_from("2:250/3", "00000001"));
  // The byte limit is set well above what one reply needs, so that 40.msg can only meet the count
  // kept from the pass before.
  pass = run_gateway(setup, {"--max-bytes", "100000"});
  EXPECT_EQ(pass.status, 0) << pass.err;
  EXPECT_EQ(replies_in(setup).size(), 11u) << "another address is not held back";
  const std::string limited = prefix +
                              "40.msg: not answered, marked Received: \"Jo Sender\" at 2:250/2 met "
                              "--max-replies 10 (replies to one address in 24 hours)\n";
  EXPECT_NE(pass.err.find(limited), std::string::npos) << pass.err;
  // The README shows this line, for the area of its worked setup.
  const std::string readme = read_file(std::string(MOLVEK_SOURCE_DIR) + "/README.md");
  // The test's own area path is cut off and the README's put in its place, so a change to the
  // wording of this message needs the same change in the README.
  EXPECT_NE(readme.find("    molvek-netmail: /var/spool/ftn/netmail/" + limited.substr(prefix.size())),
            std::string::npos);
  EXPECT_NE(pass.err.find(prefix + "41.msg: answered"), std::string::npos) << pass.err;
  // A limit of bytes that the reply does not fit.
  setup.put("50.msg", mail_from("2:250/4", "00000001"));
  // The address is new, so its reply count is not in the way; a single reply larger than the byte
  // limit is held back even as the first of its pass.
  pass = run_gateway(setup, {"--max-bytes", "100"});
  EXPECT_EQ(pass.status, 0) << pass.err;
  EXPECT_NE(pass.err.find(prefix + "50.msg: not answered, marked Received: \"Jo Sender\" at "
                                   "2:250/4 met --max-bytes 100 (reply bytes in one pass)\n"),
            std::string::npos)
      << pass.err;
  EXPECT_EQ(replies_in(setup).size(), 11u);
  EXPECT_TRUE(header_of(setup.message("50.msg")).attribute & message_attribute::received);
  // A damaged count stops the pass before a reply goes, and names the file.
  write_file(setup.exchange + "/molvek-netmail.counts", "garbage");
  setup.put("60.msg", mail_from("2:250/4", "00000002"));
  pass = run_gateway(setup);
  EXPECT_EQ(pass.status, 1);
  // The whole error output is compared, so the pass may say nothing besides this.
  EXPECT_EQ(pass.err,
            "molvek-netmail: molvek-netmail.counts is not a list of reply counts; remove it to "
            "count afresh\n");
  // The request stays unmarked, unlike one that meets a limit.
  EXPECT_FALSE(header_of(setup.message("60.msg")).attribute & message_attribute::received);
}

// A dry run says which requests --max-replies would hold back, on the counts as they are,
// and the pass after it does what it said.
TEST(reply_limits, a_dry_run_names_what_the_reply_limit_would_hold_back) {
  gateway_setup setup;
  for (int i = 0; i < 3; ++i)
    setup.put(std::to_string(i + 2) + ".msg", mail_from("2:250/2", "0000000" + std::to_string(i)));
  // Two of the three are answered, which fills the count of 2:250/2 for the passes below.
  ASSERT_EQ(run_gateway(setup, {"--max-replies", "2"}).status, 0);
  setup.put("20.msg", mail_from("2:250/2", "00000010"));
  setup.put("21.msg", mail_from("2:250/3", "00000011"));
  setup.put("22.msg", mail_from("2:250/3", "00000012"));
  const std::string prefix = "molvek-netmail: " + setup.area + "/";
  const std::string held = ": would not answer, would mark Received: \"Jo Sender\" at ";
  pass_result dry = run_gateway(setup, {"--dry-run", "--max-replies", "2"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  const std::string limit = " meets --max-replies 2 (replies to one address in 24 hours)\n";
  // A dry run reports on standard output, where the real pass uses standard error. 20.msg meets
  // the full count, while 21.msg and 22.msg take both places of 2:250/3.
  EXPECT_EQ(dry.out, prefix + "20.msg" + held + "2:250/2" + limit + prefix +
                         "21.msg: would answer \"Jo Sender\" at 2:250/3\n" + prefix +
                         "22.msg: would answer \"Jo Sender\" at 2:250/3\n");
  // With one reply allowed, 21.msg takes the only place of 2:250/3 and 22.msg is held, though
  // neither has been answered yet.
  dry = run_gateway(setup, {"--dry-run", "--max-replies", "1"});
  EXPECT_NE(dry.out.find(prefix + "22.msg" + held + "2:250/3 meets --max-replies 1"),
            std::string::npos)
      << "the dry run counts what it would answer: " << dry.out;
  // The real pass still finds all three requests, which shows that the dry runs marked none of
  // them.
  pass_result pass = run_gateway(setup, {"--max-replies", "2"});
  EXPECT_EQ(pass.status, 0) << pass.err;
  EXPECT_NE(pass.err.find(prefix + "20.msg: not answered"), std::string::npos) << pass.err;
  EXPECT_NE(pass.err.find(prefix + "21.msg: answered"), std::string::npos) << pass.err;
  EXPECT_NE(pass.err.find(prefix + "22.msg: answered"), std::string::npos) << pass.err;
}

}  // namespace
