// Message exchange: request files and the exact reply bytes they are answered with,
// header lines rewritten, the body chosen by the subject, the closing lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/directory_table.h"
#include "config/exclusion_list.h"
#include "run/process_message.h"
#include "base/run_failure.h"
#include "base/text_file.h"
#include "support/reply_texts.h"
#include "reply/listing_cache.h"
#include "support/test_support.h"

namespace {

// Every listed directory is missing, so a listing is its heading and one line.
const std::string missing_path = "/nonexistent-molvek-area/\n";

// The identifiers of the table, in table order; the last one is the line end, so
// that every request of four characters or fewer lists it.
const std::string table_ids = "ABCDESN28\n";

// Both forms end in a line feed, which the texts built below rely on to close their line. The
// line-end id gets words of its own because "Area " followed by a raw line feed would split the
// description over two lines.
std::string description_of(char id) {
  return id == '\n' ? std::string("Line end area\n") : std::string("Area ") + id + "\n";
}

// Builds one record for each of the ten ids, in the order of table_ids. That order matters because
// expected replies list directories as the table has them, not as the subject names them. The
// records share one missing path, so the description is what tells two areas apart in a reply.
directory_table test_table() {
  directory_table table;
  for (char id : table_ids) table.records.push_back({id, missing_path, description_of(id)});
  return table;
}

// The body of a reply without a request: the whole table, then how to ask.
std::string menu_body() {
  // The line-end id goes in as a raw character, so its entry takes two lines: "Directory " and
  // then " -> Line end area".
  std::string body;
  for (char id : table_ids) body += std::string("Directory ") + id + " -> " + description_of(id);
  return body + usage_text;
}

// The body of a reply that lists `ids` (given in table order), then how to fetch.
std::string listed(const std::string& ids) {
  // Nothing here sorts `ids`, so a caller who writes them in request order builds a wrong
  // expectation. The subject "re-send" asks for S, E, N, D and the line end, and its case must
  // pass "DESN\n".
  std::string body;
  for (char id : ids)
    body += std::string("Directory ") + id + " -> " + description_of(id) +
            "Directory not found!\n\n";
  return body + file_request_text;
}

// Request lines as the BBS writes them, each ending in CR LF.
std::string request(const std::vector<std::string>& lines) {
  // An empty string in `lines` becomes a bare CR LF, the empty line that ends a header block.
  // Cases that need a last line without line end, or a stray control character, append it to the
  // result themselves.
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

// The count is kept beside the bytes because the boundary cases are about how many messages a
// request file divides into.
struct answer {
  std::string bytes;  // the reply file
  int messages = 0;   // calls of process_message
};

// Answers every message of `requests` as a run does.
answer answer_all(const std::string& requests, const std::string& excluded = "") {
  // Tables, exclusions and cache are built anew for each call, so no case can see a listing cached
  // by an earlier one. `excluded` is a plain run of ids, in which a line feed hides the line-end
  // area.
  directory_table directories = test_table();
  exclusion_list exclusions{excluded};
  listing_cache cache;
  reply_tables tables{directories, exclusions, cache};
  text_reader reader;
  // Reader and writer both work in memory, so these cases need no request or reply file on disk.
  read_from_bytes(requests, reader);
  text_writer writer;
  write_to_memory(writer);
  answer result;
  result.messages = answer_requests(reader, writer, tables);
  result.bytes = written_bytes(writer);
  return result;
}

// A case holds both sides of one exchange. `requests` is passed on as it stands, which lets a case
// hold NULs, control-Z or a missing line end, while `replies` is written with bare line feeds and
// converted before the comparison.
struct exchange_case {
  const char* name;
  std::string requests;  // the request file's bytes
  std::string replies;   // the reply file's text; on disk each line feed is CR LF
  int messages;
};

void check_exchanges(const std::vector<exchange_case>& cases) {
  for (const exchange_case& c : cases) {
    // The trace puts the case's name on a failure, and the EXPECT checks let the remaining cases
    // run after one fails.
    SCOPED_TRACE(c.name);
    answer got = answer_all(c.requests);
    EXPECT_EQ(got.bytes, crlf(c.replies));
    EXPECT_EQ(got.messages, c.messages);
  }
}


// A whole message to MOLVEK @HUB from SENDER with the given Subject value.
std::string asking(const std::string& subject) {
  // The text ends with its own /EX line, so several results can be joined into a file of several
  // messages.
  return request({"To: MOLVEK @HUB", "From: SENDER", "Subject: " + subject, "", "text",
                  "/EX"});
}

// The request is what follows the marker, at most five characters, and the line end counts as one
// of them. "-ab" gives "ab" and the line end, so three areas are listed. "-ade28" fills all five
// places and leaves the line end out. In "-abcdes" the sixth character is S, which the table does
// have, so its absence from the reply proves the cut.
const std::vector<exchange_case>& subject_cases() {
  static const std::vector<exchange_case> cases = {
      {"-ade28: five characters, the line end beyond them", asking("-ade28"),
       reply_text(hub_reply_header, listed("ADE28")), 1},
      {"-ab: A, B and the line end", asking("-ab"), reply_text(hub_reply_header, listed("AB\n")),
       1},
      {"a/b-c: the dash wins", asking("a/b-c"), reply_text(hub_reply_header, listed("C\n")), 1},
      {"a slash alone is a marker", asking("path/b"), reply_text(hub_reply_header, listed("B\n")),
       1},
      {"please list: no marker", asking("please list"), reply_text(hub_reply_header, menu_body()),
       1},
      {"re-send: S, E, N, D and the line end", asking("re-send"),
       reply_text(hub_reply_header, listed("DESN\n")), 1},
      {"a lone dash asks for the line end only", asking("-"),
       reply_text(hub_reply_header, listed("\n")), 1},
      {"upper-casing touches only a to z", asking("-e{8"),
       reply_text(hub_reply_header, listed("E8\n")), 1},
      {"six characters are cut to five", asking("-abcdes"),
       reply_text(hub_reply_header, listed("ABCDE")), 1},
      {"an empty Subject value", asking(""), reply_text(hub_reply_header, menu_body()), 1},
      {"no Subject line",
       request({"To: MOLVEK @HUB", "From: SENDER", "", "text", "/EX"}),
       reply_text("From: MOLVEK @HUB\nTo: SENDER\n", menu_body()), 1},
      {"two Subjects: the second one decides, no request",
       request({"To: MOLVEK @HUB", "Subject: -a", "Subject: please", "", "/EX"}),
       reply_text("From: MOLVEK @HUB\nSubject: Directory from HUB.\nSubject: Directory from HUB.\n",
             menu_body(), "HUB"),
       1},
      {"two Subjects: the second one decides, a request",
       request({"To: MOLVEK @HUB", "Subject: menu", "Subject: -b", "", "/EX"}),
       reply_text("From: MOLVEK @HUB\nSubject: Directory from HUB.\nSubject: Directory from HUB.\n",
             listed("B\n"), "HUB"),
       1},
      {"a Subject piece beyond 511 characters is a line of its own",
       request({"Subject: " + std::string(600, 'x') + "-a", "", "/EX"}),
       reply_text("Subject: Directory from .\n", menu_body(), ""), 1},
  };
  return cases;
}

// In the last of these cases "Subject: " and 600 x's make 609 characters, so the first piece of
// 511 ends before the "-a". The marker falls into a second piece that begins with x and is no
// Subject line, hence the menu.
TEST(process_message, subject_decides_the_body) { check_exchanges(subject_cases()); }

// Header lines are answered in the order they arrive: To: comes back as From:, From: as To:, and
// Subject: is replaced by a text with the bbs_name known at that moment. The closing lines use the
// name that holds at the end. With Subject: before To:, the header therefore says "from ." while
// the closing lines still name HUB. The last argument of reply_text is that closing name.
const std::vector<exchange_case>& header_cases() {
  // The name has 100 characters and changes letter after the 70th, so a cut to 78 leaves 70 n's
  // and 8 m's. Rewritten address lines carry it whole; the cut shows only in the Subject text and
  // the closing lines.
  const std::string long_name = std::string(70, 'n') + std::string(30, 'm');
  static const std::vector<exchange_case> cases = {
      {"To: without @ leaves the bbs_name empty",
       request({"To: MOLVEK", "From: SENDER", "Subject: x", "", "/EX"}),
       reply_text("From: MOLVEK\nTo: SENDER\nSubject: Directory from .\n", menu_body(), ""), 1},
      {"MOLVEK @ HUB keeps the blank after the @",
       request({"To: MOLVEK @ HUB", "From: SENDER", "Subject: x", "", "/EX"}),
       reply_text("From: MOLVEK @ HUB\nTo: SENDER\nSubject: Directory from  HUB.\n", menu_body(),
             " HUB"),
       1},
      {"the first @ starts the bbs_name", request({"To: A@B@C", "", "/EX"}),
       reply_text("From: A@B@C\n", menu_body(), "B@C"), 1},
      {"nothing after the @", request({"To: MOLVEK @", "", "/EX"}),
       reply_text("From: MOLVEK @\n", menu_body(), ""), 1},
      {"To: after Subject: the Subject line has the earlier bbs_name",
       request({"From: SENDER", "Subject: -a", "To: MOLVEK @HUB", "", "/EX"}),
       reply_text("To: SENDER\nSubject: Directory from .\nFrom: MOLVEK @HUB\n", listed("A\n")),
       1},
      {"a second To: with @ replaces the bbs_name, one without leaves it",
       request({"To: MOLVEK @ONE", "Subject: x", "To: MOLVEK @TWO", "To: NOBODY", "", "/EX"}),
       reply_text("From: MOLVEK @ONE\nSubject: Directory from ONE.\nFrom: MOLVEK @TWO\n"
             "From: NOBODY\n",
             menu_body(), "TWO"),
       1},
      {"bbs_name cut to 78 characters", request({"To: MOLVEK @" + long_name, "", "/EX"}),
       reply_text("From: MOLVEK @" + long_name + "\n", menu_body(), long_name.substr(0, 78)), 1},
      {"a bbs_name of exactly 78 characters is whole",
       request({"To: @" + long_name.substr(0, 78), "Subject: x", "", "/EX"}),
       reply_text("From: @" + long_name.substr(0, 78) + "\nSubject: Directory from " +
                 long_name.substr(0, 78) + ".\n",
             menu_body(), long_name.substr(0, 78)),
       1},
      {"unrecognised keywords are dropped",
       request({"Date: today", "to: MOLVEK @LOW", "TO: MOLVEK @UP", "Subject:-ad",
                "From:SENDER", "X-Subject: -a", "From: SENDER", "", "/EX"}),
       reply_text("To: SENDER\n", menu_body(), ""), 1},
      {"a tab after a keyword is no separator",
       request({"To:\tMOLVEK @HUB", "Subject:\t-a", "", "/EX"}), reply_text("", menu_body(), ""),
       1},
      {"two blanks: the value starts with the second",
       request({"From:  SENDER", "Subject:  -a", "", "/EX"}),
       reply_text("To:  SENDER\nSubject: Directory from .\n", listed("A\n"), ""), 1},
      {"an empty From: value", request({"From: ", "", "/EX"}),
       reply_text("To: \n", menu_body(), ""), 1},
      {"a line starting with NUL is a header line, not the end of the block",
       request({std::string("\0", 1) + "junk", "From: SENDER", "", "/EX"}),
       reply_text("To: SENDER\n", menu_body(), ""), 1},
      {"a NUL cuts a header value and its line end",
       request({std::string("From: SEN\0DER", 13)}) + request({"", "/EX"}),
       reply_text("To: SEN", menu_body(), ""), 1},
  };
  // The NUL case passes the length 13 explicitly, since a string built from the bare literal would
  // stop at the NUL and never contain it. Its expected "To: SEN" has no line feed because the
  // header's line end lay beyond the NUL.
  return cases;
}

TEST(process_message, header_lines_are_rewritten_or_dropped) { check_exchanges(header_cases()); }

// A header block runs to the first empty line or the end of the file, and a body to a line
// containing /EX or /ex. Without the empty line, "text" and "/EX" are dropped as unknown header
// lines and the next message's headers join the same block, so one reply results and the later To:
// and Subject: decide it. A surplus empty line is a whole empty block and earns a menu of its own.
const std::vector<exchange_case>& boundary_cases() {
  static const std::vector<exchange_case> cases = {
      {"two messages, two replies", asking("-a") + asking("menu"),
       reply_text(hub_reply_header, listed("A\n")) + reply_text(hub_reply_header, menu_body()), 2},
      {"/EX inside a word ends the message; the rest is read as the next",
       request({"To: MOLVEK @HUB", "From: SENDER", "Subject: -a", "", "see /EXAMPLES",
                "From: LATER", "", "/EX"}),
       reply_text(hub_reply_header, listed("A\n")) + reply_text("To: LATER\n", menu_body(), ""), 2},
      {"/ex ends a message too",
       request({"From: SENDER", "", "bye /ex", "From: NEXT", "", "/EX"}),
       reply_text("To: SENDER\n", menu_body(), "") + reply_text("To: NEXT\n", menu_body(), ""), 2},
      {"/Ex and /eX do not end a message",
       request({"From: SENDER", "", "/Ex", "/eX", "From: INSIDE", "", "/EX", "From: NEXT", "",
                "/EX"}),
       reply_text("To: SENDER\n", menu_body(), "") + reply_text("To: NEXT\n", menu_body(), ""), 2},
      {"/EX cut by the 511-character limit does not end the message",
       request({"From: SENDER", "", std::string(509, 'x') + "/EX", "still body", "/EX",
                "From: NEXT", "", "/EX"}),
       reply_text("To: SENDER\n", menu_body(), "") + reply_text("To: NEXT\n", menu_body(), ""), 2},
      {"a missing empty line runs two messages into one reply",
       request({"To: MOLVEK @HUB", "From: A", "Subject: -a", "text", "/EX", "To: MOLVEK @OTHER",
                "From: B", "Subject: -b", "", "body", "/EX"}),
       reply_text("From: MOLVEK @HUB\nTo: A\nSubject: Directory from HUB.\n"
             "From: MOLVEK @OTHER\nTo: B\nSubject: Directory from OTHER.\n",
             listed("B\n"), "OTHER"),
       1},
      {"an empty line between messages is an empty header block",
       asking("-a") + request({""}) + asking("-b"),
       reply_text(hub_reply_header, listed("A\n")) + reply_text("", menu_body(), ""), 2},
      {"an empty line after the last /EX gives one more reply", asking("-a") + "\r\n",
       reply_text(hub_reply_header, listed("A\n")) + reply_text("", menu_body(), ""), 2},
      {"the file ends inside a body",
       request({"To: MOLVEK @HUB", "From: SENDER", "Subject: -a", "", "text"}),
       reply_text(hub_reply_header, listed("A\n")), 1},
      {"the file ends right after the empty line",
       request({"To: MOLVEK @HUB", "From: SENDER", "Subject: -a", ""}),
       reply_text(hub_reply_header, listed("A\n")), 1},
      {"the file ends inside a header block: the reply is finished",
       request({"To: MOLVEK @HUB", "From: SENDER", "Subject: -a"}),
       reply_text(hub_reply_header, listed("A\n")), 1},
      {"the file ends inside a header line without line end",
       request({"To: MOLVEK @HUB"}) + "From: SENDER",
       reply_text("From: MOLVEK @HUB\nTo: SENDER", menu_body()), 1},
      {"a last Subject value without line end asks without the line end",
       request({"To: MOLVEK @HUB"}) + "Subject: -ab",
       reply_text("From: MOLVEK @HUB\nSubject: Directory from HUB.\n", listed("AB")), 1},
      {"a last To: value without line end loses its last character",
       std::string("To: MOLVEK @HUB"), reply_text("From: MOLVEK @HUB", menu_body(), "HU"), 1},
      {"/EX as the file's last line without line end",
       request({"From: SENDER", ""}) + "/EX", reply_text("To: SENDER\n", menu_body(), ""), 1},
      {"control-Z ends the request file inside a body",
       request({"From: SENDER", "", "text"}) + "\x1a" + request({"/EX", "From: GONE", ""}),
       reply_text("To: SENDER\n", menu_body(), ""), 1},
  };
  // For the 511-character case, 509 x's and "/EX" make 512 characters, so the first piece ends in
  // "/E" and the X starts the next; neither holds the whole mark. For the To: line without line
  // end, the name loses its last character whatever it is: normally the line end, here the B of
  // HUB.
  return cases;
}

// The message count matters most here, as it shows directly whether the input was divided where
// the case says.
TEST(process_message, where_messages_begin_and_end) { check_exchanges(boundary_cases()); }

TEST(process_message, text_read_goes_back_with_its_top_bits) {
  // The rules read each character with its top bit cleared; what goes back to the
  // BBS is the byte it wrote, so that a CP437 name can be delivered to.
  struct row {
    const char* name;
    std::string requests;
    std::string replies;
  };
  // With the top bit cleared, 0xA0 is a blank, 0xAD a dash, 0xC1 an A, 0x8A a line feed, 0x80 a
  // NUL and 0x9A a control-Z. Literals such as "\x9A" "B" are split because B is a hex digit and
  // would otherwise be taken into the escape. In the last row the 128 removes the line end after
  // SEN, so "To: AB" follows on the same line, and the text after the 138 is read as a Subject
  // line of its own.
  const std::vector<row> rows = {
      {"CP437 letters in the sender, the addressee and the BBS name",
       request({"To: MOLVEK @H\x9A" "B", "From: M\x9ALLER J\x94RG", "Subject: menu", "",
                "/EX"}),
       reply_text(
           "From: MOLVEK @H\x9A" "B\nTo: M\x9ALLER J\x94RG\nSubject: Directory from H\x9A" "B.\n",
           menu_body(), "H\x9A" "B")},
      {"a 154 goes back as 154, never as a control-Z",
       request({"To: MOLVEK @HUB", "From: \x9A", "Subject: menu", "", "/EX"}),
       reply_text("From: MOLVEK @HUB\nTo: \x9A\nSubject: Directory from HUB.\n", menu_body())},
      {"a keyword's top-bit blank is a blank for the rules",
       request({"To:\xA0MOLVEK @HUB", "From: SENDER", "", "/EX"}),
       reply_text("From: MOLVEK @HUB\nTo: SENDER\n", menu_body())},
      {"a top-bit marker is a marker: the request reads its characters cleared",
       request({"To: MOLVEK @HUB", "From: SENDER", "Subject: \xAD\xC1", "", "/EX"}),
       reply_text(hub_reply_header, listed("A\n"))},
      {"a 138 ends the header line, a 128 cuts it, its line end too",
       request({"To: MOLVEK @HUB", "From: SEN\x80" "DER", "From: AB\x8A" "Subject: menu", "",
                "/EX"}),
       reply_text("From: MOLVEK @HUB\nTo: SENTo: AB\nSubject: Directory from HUB.\n", menu_body(),
             "HUB")},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Only the bytes are compared here; each row is a single message.
    EXPECT_EQ(answer_all(r.requests).bytes, crlf(r.replies));
  }
}

TEST(process_message, excluded_directories_are_neither_listed_nor_on_the_menu) {
  // The subject asks for A, B, C and the line end. The exclusions "B\n" name two areas, B and the
  // line end, so just A and C remain.
  answer listing = answer_all(asking("-abc"), "B\n");
  EXPECT_EQ(listing.bytes, crlf(reply_text(hub_reply_header, listed("AC"))));

  // Excluding the other nine ids leaves the line-end area as the menu's single entry, followed by
  // the usual instructions.
  answer menu = answer_all(asking("menu"), "ABCDESN28");
  EXPECT_EQ(menu.bytes,
            crlf(reply_text(hub_reply_header, "Directory \n -> Line end area\n" + usage_text)));
}

// process_message is called directly, so the failure can be caught at the one message and the
// writer inspected afterwards.
TEST(process_message, empty_table_stops_after_the_header_and_empty_line) {
  directory_table empty;
  exclusion_list exclusions;
  listing_cache cache;
  reply_tables tables{empty, exclusions, cache};
  text_reader reader;
  read_from_bytes(asking("-a"), reader);
  text_writer writer;
  write_to_memory(writer);
  text_line line;
  // process_message takes the message's first line as already read and gets the rest from the
  // reader. Here that line is "To: MOLVEK @HUB"; without this read the header would not match the
  // one expected below.
  ASSERT_TRUE(read_line(reader, general_line_limit, line));
  EXPECT_THROW(process_message(reader, writer, tables, line), run_failure);
  // What was written before the failure stays in the writer: the complete rewritten header and the
  // empty line after it, but no listing and no closing lines.
  EXPECT_EQ(written_bytes(writer), crlf(hub_reply_header + "\n"));
}

}  // namespace
