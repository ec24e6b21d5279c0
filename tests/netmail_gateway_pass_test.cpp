// Whole passes of molvek-netmail over a netmail area, with the real molvek and with
// stand-ins for it that fail, answer wrongly, or let a tosser renumber meanwhile.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <set>

#include "netmail/stored_message.h"
#include "support/as_nobody.h"
#include "support/file_tree.h"
#include "support/netmail_fixture.h"

namespace {

// A stand-in for molvek: a shell script in the setup's root.
std::string fake_molvek(const gateway_setup& setup, const std::string& body) {
  const std::string path = setup.root / "fake-molvek";
  write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

const std::string real_molvek = std::string(MOLVEK_BINARY);

// The texts molvek gives the requests `mails`, as a netmail carries them: each reply's
// lines after its header block up to its /EX line, CR line ends. Made by running
// molvek on the batch a BBS would write, and cut up by plain string search.
std::vector<std::string> molvek_texts(const std::vector<test_netmail>& mails) {
  gateway_setup copy;
  std::string batch;
  for (const test_netmail& mail : mails)
    batch += "To: MOLVEK @HUB\r\nFrom: X\r\nSubject: " + mail.subject + "\r\n\r\n/EX\r\n";
  write_file(copy.exchange + "/molvek.out", batch);
  EXPECT_EQ(run_molvek(copy.exchange), 0);
  std::string replies = read_file(copy.exchange + "/molvek.in");
  std::vector<std::string> texts;
  for (size_t at = 0; at < replies.size();) {
    size_t end = replies.find("\r\n/EX\r\n", at);
    size_t body = replies.find("\r\n\r\n", at) + 4;
    std::string text = replies.substr(body, end + 2 - body);
    for (size_t cr = text.find("\r\n"); cr != std::string::npos; cr = text.find("\r\n", cr + 1))
      text.erase(cr + 1, 1);
    texts.push_back(text);
    at = end + 7;
  }
  return texts;
}

// The text after the kludge lines at the start.
std::string body_of(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && text[at] == '\x01') at = text.find('\r', at) + 1;
  return text.substr(at);
}

struct answered_case {
  const char* what;
  test_netmail mail;
  const char* sender;  // where the reply must go
  const char* origin;  // the address of ours it comes from
};

TEST(gateway_pass, answers_each_kind_of_sender_and_leaves_the_rest_byte_for_byte) {
  auto mail = [](auto change) {
    test_netmail m;
    change(m);
    return m;
  };
  const answered_case answered[] = {
      {"a CP437 name", mail([](test_netmail& m) { m.from = "J\x9aRGEN M\x81LLER"; }), "2:250/2",
       "2:250/1"},
      {"a point sender", mail([](test_netmail& m) {
         m.orig = "2:250/2.5";
         m.msgid = "2:250/2.5 2e6f2f00";
       }),
       "2:250/2.5", "2:250/1"},
      {"another zone", mail([](test_netmail& m) {
         m.orig = "3:633/2";
         m.dest = "3:633/1";
         m.msgid = "3:633/2 00000007";
         m.subject = "-ab";
       }),
       "3:633/2", "3:633/1"},
      {"the name in lower case, no MSGID or CHRS", mail([](test_netmail& m) {
         m.to = "molvek";
         m.msgid.clear();
         m.chrs.clear();
       }),
       "2:250/2", "2:250/1"},
      {"an empty subject: the menu", mail([](test_netmail& m) { m.subject = ""; }), "2:250/2",
       "2:250/1"},
  };
  const test_netmail left[] = {
      mail([](test_netmail& m) { m.to = "SYSOP"; }),
      mail([](test_netmail& m) { m.attribute |= message_attribute::received; }),
      mail([](test_netmail& m) { m.from = "Molvek"; }),
      mail([](test_netmail& m) { m.dest = "2:250/9"; }),
  };
  gateway_setup setup;
  int number = 2;
  for (const answered_case& c : answered) setup.put(std::to_string(number++) + ".msg", c.mail);
  for (const test_netmail& m : left) setup.put(std::to_string(number++) + ".msg", m);
  const std::map<std::string, std::string> before = setup.area_files();

  pass_result pass = run_gateway(setup);
  EXPECT_EQ(pass.status, 0);
  EXPECT_EQ(pass.out, "");
  const std::string area = "molvek-netmail: " + setup.area + "/";
  EXPECT_EQ(pass.err, area + "2.msg: answered \"J\\x9aRGEN M\\x81LLER\" at 2:250/2 by " +
                          setup.area + "/11.msg\n" + area +
                          "3.msg: answered \"Jo Sender\" at 2:250/2.5 by " + setup.area +
                          "/12.msg\n" + area + "4.msg: answered \"Jo Sender\" at 3:633/2 by " +
                          setup.area + "/13.msg\n" + area +
                          "5.msg: answered \"Jo Sender\" at 2:250/2 by " + setup.area +
                          "/14.msg\n" + area + "6.msg: answered \"Jo Sender\" at 2:250/2 by " +
                          setup.area + "/15.msg\n");

  std::vector<test_netmail> mails;
  for (const answered_case& c : answered) mails.push_back(c.mail);
  const std::vector<std::string> texts = molvek_texts(mails);
  const std::vector<std::string> replies = replies_in(setup);
  ASSERT_EQ(replies.size(), std::size(answered));
  for (size_t i = 0; i < replies.size(); ++i) {
    const answered_case& c = answered[i];
    SCOPED_TRACE(c.what);
    const message_header header = header_of(replies[i]);
    const std::string text = text_of(replies[i]);
    EXPECT_EQ(header.to, c.mail.from);
    EXPECT_EQ(header.from, "MOLVEK");
    EXPECT_EQ(header.subject, "Directory from HUB.");
    EXPECT_EQ(header.attribute, message_attribute::is_private | message_attribute::kill_sent |
                                    message_attribute::local);
    const ftn_address sender = *parse_address(c.sender), origin = *parse_address(c.origin);
    EXPECT_EQ(kludge_line(text, "INTL"), "INTL " + format_node(sender) + " " + format_node(origin));
    EXPECT_EQ(kludge_line(text, "TOPT"),
              sender.point ? "TOPT " + std::to_string(sender.point) : "");
    EXPECT_EQ(kludge_line(text, "FMPT"), "");
    EXPECT_EQ(kludge_line(text, "REPLY"), c.mail.msgid.empty() ? "" : "REPLY: " + c.mail.msgid);
    // In the BBS's character set: the request's own, or none named.
    EXPECT_EQ(kludge_line(text, "CHRS"), "CHRS: CP437 2");
    const std::string msgid = kludge_line(text, "MSGID");
    const std::string prefix = "MSGID: " + format_address(origin) + " ";
    EXPECT_TRUE(msgid.starts_with(prefix) && msgid.size() == prefix.size() + 8 &&
                msgid.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos)
        << msgid;
    EXPECT_EQ(kludge_line(text, "PID"), "PID: molvek-netmail 1.0.0");
    // The menu, and after it how to ask by netmail.
    const std::string directions =
        c.mail.subject.empty()
            ? "\r\tBy netmail: write to MOLVEK at " + format_address(origin) +
                  ", with \"-\" and the\r\tdirectory ID/s as the subject, as in \"-ade28\" above.\r"
            : "";
    EXPECT_TRUE(same_bytes(body_of(text), texts[i] + directions));
  }
  // The requests are marked and otherwise unchanged; everything else is as it was.
  const std::map<std::string, std::string> after = setup.area_files();
  for (const auto& [name, bytes] : before) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(after.count(name));
    const int index = std::atoi(name.c_str()) - 2;
    if (index >= static_cast<int>(std::size(answered))) {
      EXPECT_EQ(after.at(name), bytes) << "left byte for byte";
      continue;
    }
    std::string marked = bytes;
    const uint16_t attribute = header_of(bytes).attribute | message_attribute::received;
    marked[attribute_offset] = static_cast<char>(attribute & 0xff);
    marked[attribute_offset + 1] = static_cast<char>(attribute >> 8);
    EXPECT_EQ(after.at(name), marked);
  }
  EXPECT_EQ(after.size(), before.size() + std::size(answered));
  EXPECT_TRUE(after.count("11.msg") && after.count("15.msg")) << "new numbers above the highest";
  for (const char* gone : {"molvek.out", "molvek.in", "molvek-netmail.pending"})
    EXPECT_FALSE(path_exists(setup.exchange + "/" + gone)) << gone;

