// The check of a reply in place: the file written, or one a tosser put over it in any of
// the ways a tosser can (a create that truncates, a rename, a removal).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>

#include "netmail/reply_check.h"
#include "support/netmail_fixture.h"

namespace {

TEST(reply_check, a_reply_is_intact_only_as_it_was_written) {
  struct change_case {
    const char* what;
    std::function<void(const std::string& file)> change;
    bool intact;
  };
  const std::string reply(5000, 'r');
  const change_case cases[] = {
      {"as written", [](const std::string&) {}, true},
      {"written over in place by a create with O_TRUNC, as crashmail does",
       [](const std::string& file) {
         int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
         ASSERT_EQ(::write(fd, "tossed", 6), 6);
         ::close(fd);
       },
       false},
      {"the same size, other bytes",
       [&](const std::string& file) {
         int fd = ::open(file.c_str(), O_WRONLY);
         ASSERT_EQ(::pwrite(fd, "x", 1, 4000), 1);
         ::close(fd);
       },
       false},
      {"replaced by another file of the same bytes",
       [&](const std::string& file) {
         write_file(file + ".new", reply);
         ASSERT_EQ(::rename((file + ".new").c_str(), file.c_str()), 0);
       },
       false},
      {"removed", [](const std::string& file) { ::unlink(file.c_str()); }, false},
      {"a directory now",
       [](const std::string& file) {
         ::unlink(file.c_str());
         ::mkdir(file.c_str(), 0755);
       },
       false},
  };
  for (const change_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    netmail_area area = open_area(dir.path);
    write_file(dir / "7.msg", reply);
    const written_reply written = written_as(area, "7.msg", reply);
    c.change(dir / "7.msg");
    EXPECT_EQ(reply_intact(area, "7.msg", written), c.intact);
  }
}

TEST(reply_check, the_checksum_runs_on_across_pieces) {
  std::string bytes;
  while (bytes.size() < 100) bytes += "one reply, read back in pieces ";
  // Every cut, within a block of the lanes and across one, and in three pieces.
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    reply_checksum sum;
    add_to_checksum(sum, std::string_view(bytes).substr(0, cut));
    add_to_checksum(sum, std::string_view(bytes).substr(cut, 5));
    add_to_checksum(sum, std::string_view(bytes).substr(std::min(cut + 5, bytes.size())));
    EXPECT_EQ(checksum_value(sum), checksum_of(bytes)) << "cut at " << cut;
  }
  EXPECT_NE(checksum_of(bytes), checksum_of(bytes.substr(1)));
}

TEST(reply_check, the_checksum_tells_each_byte_changed) {
  std::string bytes(200, 'r');
  const uint64_t as_written = checksum_of(bytes);
  std::set<uint64_t> seen{as_written};
  for (size_t at = 0; at < bytes.size(); ++at)
    for (char other : {'s', '\0', '\xff'}) {
      std::string changed = bytes;
      changed[at] = other;
      EXPECT_TRUE(seen.insert(checksum_of(changed)).second) << "byte " << at;
    }
  // Two words of one lane swapped, and the reply cut by a byte.
  std::string swapped = bytes;
  swapped.replace(0, 8, "abcdefgh");
  swapped.replace(32, 8, "ijklmnop");
  std::string back = bytes;
  back.replace(0, 8, "ijklmnop");
  back.replace(32, 8, "abcdefgh");
  EXPECT_NE(checksum_of(swapped), checksum_of(back));
  EXPECT_NE(checksum_of(bytes.substr(0, 199)), as_written);
}

#ifdef __SANITIZE_ADDRESS__
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "their runtime must come first among preloaded libraries"
#else
#define SKIP_UNDER_SANITIZERS() \
  do {                          \
  } while (false)
#endif

// A pass with a tosser that writes over the first `clobbers` messages it links.
pass_result pass_beside_a_tosser(const gateway_setup& setup, int clobbers) {
  const std::string tossed = setup.root / "tossed.msg", out = setup.root / "pass.out",
                    err = setup.root / "pass.err";
  test_netmail mail;
  mail.from = "Far Away";
  mail.to = "Sysop";
  mail.subject = "tossed meanwhile";
  write_file(tossed, netmail_bytes(mail));
  child_result result = run_child(
      {.command = setup.command(),
       .dir = setup.exchange,
       .environment = {"LD_PRELOAD=" + std::string(MOLVEK_CLOBBER_LINKS_LIBRARY),
                       "MOLVEK_CLOBBER_COUNT=" + std::to_string(clobbers),
                       "MOLVEK_CLOBBER_WITH=" + tossed},
       .out_file = out,
       .err_file = err});
  return {exit_status(result), read_file(out), read_file(err)};
}

size_t tossed_messages(const gateway_setup& setup) {
  size_t count = 0;
  for (const auto& [name, bytes] : setup.area_files())
    if (bytes.size() >= message_header_size && header_of(bytes).to == "Sysop") ++count;
  return count;
}

// Three requests; the tosser takes the number of the first reply linked. The reply is
// written again at a new number before any request is marked, and the tosser's message
// stays as it wrote it.
TEST(reply_check, a_reply_written_over_is_written_again_before_the_marks) {
  SKIP_UNDER_SANITIZERS();
  gateway_setup setup;
  for (const char* sender : {"First Sender", "Second Sender", "Third Sender"}) {
    test_netmail mail;
    mail.from = sender;
    setup.put(std::to_string(setup.area_files().size() + 2) + ".msg", mail);
  }
  pass_result pass = pass_beside_a_tosser(setup, 1);
  EXPECT_EQ(pass.status, 0) << pass.err;
  std::vector<std::string> replies = replies_in(setup);
  ASSERT_EQ(replies.size(), 3u) << "each request answered once";
  std::set<std::string> to;
  for (const std::string& reply : replies) to.insert(header_of(reply).to);
  EXPECT_EQ(to, (std::set<std::string>{"First Sender", "Second Sender", "Third Sender"}));
  EXPECT_EQ(tossed_messages(setup), 1u);
  for (const char* request : {"2.msg", "3.msg", "4.msg"})
    EXPECT_TRUE(header_of(setup.message(request)).attribute & message_attribute::received);
  EXPECT_NE(pass.err.find("/2.msg: answered \"First Sender\" at 2:250/2 by " + setup.area +
                          "/8.msg\n"),
            std::string::npos)
      << "5.msg was taken, 6 and 7 hold the others: " << pass.err;
}

// A tosser that takes every number: after its rounds the pass stops with status 1 and
// marks nothing; the next pass, alone, delivers each reply once.
TEST(reply_check, replies_written_over_round_after_round_are_left_to_the_next_pass) {
  SKIP_UNDER_SANITIZERS();
  gateway_setup setup;
  setup.put("2.msg", {});
  pass_result pass = pass_beside_a_tosser(setup, 1000);
  EXPECT_EQ(pass.status, 1);
  EXPECT_NE(pass.err.find("were replaced each time: another program writes new messages there "
                          "meanwhile (see --tosser-lock); the next pass delivers them\n"),
            std::string::npos)
      << pass.err;
  EXPECT_FALSE(header_of(setup.message("2.msg")).attribute & message_attribute::received);
  EXPECT_TRUE(replies_in(setup).empty());
  pass = run_gateway(setup);
  EXPECT_EQ(pass.status, 0) << pass.err;
  EXPECT_EQ(replies_in(setup).size(), 1u);
  EXPECT_TRUE(header_of(setup.message("2.msg")).attribute & message_attribute::received);
}

}  // namespace
