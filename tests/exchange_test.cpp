// Whole exchanges through the built program: a BBS directory tree, its config.mb
// and a request file in, the reply file's bytes and the exit status out.
#include <gtest/gtest.h>

#include <map>

#include "support/file_tree.h"
#include "support/reply_texts.h"
#include "support/test_support.h"

namespace {

// Three directories under FILES, named in config.mb as the BBS writes them: DOS
// paths relative to the working directory, one in another case.
const std::string bbs_config =
    "BBS settings\r\nnode 1\r\n*** EOF\r\n"
    "; identifier, path, description\r\n"
    "A\r\nFILES\\A\\\r\nGeneral files\r\n"
    "B\r\nFILES\\B\\\r\nOther files\r\n"
    "D\r\nfiles\\d\\\r\nDocuments\r\n"
    "*** EOF\r\nnot read\r\n";

// The Subject asks for A and D in lower case while config.mb writes them in upper case, so even
// the plain case needs case folding. Its leading dash makes it a request for listings, and the /EX
// line closes the message.
const std::string typical_request =
    "To: MOLVEK @HUB\r\nFrom: SENDER\r\nSubject: -ad\r\n\r\nPlease send the lists.\r\n/EX\r\n";

// Rows expected for directory A: the size in thousands, rounded to the nearest, then the date as
// yymmdd. From the sizes in SetUp, 12300 gives 12k, 1499 gives 1k and 1500 gives 2k, while an
// empty file still shows 1k. A file added to FILES/A needs a row here too, because listing_a looks
// names up with at(), which throws for an unknown one.
const std::map<std::string, std::string> entry_text = {
    {"README.DOC", "README.DOC    12k 890808"}, {"A.TXT", "A.TXT          1k 890808"},
    {"B.TXT", "B.TXT          1k 890808"},     {"C.TXT", "C.TXT          2k 890808"},
};

// gtest builds a new fixture object for each test, so a test may overwrite config.mb or add files
// without touching the others.
class exchange : public ::testing::Test {
 protected:
  time_zone_guard utc{"UTC"};  // the program inherits it: dates below are UTC dates
  temp_dir bbs;