  // A second pass finds nothing to answer and writes nothing.
  pass_result again = run_gateway(setup);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(setup.area_files(), after);
}

TEST(gateway_pass, each_msgid_is_new_and_every_reply_differs_in_it) {
  gateway_setup setup;
  for (int i = 2; i < 6; ++i) setup.put(std::to_string(i) + ".msg", {});
  ASSERT_EQ(run_gateway(setup).status, 0);
  setup.put("20.msg", {});
  ASSERT_EQ(run_gateway(setup).status, 0);
  std::set<std::string> msgids;
  for (const std::string& reply : replies_in(setup))
    msgids.insert(kludge_line(text_of(reply), "MSGID"));
  EXPECT_EQ(msgids.size(), 5u) << "two passes in one second";
}

TEST(gateway_pass, malformed_messages_are_named_and_left_and_the_others_answered) {
  gateway_setup setup;
  setup.put("2.msg", {});
  write_file(setup.area + "/3.msg", netmail_bytes({}).substr(0, 100));
  std::string no_nul = netmail_bytes({});
  std::fill(no_nul.begin(), no_nul.begin() + 36, 'N');
  write_file(setup.area + "/4.msg", no_nul);
  test_netmail bad_intl;
  bad_intl.intl = false;
  bad_intl.extra_kludges = {"INTL 2:250/1 2:99999/2"};
  setup.put("5.msg", bad_intl);
  test_netmail cut;
  cut.body = "";
  cut.msgid = "";
  cut.chrs = "";
  std::string cut_bytes = netmail_bytes(cut);
  cut_bytes.pop_back();
  write_file(setup.area + "/6.msg", cut_bytes + "\x01MSGID: 2:250/2");
  make_dir(setup.area + "/7.msg");
  ASSERT_EQ(::mkfifo((setup.area + "/8.MSG").c_str(), 0644), 0);
  make_symlink(setup.area + "/2.msg", setup.area + "/9.msg");
  // A text without its NUL ends at the end of the file: a sound request.
  std::string unended = netmail_bytes({});
  unended.pop_back();
  write_file(setup.area + "/10.msg", unended);
  const std::map<std::string, std::string> before = setup.area_files();

  pass_result pass = run_gateway(setup);
  EXPECT_EQ(pass.status, 0) << "a malformed message is no request found";
  const std::string area = setup.area + "/";
  for (const std::string& line :
       {area + "3.msg: left as it is: shorter than a message header",
        area + "4.msg: left as it is: its sender's name has no NUL",
        area + "5.msg: left as it is: its INTL line holds a bad address",
        area + "6.msg: left as it is: a kludge line is cut short by the end of the text",
        area + "7.msg: left as it is: a directory, not a message",
        area + "8.MSG: left as it is: not a regular file (a FIFO, socket or device)",
        area + "9.msg: left as it is: a symbolic link, not a message"})
    EXPECT_NE(pass.err.find("molvek-netmail: " + line + "\n"), std::string::npos) << line;
  for (const char* answered : {"2.msg: answered \"Jo Sender\" at 2:250/2 by ",
                               "10.msg: answered \"Jo Sender\" at 2:250/2 by "})
    EXPECT_NE(pass.err.find("molvek-netmail: " + area + answered + area), std::string::npos)
        << answered;
  EXPECT_EQ(std::count(pass.err.begin(), pass.err.end(), '\n'), 9) << pass.err;
  EXPECT_EQ(replies_in(setup).size(), 2u);
  for (const char* name : {"3.msg", "4.msg", "5.msg", "6.msg"})
    EXPECT_EQ(read_file(area + name), before.at(name)) << name;
  EXPECT_TRUE(header_of(setup.message("10.msg")).attribute & message_attribute::received);
}

