// The pending list: every byte of a sender's name and subject kept exactly, every
// field back as written, and a list that is not whole refused.
#include <gtest/gtest.h>

#include "netmail/netmail_failure.h"
#include "netmail/pending_list.h"
#include "support/test_support.h"

namespace {

// Two requests at opposite ends: one fills its fields with bytes that could be taken for the
// list's own tabs and line ends, the other leaves sender name, subject, msgid and chrs unset.
std::vector<netmail_request> sample_requests() {
  std::string every_byte;
  // Counts in int, since an unsigned char would wrap before reaching 256. Zero is left out here
  // and joins the identity below.
  for (int b = 1; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  netmail_request hostile;
  hostile.file = "12.msg";
  // The NUL is built by count, because appending the literal "\0" would stop at its terminator and
  // add nothing.
  hostile.identity = every_byte + std::string(1, '\0') + "\n\t";
  hostile.sender_name = "M\x9aLLER\r\n\t\x1a";
  hostile.sender = {2, 250, 2, 5, "fidonet"};
  hostile.recipient = {3, 633, 1, 9, ""};
  // Bytes 1 to 71, so tab (9), newline (10) and carriage return (13) are among them.
  hostile.subject = every_byte.substr(0, 71);
  hostile.msgid = "2:250/2.5 0000ffff";
  hostile.chrs = "CP437 2";
  // Above 0x7fffffff, so a reader that goes through a signed 32-bit number would not give it back.
  hostile.serial = 0xfedcba98;
  netmail_request plain;
  plain.file = "13.MSG";
  // Built, not assigned from a literal: g++ 12 at -O3 warns falsely (-Wrestrict) there.
  plain.identity = std::string(1, 'x');
  plain.sender = {1, 1, 1, 0, ""};
  plain.recipient = {2, 250, 1, 0, ""};
  plain.serial = 0;
  return {hostile, plain};
}

void expect_same(const netmail_request& got, const netmail_request& want) {
  EXPECT_EQ(got.file, want.file);
  EXPECT_EQ(got.identity, want.identity);
  EXPECT_EQ(got.sender_name, want.sender_name);
  EXPECT_EQ(got.sender, want.sender);
  EXPECT_EQ(got.sender.domain, want.sender.domain);
  EXPECT_EQ(got.recipient, want.recipient);
  EXPECT_EQ(got.subject, want.subject);
  EXPECT_EQ(got.msgid, want.msgid);
  EXPECT_EQ(got.chrs, want.chrs);
  EXPECT_EQ(got.serial, want.serial);
}

TEST(pending_list, every_field_comes_back_as_written) {
  const std::vector<netmail_request> requests = sample_requests();
  const std::string bytes = format_pending_list(requests);
  std::optional<std::vector<netmail_request>> back = parse_pending_list(bytes);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), requests.size());
  for (size_t i = 0; i < requests.size(); ++i) expect_same((*back)[i], requests[i]);
  EXPECT_EQ(parse_pending_list(format_pending_list({}))->size(), 0u);
}

TEST(pending_list, a_list_that_is_not_whole_is_refused) {
  const std::string bytes = format_pending_list(sample_requests());
  // Runs from the empty string to the list short of its last byte only.
  for (size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(parse_pending_list(bytes.substr(0, cut))) << "cut at " << cut;
  std::string damaged = bytes;
  // Length and tabs stay as they were, so the refusal must come from the content and not from a
  // missing piece.
  damaged[damaged.find('\t') - 1] = 'g';  // not a hex digit
  EXPECT_FALSE(parse_pending_list(damaged));
}

TEST(pending_list, written_and_read_in_the_working_directory) {
  temp_dir dir;
  ASSERT_EQ(::chdir(dir.path.c_str()), 0);
  // No file yet: an empty optional, whereas a file that is there but not whole throws, as checked
  // below.
  EXPECT_FALSE(read_pending_list());
  write_pending_list(sample_requests());
  EXPECT_FALSE(path_exists(dir / "molvek-netmail.pending.tmp"));
  std::optional<std::vector<netmail_request>> back = read_pending_list();
  ASSERT_TRUE(back);
  expect_same((*back)[0], sample_requests()[0]);
  write_file(dir / pending_list_name, "molvek-netmail pending list 1\n");
  EXPECT_THROW(read_pending_list(), netmail_failure);
  // The working directory belongs to the whole process, so it must not stay in this test's
  // temporary one.
  ASSERT_EQ(::chdir("/"), 0);
}

TEST(pending_list, a_list_written_in_pieces_is_the_list_formatted) {
  // Lists of one piece, of a piece and a line, and of many pieces.
  for (size_t copies : {1u, 120u, 1000u}) {
    SCOPED_TRACE(std::to_string(copies) + " copies of the samples");
    std::vector<netmail_request> requests;
    for (size_t i = 0; i < copies; ++i)
      for (netmail_request request : sample_requests()) {
        // Both samples of a copy get the same name: 1000 copies make 2000 requests, 2.msg to
        // 1001.msg, each twice.
        request.file = std::to_string(i + 2) + ".msg";
        requests.push_back(request);
      }
    temp_dir dir;
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);
    write_pending_list(requests);
    EXPECT_EQ(read_file(dir / pending_list_name), format_pending_list(requests));
    ASSERT_EQ(::chdir("/"), 0);
  }
}

}  // namespace