  void SetUp() override {
    make_dir(bbs / "FILES");
    make_dir(bbs / "FILES/A");
    make_file(bbs / "FILES/A/README.DOC", 12300);
    make_file(bbs / "FILES/A/A.TXT", 0);
    make_file(bbs / "FILES/A/B.TXT", 1499);
    make_file(bbs / "FILES/A/C.TXT", 1500);
    make_dir(bbs / "FILES/B");
    make_file(bbs / "FILES/B/OTHER.ZIP", 48'700, {1999, 12, 31});
    make_dir(bbs / "FILES/D");
    make_file(bbs / "FILES/D/MANUAL.DOC", 250'000, {2005, 1, 2});
    // This file and the OLD directory below are here to be left out: listing_d expects MANUAL.DOC
    // alone.
    make_file(bbs / "FILES/D/_INDEX.TXT", 10);
    make_dir(bbs / "FILES/D/OLD");
    write_file(bbs / "config.mb", bbs_config);
  }

  // Listing A: README.DOC, A.TXT, B.TXT, C.TXT in the order the file system has them.
  std::string listing_a(const std::string& description = "General files\n", char id = 'A') {
    // The order of directory entries differs between file systems, so the expected rows follow the
    // order found at run time.
    std::vector<std::string> order = readdir_order(bbs / "FILES/A");
    std::string rows;
    // Three entries share a line: entries 0 and 1 end in a bar, entry 2 ends the line, and entry 3
    // starts a second line that ends in a bar again.
    for (size_t i = 0; i < order.size(); ++i)
      rows += entry_text.at(order[i]) + (i % 3 == 2 ? "\n" : " | ");
    // No line end is added after the description; it has to bring its own, as the text read from
    // config.mb does.
    return "Directory " + std::string(1, id) + " -> " + description + rows + "\n\n";
  }

  // The text can be fixed because a single entry is listed, so directory order cannot matter.
  static std::string listing_d() {
    return "Directory D -> Documents\nMANUAL.DOC   250k 050102 | \n\n";
  }

};

TEST_F(exchange, typical_request_byte_for_byte) {
  write_file(bbs / "molvek.out", typical_request);
  // listing_a describes whatever it finds, so with fewer files the expected text would shrink
  // along with the reply and the break after the third entry could go untested.
  ASSERT_EQ(readdir_order(bbs / "FILES/A").size(), 4u);
  EXPECT_EQ(run_molvek(bbs.path), 0);
  EXPECT_EQ(read_file(bbs / "molvek.in"),
            crlf(reply_text(hub_reply_header, listing_a() + listing_d() + file_request_text)));
  // A run consumes the request file, so a test that runs the program twice has to write it again.
  EXPECT_FALSE(path_exists(bbs / "molvek.out"));
}

TEST_F(exchange, menus_and_listings_repeated_in_one_run) {
  // In turn: -ad gets listings; a Subject without a leading dash or slash gets the menu; /dDa gets
  // A and D once each, as repeats and letter order do not count; a bare dash names no directory
  // and gets only the closing text. The last menu must equal the first, so nothing may carry over
  // between messages.
  write_file(bbs / "molvek.out",
             typical_request +
                 "To: MOLVEK @HUB\r\nFrom: OTHER\r\nSubject: please list\r\n\r\n/EX\r\n" +
                 "To: MOLVEK @HUB\r\nFrom: SENDER\r\nSubject: /dDa\r\n\r\nagain\r\n/ex\r\n" +
                 "To: MOLVEK @HUB\r\nFrom: SENDER\r\nSubject: -\r\n\r\n/EX\r\n" +
                 "To: MOLVEK @HUB\r\nFrom: OTHER\r\nSubject: menu again\r\n\r\n/EX\r\n");
  EXPECT_EQ(run_molvek(bbs.path), 0);
  std::string listings = listing_a() + listing_d() + file_request_text;
  std::string menu = "Directory A -> General files\nDirectory B -> Other files\n"
                     "Directory D -> Documents\n" + usage_text;
  EXPECT_EQ(read_file(bbs / "molvek.in"),
            crlf(reply_text(hub_reply_header, listings) +
                 reply_text("From: MOLVEK @HUB\nTo: OTHER\nSubject: Directory from HUB.\n", menu) +
                 reply_text(hub_reply_header, listings) +
                 reply_text(hub_reply_header, file_request_text) +
                 reply_text("From: MOLVEK @HUB\nTo: OTHER\nSubject: Directory from HUB.\n", menu)));
}

TEST_F(exchange, one_directory_under_several_spellings_lists_the_same_rows) {
  // All four paths must reach FILES/A: plain, in lower case behind a drive letter, behind the
  // drive letter alone, and with forward slashes.
  write_file(bbs / "config.mb",
             "*** EOF\r\nA\r\nFILES\\A\\\r\nFirst\r\nE\r\nC:files\\a\\\r\nSecond\r\n"
             "F\r\nC:FILES\\A\\\r\nThird\r\nG\r\nFILES/A/\r\nFourth\r\n");
  write_file(bbs / "molvek.out",
             "To: MOLVEK @HUB\r\nFrom: SENDER\r\nSubject: -gfea\r\n\r\n/EX\r\n");
  EXPECT_EQ(run_molvek(bbs.path), 0);
  // The listings come in config.mb order, A E F G, although the Subject asks for gfea.
  std::string want = listing_a("First\n", 'A') + listing_a("Second\n", 'E') +
                     listing_a("Third\n", 'F') + listing_a("Fourth\n", 'G');
  EXPECT_EQ(read_file(bbs / "molvek.in"),
            crlf(reply_text(hub_reply_header, want + file_request_text)));
}

TEST_F(exchange, exclusions_from_words_and_from_the_exclusion_file) {
  write_file(bbs / "molvek.out",
             typical_request + "To: MOLVEK @HUB\r\nFrom: SENDER\r\nSubject: menu\r\n\r\n/EX\r\n");
  // An excluded directory vanishes from the menu as well as from the listings, even when the
  // request names it, as -ad does here.
  const std::string menu_without_d =
      "Directory A -> General files\nDirectory B -> Other files\n" + usage_text;
  const std::string want =
      crlf(reply_text(hub_reply_header, listing_a() + file_request_text) +
           reply_text(hub_reply_header, menu_without_d));
  EXPECT_EQ(run_molvek(bbs.path, {"-d"}), 0);
  EXPECT_EQ(read_file(bbs / "molvek.in"), want);

  // The second run must give exactly the same bytes, which also shows that its replies replace the
  // old molvek.in instead of being appended to it.
  write_file(bbs / "molvek.out",
             typical_request + "To: MOLVEK @HUB\r\nFrom: SENDER\r\nSubject: menu\r\n\r\n/EX\r\n");
  // Only the text after the dash counts, so the letters of "hide" exclude nothing.
  write_file(bbs / "pelsor.zuk", "hide -d\r\n");
  EXPECT_EQ(run_molvek(bbs.path), 0);
  EXPECT_EQ(read_file(bbs / "molvek.in"), want);
}

TEST_F(exchange, missing_directory_and_description_without_line_end) {
  write_file(bbs / "config.mb",
             "*** EOF\r\nX\r\nNOWHERE\\\r\nGone\r\nB\r\nFILES\\B\\\r\nLast line");
  write_file(bbs / "molvek.out",
             "To: MOLVEK @HUB\r\nFrom: SENDER\r\nSubject: -xb\r\n\r\n/EX\r\n"
             "To: MOLVEK @HUB\r\nFrom: SENDER\r\nSubject: list\r\n\r\n/EX\r\n");
  EXPECT_EQ(run_molvek(bbs.path), 0);
  // A directory that does not exist is reported inside the reply and the exit status stays 0; the
  // menu names it without any remark. The last description has no line end, so the first row, or
  // the usage text, follows on the same line.
  EXPECT_EQ(read_file(bbs / "molvek.in"),
            crlf(reply_text(hub_reply_header,
                       "Directory X -> Gone\nDirectory not found!\n\n"
                       "Directory B -> Last lineOTHER.ZIP     49k 991231 | \n\n" +
                           file_request_text) +
                 reply_text(hub_reply_header,
                       "Directory X -> Gone\nDirectory B -> Last line" + usage_text)));
}

TEST_F(exchange, record_with_a_line_end_identifier_answers_short_requests) {
  // An empty line in the directory section opens a record whose identifier is the
  // line end; every request of four or fewer characters holds a line end.
  write_file(bbs / "config.mb", "*** EOF\r\n\r\nFILES\\D\\\r\nBlank\r\n");
  // "-abcd" has four characters after the dash and so matches the record; "-abcde" has five, no
  // longer holds the line end, and gets no listing. None of the letters is an identifier here, so
  // only the length decides.
  write_file(bbs / "molvek.out",
             "To: MOLVEK @HUB\r\nFrom: SENDER\r\nSubject: -abcd\r\n\r\n/EX\r\n"
             "To: MOLVEK @HUB\r\nFrom: SENDER\r\nSubject: -abcde\r\n\r\n/EX\r\n"
             "To: MOLVEK @HUB\r\nFrom: SENDER\r\nSubject: menu\r\n\r\n/EX\r\n");
  EXPECT_EQ(run_molvek(bbs.path), 0);
  // The identifier is printed as it is, which breaks the heading after "Directory " in both the
  // listing and the menu.
  EXPECT_EQ(read_file(bbs / "molvek.in"),
            crlf(reply_text(hub_reply_header,
                       "Directory \n -> Blank\nMANUAL.DOC   250k 050102 | \n\n" +
                           file_request_text) +
                 reply_text(hub_reply_header, file_request_text) +
                 reply_text(hub_reply_header, "Directory \n -> Blank\n" + usage_text)));
}

}  // namespace