TEST(gateway_pass, a_missing_area_or_a_bad_command_line_stops_with_one_line) {
  gateway_setup setup;
  ASSERT_EQ(::rmdir(setup.area.c_str()), 0);
  pass_result missing = run_gateway(setup);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "molvek-netmail: cannot open the netmail directory " + setup.area +
                             ": No such file or directory\n");
  EXPECT_EQ(missing.out, "");
  pass_result usage = run_gateway(setup, {"--address", "2:250/99999"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("usage: molvek-netmail --netmail DIR"), std::string::npos);
}

TEST(gateway_pass, molvek_stopping_leaves_everything_for_the_next_pass) {
  gateway_setup setup;
  setup.put("2.msg", {});
  const std::map<std::string, std::string> before = setup.area_files();
  pass_result failed = run_gateway(setup, {}, fake_molvek(setup, "exit 1"));
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1);
  EXPECT_NE(failed.err.find("ended with status 1"), std::string::npos) << failed.err;
  EXPECT_EQ(setup.area_files(), before);
  EXPECT_TRUE(path_exists(setup.exchange + "/molvek.out"));
  EXPECT_TRUE(path_exists(setup.exchange + "/molvek-netmail.pending"));

  pass_result next = run_gateway(setup);
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(replies_in(setup).size(), 1u);
}

TEST(gateway_pass, replies_that_do_not_match_the_pending_list_touch_nothing) {
  struct mismatch_case {
    const char* what;
    std::string script;  // run instead of molvek, after molvek.out is handed over
    const char* says;
  };
  const mismatch_case cases[] = {
      {"one reply short",
       "rm molvek.out; printf 'To: Jo Sender\\r\\n\\r\\nx\\r\\n/EX\\r\\n' >molvek.in",
       "molvek.in holds 1 replies for 2 pending requests"},
      {"one reply too many",
       "rm molvek.out; for i in 1 2 3; do printf 'To: Jo Sender\\r\\n\\r\\n/EX\\r\\n'; done "
       ">molvek.in",
       "molvek.in holds 3 replies for 2 pending requests"},
      {"a reply to someone else",
       "rm molvek.out; printf 'To: Jo Sender\\r\\n\\r\\n/EX\\r\\nTo: SYSOP\\r\\n\\r\\n/EX\\r\\n' "
       ">molvek.in",
       "reply 2 of molvek.in is not to the sender of request 2 of the pending list"},
      {"a reply cut short", "rm molvek.out; printf 'To: Jo Sender\\r\\n\\r\\nx' >molvek.in",
       "molvek.in ends inside a reply"},
  };
  for (const mismatch_case& c : cases) {
    SCOPED_TRACE(c.what);
    gateway_setup setup;
    setup.put("2.msg", {});
    setup.put("3.msg", {});
    const std::map<std::string, std::string> before = setup.area_files();
    pass_result pass = run_gateway(setup, {}, fake_molvek(setup, c.script));
    EXPECT_EQ(pass.status, 1);
    EXPECT_EQ(pass.err, std::string("molvek-netmail: ") + c.says + "\n");
    EXPECT_EQ(setup.area_files(), before);
    EXPECT_TRUE(path_exists(setup.exchange + "/molvek-netmail.pending"));
    EXPECT_TRUE(path_exists(setup.exchange + "/molvek.in"));
    // The next pass meets the same replies and stops the same way.
    EXPECT_EQ(run_gateway(setup).status, 1);
    EXPECT_EQ(setup.area_files(), before);
  }
}

TEST(gateway_pass, a_request_renumbered_or_removed_meanwhile_is_still_answered) {
  gateway_setup setup;
  test_netmail first, second;
  second.from = "Second Sender";
  setup.put("2.msg", first);
  setup.put("3.msg", second);
  // A tosser's maintenance while molvek runs: 2.msg packed down... to 9.msg, 3.msg gone.
  const std::string molvek =
      fake_molvek(setup, real_molvek + " && mv " + setup.area + "/2.msg " + setup.area +
                             "/9.msg && rm " + setup.area + "/3.msg");
  pass_result pass = run_gateway(setup, {}, molvek);
  EXPECT_EQ(pass.status, 0) << pass.err;
  const std::vector<std::string> replies = replies_in(setup);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(header_of(replies[0]).to, "Jo Sender");
  EXPECT_EQ(header_of(replies[1]).to, "Second Sender");
  EXPECT_TRUE(header_of(setup.message("9.msg")).attribute & message_attribute::received);
  EXPECT_TRUE(path_exists(setup.area + "/10.msg")) << "numbered above the renumbered one";
}

TEST(gateway_pass, a_resumed_pass_does_not_answer_a_request_already_marked) {
  gateway_setup setup;
  test_netmail second;
  second.from = "Second Sender";
  setup.put("2.msg", {});
  setup.put("3.msg", second);
  // molvek answers, then the pass stops before delivering anything.
  pass_result stopped = run_gateway(setup, {}, fake_molvek(setup, real_molvek + " && exit 1"));
  ASSERT_EQ(stopped.status, 1);
  ASSERT_FALSE(path_exists(setup.exchange + "/molvek.out"));
  ASSERT_TRUE(path_exists(setup.exchange + "/molvek.in"));
  // As an earlier delivery that was killed after marking 2.msg would have left it.
  std::string marked = setup.message("2.msg");
  marked[attribute_offset] =
      static_cast<char>(marked[attribute_offset] | message_attribute::received);
  write_file(setup.area + "/2.msg", marked);
  pass_result resumed = run_gateway(setup, {}, fake_molvek(setup, "exit 3"));
  EXPECT_EQ(resumed.status, 0) << resumed.err << " (molvek is not run to resume a delivery)";
  const std::vector<std::string> replies = replies_in(setup);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(header_of(replies[0]).to, "Second Sender");
  EXPECT_TRUE(header_of(setup.message("3.msg")).attribute & message_attribute::received);
}

// A pass killed between linking a reply and marking its request, and the reply sent
// and deleted by the tosser before the next pass: the reply written again is the same
// netmail, with the same MSGID and REPLY, so that a reader's dupe check drops it.
TEST(gateway_pass, a_reply_written_again_carries_the_same_msgid_and_reply) {
  gateway_setup setup;
  setup.put("2.msg", {});
  const std::string request = setup.message("2.msg");
  ASSERT_EQ(run_gateway(setup, {}, fake_molvek(setup, real_molvek + " && exit 1")).status, 1);
  const std::string list = read_file(setup.exchange + "/molvek-netmail.pending");
  const std::string replies = read_file(setup.exchange + "/molvek.in");
  ASSERT_EQ(run_gateway(setup).status, 0);
  const std::vector<std::string> first = replies_in(setup);
  ASSERT_EQ(first.size(), 1u);
  // The state such a kill leaves, once the tosser has sent the reply and deleted it.
  for (const auto& [name, bytes] : setup.area_files())
    if (bytes == first[0]) {
      ASSERT_EQ(::unlink((setup.area + "/" + name).c_str()), 0);
    }
  write_file(setup.area + "/2.msg", request);
  write_file(setup.exchange + "/molvek-netmail.pending", list);
  write_file(setup.exchange + "/molvek.in", replies);

  pass_result again = run_gateway(setup);
  EXPECT_EQ(again.status, 0) << again.err;
  const std::vector<std::string> second = replies_in(setup);
  ASSERT_EQ(second.size(), 1u);
  for (const char* kludge : {"MSGID", "REPLY"}) {
    EXPECT_NE(kludge_line(text_of(first[0]), kludge), "") << kludge;
    EXPECT_EQ(kludge_line(text_of(second[0]), kludge), kludge_line(text_of(first[0]), kludge));
  }
  EXPECT_EQ(text_of(second[0]), text_of(first[0]));
  EXPECT_TRUE(header_of(setup.message("2.msg")).attribute & message_attribute::received);
}

// A pass killed while its molvek runs: that molvek keeps the exchange directory's lock,
// as the programs bbs-exchange.sh starts do, so the next pass waits for it to end
// rather than run a second molvek on the same batch.
TEST(gateway_pass, the_molvek_of_a_killed_pass_holds_the_lock_until_it_ends) {
  gateway_setup setup;
  setup.put("2.msg", {});
  const std::string started = setup.root / "started", go = setup.root / "go";
  const std::string molvek =
      fake_molvek(setup, "echo $$ >" + started + ".tmp; mv " + started + ".tmp " + started +
                             "; while [ ! -e " + go + " ]; do sleep 0.01; done; exec " +
                             real_molvek);
  const pid_t first = start_child({.command = setup.command({}, molvek), .dir = setup.exchange});
  while (!path_exists(started)) ::usleep(10000);
  const pid_t orphan = std::atoi(read_file(started).c_str());
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  wait_child(first);

  const std::string err = setup.root / "next.err";
  const pid_t next =
      start_child({.command = setup.command(), .dir = setup.exchange, .err_file = err});
  ::usleep(500000);
  int status = 0;
  const pid_t ended = ::waitpid(next, &status, WNOHANG);
  EXPECT_EQ(ended, 0) << "the next pass ran beside the first molvek";
  write_file(go, "");
  // The first molvek ends before the test's directory goes, whatever the outcome.
  for (int i = 0; i < 1000 && ::kill(orphan, 0) == 0; ++i) ::usleep(10000);
  ::kill(orphan, SIGKILL);
  if (ended == 0) status = wait_child(next).wait_status;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(err);
  EXPECT_EQ(replies_in(setup).size(), 1u);
  EXPECT_TRUE(header_of(setup.message("2.msg")).attribute & message_attribute::received);
}

TEST(gateway_pass, new_messages_lie_above_the_tossers_highwater_mark) {
  gateway_setup setup;
  message_header mark;
  mark.reply_to = 50;
  write_file(setup.area + "/1.msg", message_bytes(mark, ""));
  setup.put("2.msg", {});
  ASSERT_EQ(run_gateway(setup).status, 0);
  EXPECT_TRUE(path_exists(setup.area + "/51.msg"));
  EXPECT_EQ(header_of(setup.message("51.msg")).from, "MOLVEK");
}

TEST(gateway_pass, a_request_file_without_a_pending_list_stops_the_pass) {
  gateway_setup setup;
  setup.put("2.msg", {});
  write_file(setup.exchange + "/molvek.out", "To: MOLVEK @HUB\r\n\r\n/EX\r\n");
  pass_result pass = run_gateway(setup);
  EXPECT_EQ(pass.status, 1);
  EXPECT_NE(pass.err.find("without a pending list"), std::string::npos);
  EXPECT_EQ(read_file(setup.exchange + "/molvek.out"), "To: MOLVEK @HUB\r\n\r\n/EX\r\n");
  EXPECT_TRUE(replies_in(setup).empty());
}

}  // namespace

namespace {

// A request and someone else's message with texts of 64 MB each: the texts are read a
// piece at a time, never held.
TEST(gateway_pass, long_texts_are_read_without_holding_them) {
  gateway_setup setup;
  {
    // Freed before the pass starts: a child's peak counts what it had before exec.
    test_netmail request, other;
    request.body = std::string(64 << 20, 'x') + "\r";
    request.via = {"2:250/2 @20261225.1 CrashMail"};
    other.to = "SYSOP";
    other.body = request.body;
    setup.put("2.msg", request);
    setup.put("3.msg", other);
  }
  const std::string err = setup.root / "pass.err";
  child_result result =
      run_child({.command = setup.command(), .dir = setup.exchange, .err_file = err});
  EXPECT_EQ(exit_status(result), 0) << read_file(err);
  EXPECT_EQ(replies_in(setup).size(), 1u);
  std::cout << "peak RSS of a pass over two 64 MB texts: " << result.peak_rss_kb << " KB\n";
#ifndef __SANITIZE_ADDRESS__
  // The sanitizers' shadow memory and quarantine make any such bound meaningless.
  EXPECT_LT(result.peak_rss_kb, 16 * 1024);
#endif
}

}  // namespace

namespace {

// An area the pass's user may not read stops the pass, whatever is in it; one message
// it may not read is named and left.
TEST(gateway_pass, an_area_or_a_message_the_user_may_not_read) {
  nobody_user user;
  SKIP_UNLESS_NOBODY(user);
  gateway_setup setup;
  for (const std::string& dir : {setup.root.path, setup.exchange, setup.area})
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  setup.put("2.msg", {});
  const std::string err = setup.root / "pass.err";
  // The build may stand where nobody may not enter: it runs a copy.
  const std::string nobody_molvek = copy_for_nobody(user, real_molvek);
  auto pass_with = [&](const std::string& molvek) {
    return exit_status(run_child({.command = as_nobody(user, setup.command({}, molvek)),
                                  .dir = setup.exchange,
                                  .err_file = err}));
  };
  auto pass = [&] { return pass_with(nobody_molvek); };
  ASSERT_EQ(::chmod(setup.area.c_str(), 0), 0);
  EXPECT_EQ(pass(), 1);
  EXPECT_EQ(read_file(err), "molvek-netmail: cannot open the netmail directory " + setup.area +
                                ": Permission denied\n");
  ASSERT_EQ(::chmod(setup.area.c_str(), 0777), 0);
  ASSERT_EQ(::chmod((setup.area + "/2.msg").c_str(), 0), 0);
  EXPECT_EQ(pass(), 0);
  EXPECT_EQ(read_file(err), "molvek-netmail: " + setup.area +
                                "/2.msg: left as it is: cannot be opened: Permission denied\n");
  EXPECT_TRUE(replies_in(setup).empty());
  // Readable but not writable: it could never be marked, so each pass would answer it
  // again. It is left unanswered, and said so, pass after pass.
  ASSERT_EQ(::chmod((setup.area + "/2.msg").c_str(), 0444), 0);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(read_file(err),
              "molvek-netmail: " + setup.area +
                  "/2.msg: left as it is: cannot be marked Received: Permission denied\n");
    EXPECT_TRUE(replies_in(setup).empty());
  }
  // Replaced by a read-only copy while molvek answers: the reply is out but the mark
  // cannot be made. The pass says so with status 1, and the next ones write no second
  // reply.
  const std::string request = setup.area + "/2.msg";
  ASSERT_EQ(::chmod(request.c_str(), 0666), 0);
  const std::string read_only_copy =
      " && cd " + setup.area + " && cp 2.msg 2.new && chmod 444 2.new && mv -f 2.new 2.msg";
  EXPECT_EQ(pass_with(fake_molvek(setup, nobody_molvek + read_only_copy)), 1);
  EXPECT_EQ(read_file(err),
            "molvek-netmail: cannot mark " + request +
                " received: cannot be opened: Permission denied\n");
  EXPECT_EQ(replies_in(setup).size(), 1u);
  EXPECT_EQ(pass(), 1);
  EXPECT_EQ(replies_in(setup).size(), 1u);
  ASSERT_EQ(::chmod(request.c_str(), 0666), 0);
  EXPECT_EQ(pass(), 0) << read_file(err);
  EXPECT_EQ(replies_in(setup).size(), 1u);
  EXPECT_TRUE(header_of(setup.message("2.msg")).attribute & message_attribute::received);
}

}  // namespace

namespace {

TEST(gateway_pass, help_and_version_are_printed_on_standard_output) {
  gateway_setup setup;
  setup.put("2.msg", {});
  const std::map<std::string, std::string> before = setup.area_files();
  pass_result help = run_gateway(setup, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("usage: molvek-netmail --netmail DIR")) << help.out;
  EXPECT_NE(help.out.find("  --dry-run "), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");
  pass_result version = run_gateway(setup, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "molvek-netmail " MOLVEK_VERSION "\n");
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(setup.area_files(), before) << "no pass was run";
}

// Every entry under `dir`, its type, mode, size, time and bytes: what a dry run must
// leave as it found.
std::map<std::string, std::string> tree_state(const std::string& dir) {
  std::map<std::string, std::string> state;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat status {};
    ::lstat(entry.path().c_str(), &status);
    std::string& seen = state[entry.path().string()];
    seen = std::to_string(status.st_mode) + " " + std::to_string(status.st_size) + " " +
           std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
    if (S_ISREG(status.st_mode)) seen += " " + read_file(entry.path().string());
  }
  return state;
}

TEST(gateway_pass, a_dry_run_lists_what_a_pass_would_answer_and_writes_nothing) {
  gateway_setup setup;
  test_netmail first, second, other;
  second.from = "Second Sender";
  second.orig = "2:250/2.5";
  other.to = "SYSOP";
  setup.put("2.msg", first);
  // An earlier pass handed 2.msg over, and its molvek stopped.
  ASSERT_EQ(run_gateway(setup, {}, fake_molvek(setup, "exit 1")).status, 1);
  setup.put("3.msg", second);
  setup.put("4.msg", other);
  write_file(setup.area + "/5.msg", "short");
  const auto area_before = tree_state(setup.area), exchange_before = tree_state(setup.exchange);

  pass_result dry = run_gateway(setup, {"--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  const std::string area = "molvek-netmail: " + setup.area + "/";
  EXPECT_EQ(dry.out, area + "2.msg: would answer \"Jo Sender\" at 2:250/2\n" + area +
                         "3.msg: would answer \"Second Sender\" at 2:250/2.5\n")
      << "the request handed over is listed once";
  EXPECT_EQ(dry.err, area + "5.msg: left as it is: shorter than a message header\n");
  EXPECT_EQ(tree_state(setup.area), area_before);
  EXPECT_EQ(tree_state(setup.exchange), exchange_before);

  // The pass answers what the dry run listed.
  pass_result pass = run_gateway(setup);
  EXPECT_EQ(pass.status, 0) << pass.err;
  EXPECT_NE(pass.err.find(area + "2.msg: answered \"Jo Sender\" at 2:250/2 by "), std::string::npos)
      << pass.err;
  EXPECT_NE(pass.err.find(area + "3.msg: answered \"Second Sender\" at 2:250/2.5 by "),
            std::string::npos)
      << pass.err;
  EXPECT_EQ(replies_in(setup).size(), 2u);

  // A batch without its pending list stops a dry run as it stops a pass.
  write_file(setup.exchange + "/molvek.out", "");
  EXPECT_EQ(run_gateway(setup, {"--dry-run"}).status, 1);
}

// molvek says why it stops only to the journal; the pass has it say so to the pass,
// which puts it in its own line, in a shell as under systemd.
TEST(gateway_pass, molvek_stopping_is_said_with_molveks_cause) {
  gateway_setup setup;
  setup.put("2.msg", {});
  ASSERT_EQ(::unlink((setup.exchange + "/config.mb").c_str()), 0);
  pass_result pass = run_gateway(setup);
  EXPECT_EQ(pass.status, 1);
  EXPECT_EQ(pass.err, "molvek-netmail: " + real_molvek +
                          " ended with status 1: \"config.mb\" not found; the requests wait for "
                          "the next pass\n");
}

}  // namespace

namespace {

// A file-size limit met by each writer in turn: the pending list, molvek's reply file,
// a reply in the area (each larger than the line that says so, which the limit meets
// too). The pass (not told to ignore SIGXFSZ) ends with status 1 and one line, leaves
// nothing in the area, and the next pass finishes.
TEST(gateway_pass, a_file_size_limit_fails_the_pass_with_one_line_and_no_leftovers) {
  test_netmail menu;  // molvek's reply to it, the menu, is larger than the pending list
  menu.subject = "";
  // The sizes that the limits fall between, from an undisturbed pass.
  gateway_setup sizes;
  sizes.put("2.msg", menu);
  ASSERT_EQ(run_gateway(sizes, {}, fake_molvek(sizes, real_molvek + " && exit 1")).status, 1);
  const size_t pending = read_file(sizes.exchange + "/molvek-netmail.pending").size();
  const size_t replies = read_file(sizes.exchange + "/molvek.in").size();
  ASSERT_EQ(run_gateway(sizes).status, 0);
  const size_t reply = replies_in(sizes).at(0).size();
  ASSERT_LT(pending, replies);
  ASSERT_LT(replies, reply);

  struct limit_case {
    const char* what;
    rlim_t limit;
    std::string says;  // a part of the one line
  };
  const limit_case cases[] = {
      {"the pending list", pending - 1, "/exchange/molvek-netmail.pending.tmp: File too large"},
      {"molvek's reply file", replies - 1, "ended with status 1: \"molvek.in\""},
      {"a reply in the area", reply - 1, "/.molvek-netmail-"},
  };
  for (const limit_case& c : cases) {
    SCOPED_TRACE(c.what);
    gateway_setup setup;
    setup.put("2.msg", menu);
    const std::map<std::string, std::string> before = setup.area_files();
    const std::string err = setup.root / "pass.err";
    const child_result limited = run_child({.command = setup.command(),
                                            .dir = setup.exchange,
                                            .limits = {.file_size = c.limit},
                                            .err_file = err});
    EXPECT_EQ(exit_status(limited), 1) << "not killed by SIGXFSZ";
    const std::string said = read_file(err);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_TRUE(said.starts_with("molvek-netmail: ")) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(setup.area_files(), before) << "nothing left in the area, nothing marked";

    pass_result next = run_gateway(setup);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(replies_in(setup).size(), 1u);
    EXPECT_TRUE(header_of(setup.message("2.msg")).attribute & message_attribute::received);
    for (const char* gone : {"molvek.out", "molvek.in", "molvek-netmail.pending",
                             "molvek-netmail.pending.tmp", "molvek-netmail.serial.tmp"})
      EXPECT_FALSE(path_exists(setup.exchange + "/" + gone)) << gone;
  }
}

// A reader of standard error that went away: the pass's lines fail, the pass does not.
TEST(gateway_pass, a_closed_pipe_on_standard_error_does_not_stop_the_pass) {
  gateway_setup setup;
  setup.put("2.msg", {});
  std::vector<std::string> command = {"/bin/bash", "-c",
                                      "exec 2> >(exec 0<&-); sleep 0.3; exec \"$@\"", "pass"};
  for (const std::string& word : setup.command()) command.push_back(word);
  const child_result result = run_child({.command = command, .dir = setup.exchange});
  EXPECT_EQ(exit_status(result), 0) << "not killed by SIGPIPE";
  EXPECT_EQ(replies_in(setup).size(), 1u);
  EXPECT_FALSE(path_exists(setup.exchange + "/molvek-netmail.pending"));
}

}  // namespace

namespace {

// A robot that answers every netmail answers the service's reply too, with REPLY naming
// it: that netmail is left and named, pass after pass, and never answered, or the two
// would answer each other for ever. A REPLY cut short is named likewise.
TEST(gateway_pass, a_netmail_answering_the_services_own_is_left_and_named) {
  gateway_setup setup;
  test_netmail robot, cut;
  robot.from = "Ping Robot";
  robot.subject = "Re: Directory from HUB.";
  robot.msgid = "2:250/2 00000005";
  robot.extra_kludges = {"REPLY: 2:250/1 6a2b3c4d"};
  robot.body = "> Directory from HUB.\r";
  cut.from = "Cut Short";
  cut.extra_kludges = {"REPLY: 2:250/1"};
  setup.put("2.msg", {});
  setup.put("3.msg", robot);
  setup.put("4.msg", cut);
  const std::map<std::string, std::string> before = setup.area_files();
  const std::string area = "molvek-netmail: " + setup.area + "/";
  const std::string left[] = {
      area + "3.msg: left as it is: its REPLY names an address of the service: it answers a "
             "netmail the service sent\n",
      area + "4.msg: left as it is: its REPLY line is cut short\n"};
  // The lines of the messages left come in the directory's order.
  auto says_left = [&](const std::string& err, size_t lines) {
    for (const std::string& line : left) EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), lines) << err;
  };
  pass_result pass = run_gateway(setup);
  EXPECT_EQ(pass.status, 0);
  EXPECT_TRUE(pass.err.starts_with(area + "2.msg: answered \"Jo Sender\" at 2:250/2 by " +
                                   setup.area + "/5.msg\n"))
      << pass.err;
  says_left(pass.err, 3);
  for (int round = 0; round < 2; ++round) {
    for (const char* name : {"3.msg", "4.msg"})
      EXPECT_EQ(setup.message(name), before.at(name)) << name;
    EXPECT_EQ(replies_in(setup).size(), 1u);
    pass = run_gateway(setup);
    EXPECT_EQ(pass.status, 0);
    says_left(pass.err, 2);
  }
}

}  // namespace

namespace {

// The character set of each reply: the one its request names when it is known here, the
// subject and text converted from the BBS's; otherwise the BBS's, with a line that says
// so. The sender's name goes back as the bytes they sent.
TEST(gateway_pass, each_reply_is_in_the_character_set_its_request_names) {
  gateway_setup setup;
  write_file(setup.exchange + "/config.mb",
             "BBS settings\r\n*** EOF\r\nA\r\nfiles\\\r\nDateien f\x81r G\x84ste\r\n");
  struct charset_case {
    const char* what;
    std::string from;  // the sender's name, in the request's character set
    std::string chrs;  // the request's CHRS, empty for none
    std::string extra;  // another kludge line of the request, empty for none
    const char* reply_chrs;
    std::string description;  // the directory's description as the reply writes it
  };
  const charset_case cases[] = {
      {"UTF-8", "J\xc3\xbcrgen", "UTF-8 4", "", "UTF-8 4", "Dateien f\xc3\xbcr G\xc3\xa4ste"},
      {"LATIN-1, by the older CHARSET kludge", "J\xfcrgen", "", "CHARSET: LATIN-1", "LATIN-1 2",
       "Dateien f\xfcr G\xe4ste"},
      {"ASCII, which lacks the umlauts", "Jurgen", "ascii", "", "ASCII 1", "Dateien f?r G?ste"},
      {"a set not known here", "J\x81rgen", "KLINGON 2", "", "CP437 2", "Dateien f\x81r G\x84ste"},
      {"none named", "J\x81rgen", "", "", "CP437 2", "Dateien f\x81r G\x84ste"},
  };
  int number = 2;
  for (const charset_case& c : cases) {
    test_netmail mail;
    mail.from = c.from;
    mail.chrs = c.chrs;
    if (!c.extra.empty()) mail.extra_kludges = {c.extra};
    mail.subject = "-a";
    setup.put(std::to_string(number++) + ".msg", mail);
  }
  pass_result pass = run_gateway(setup);
  EXPECT_EQ(pass.status, 0) << pass.err;
  EXPECT_NE(pass.err.find("molvek-netmail: " + setup.area +
                          "/5.msg: its CHRS \"KLINGON 2\" names a character set not known "
                          "here: the reply is in CP437 2\n"),
            std::string::npos)
      << pass.err;
  EXPECT_EQ(std::count(pass.err.begin(), pass.err.end(), '\n'), 6) << "5 answered, 1 CHRS: " << pass.err;

  const std::vector<std::string> replies = replies_in(setup);
  ASSERT_EQ(replies.size(), std::size(cases));
  for (size_t i = 0; i < replies.size(); ++i) {
    const charset_case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string text = text_of(replies[i]);
    EXPECT_EQ(header_of(replies[i]).to, c.from);
    EXPECT_EQ(kludge_line(text, "CHRS"), std::string("CHRS: ") + c.reply_chrs);
    EXPECT_TRUE(body_of(text).starts_with("Directory A -> " + c.description + "\r"))
        << body_of(text);
  }
}

}  // namespace

namespace {

// One request under two names in one scan, as a renaming during the scan shows it (a
// second link stands for it here): one reply, and the request marked.
TEST(gateway_pass, a_request_seen_under_two_names_in_one_scan_is_answered_once) {
  gateway_setup setup;
  test_netmail other;
  other.from = "Other Sender";
  setup.put("2.msg", {});
  setup.put("3.msg", other);
  ASSERT_EQ(::link((setup.area + "/2.msg").c_str(), (setup.area + "/7.msg").c_str()), 0);
  pass_result pass = run_gateway(setup);
  EXPECT_EQ(pass.status, 0) << pass.err;
  const std::vector<std::string> replies = replies_in(setup);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_NE(header_of(replies[0]).to, header_of(replies[1]).to);
  EXPECT_EQ(std::count(pass.err.begin(), pass.err.end(), '\n'), 2) << pass.err;
  EXPECT_TRUE(header_of(setup.message("7.msg")).attribute & message_attribute::received);
  EXPECT_EQ(run_gateway(setup).err, "") << "nothing left to answer";
}

}  // namespace

namespace {

// The directions by netmail follow exactly the replies that are molvek's menu, as the
// real molvek decides it from the subject.
TEST(gateway_pass, the_directions_by_netmail_follow_each_menu_and_nothing_else) {
  const std::string subjects[] = {"", "files, please", "-a", "/a", "\xad" "a", "x-y"};
  gateway_setup setup;
  int number = 2;
  for (const std::string& subject : subjects) {
    test_netmail mail;
    mail.subject = subject;
    mail.from = "Sender " + std::to_string(number);
    setup.put(std::to_string(number++) + ".msg", mail);
  }
  ASSERT_EQ(run_gateway(setup).status, 0);
  const std::vector<std::string> replies = replies_in(setup);
  ASSERT_EQ(replies.size(), std::size(subjects));
  for (size_t i = 0; i < replies.size(); ++i) {
    SCOPED_TRACE("subject \"" + subjects[i] + "\"");
    const std::string text = text_of(replies[i]);
    const bool menu = text.find("A MOLVEK message subject with") != std::string::npos;
    EXPECT_EQ(menu, subjects[i].empty() || subjects[i] == "files, please");
    EXPECT_EQ(text.ends_with("\t(Server at HUB)\r\r\tBy netmail: write to MOLVEK at 2:250/1, with "
                             "\"-\" and the\r\tdirectory ID/s as the subject, as in \"-ade28\" "
                             "above.\r"),
              menu);
  }
}

}  // namespace

namespace {

// An exchange directory the pass's user may not write, as when its owner was not set to
// the tosser's user: the pass stops, and its line names the file with that directory.
TEST(gateway_pass, an_exchange_directory_the_user_may_not_write_is_named) {
  nobody_user user;
  SKIP_UNLESS_NOBODY(user);
  gateway_setup setup;
  for (const std::string& dir : {setup.root.path, setup.area})
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(setup.exchange.c_str(), 0755), 0);
  setup.put("2.msg", {});
  ASSERT_EQ(::chmod((setup.area + "/2.msg").c_str(), 0666), 0);
  const std::map<std::string, std::string> before = setup.area_files();
  const std::string err = setup.root / "pass.err";
  const std::string nobody_molvek = copy_for_nobody(user, real_molvek);
  EXPECT_EQ(exit_status(run_child({.command = as_nobody(user, setup.command({}, nobody_molvek)),
                                   .dir = setup.exchange,
                                   .err_file = err})),
            1);
  const std::string exchange = std::filesystem::canonical(setup.exchange).string();
  EXPECT_EQ(read_file(err), "molvek-netmail: cannot create " + exchange +
                                "/molvek-netmail.serial.tmp: Permission denied\n");
  EXPECT_EQ(setup.area_files(), before) << "nothing answered, nothing marked";
}

}  // namespace

namespace {

// Replies are Kill/Sent, so that the tosser deletes each once it is sent; with
// --keep-replies they are not, and the tosser keeps them.
TEST(gateway_pass, replies_are_kill_sent_unless_kept) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "--keep-replies" : "by default");
    gateway_setup setup;
    setup.put("2.msg", {});
    pass_result pass = run_gateway(setup, keep ? std::vector<std::string>{"--keep-replies"}
                                               : std::vector<std::string>{});
    ASSERT_EQ(pass.status, 0) << pass.err;
    ASSERT_EQ(replies_in(setup).size(), 1u);
    const uint16_t attribute = header_of(replies_in(setup).at(0)).attribute;
    EXPECT_EQ(attribute & message_attribute::kill_sent, keep ? 0 : message_attribute::kill_sent);
    EXPECT_EQ(attribute & ~message_attribute::kill_sent,
              message_attribute::is_private | message_attribute::local);
  }
}

}  // namespace
