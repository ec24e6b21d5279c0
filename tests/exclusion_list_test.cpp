// The exclusion list: built from the command-line words, or from the exclusion
// file when there are none, and which identifiers it hides.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/exclusion_list.h"
#include "base/run_failure.h"
#include "support/test_support.h"

namespace {

// One command line and the list text it must produce.
struct words_case {
  const char* name;
  std::vector<std::string> words;
  std::string list;
};

TEST(load_exclusion_list, from_the_words) {
  // With the dash before it and the x after it, the joined list is 122 characters long.
  const std::string long_word = std::string(120, 'q');
  // The first character of the joined text decides on upper-casing, not that of each word: "a" and
  // "-b" stay a-b, while an empty word before "-a" still gives -A. Unlike a list from the file,
  // this one keeps its dash.
  const words_case cases[] = {
      {"-xz is upper-cased, the dash stays", {"-xz"}, "-XZ"},
      {"xz stays as typed", {"xz"}, "xz"},
      {"words are joined with nothing between", {"-a", "b"}, "-AB"},
      {"a slash first upper-cases too", {"/c"}, "/C"},
      {"/? is only two characters", {"/?"}, "/?"},
      {"a dash later does not upper-case", {"a", "-b"}, "a-b"},
      {"only a to z change", {"-\xe9z{1"}, "-\xe9Z{1"},
      {"an empty word adds nothing", {"", "-a"}, "-A"},
      {"a list longer than 80 characters is never cut", {"-", long_word, "x"},
       "-" + std::string(120, 'Q') + "X"},
  };
  temp_dir dir;
  // The exclusion file would give another list: it must not be opened.
  write_file(dir / "pelsor.zuk", "-file\r\n");
  for (const words_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at a value the call must change, so a source that was never set fails the check
    // below.
    exclusion_source source = exclusion_source::none;
    EXPECT_EQ(load_exclusion_list(c.words, dir / "pelsor.zuk", &source).text, c.list);
    EXPECT_EQ(source, exclusion_source::words);
  }
}

TEST(load_exclusion_list, with_words_the_file_is_never_opened) {
  temp_dir dir;
  // A directory by that name fails when read; with words nothing is read.
  std::filesystem::create_directory(dir / "pelsor.zuk");
  exclusion_source source = exclusion_source::none;
  EXPECT_EQ(load_exclusion_list({"-b"}, dir / "pelsor.zuk", &source).text, "-B");
  EXPECT_EQ(source, exclusion_source::words);
  // Without words the same path does fail, which proves that the directory would have been noticed
  // above.
  EXPECT_THROW(load_exclusion_list({}, dir / "pelsor.zuk"), run_failure);
}

// The bytes are a std::string so that a case can hold a NUL in the middle.
struct file_case {
  const char* name;
  std::string bytes;
  std::string list;
};

TEST(load_exclusion_list, from_the_file) {
  // Lines are read in pieces of at most 511 characters, each searched for a marker on its own. A
  // dash and 599 letters give a first piece with 510 letters after the dash; the remaining 89 hold
  // no marker and leave the list alone. After 511 x's, "-yz" begins a new piece and sets the list.
  // Clearing the top bit turns 0x8a into 0x0a, a line end, and 0xe1 into a lower-case a, which is
  // then upper-cased.
  const file_case cases[] = {
      {"the text after the dash, line end included", "hide -ab\r\nno marker here\r\n", "AB\n"},
      {"the last marked line decides", "-ab\r\npath/c\r\n", "C\n"},
      {"the dash wins over an earlier slash", "a/b-c\r\n", "C\n"},
      {"the first dash starts the list", "x-a-b\r\n", "A-B\n"},
      {"a marker last on the line leaves the line end", "x-\r\n", "\n"},
      {"LF line ends read the same", "-ab\n", "AB\n"},
      {"a last line without line end", "-ab", "AB"},
      {"blanks count", "- a b \r\n", " A B \n"},
      {"an empty file", "", ""},
      {"no marker anywhere", "abc\r\ndef\r\n", ""},
      {"a NUL cuts the line", std::string("-a\0b-c\r\n", 8), "A"},
      {"control-Z ends the file", "-ab\r\n\x1a-cd\r\n", "AB\n"},
      {"138 ends a line", "-a\x8a" "b/c\r\n", "C\n"},
      {"top-bit bytes are cleared first", "-\xe1\xe2\r\n", "AB\n"},
      {"a long line: the first piece holds the marker, the rest has none",
       "-" + std::string(599, 'a') + "\r\n", std::string(510, 'A')},
      {"a long line: the last piece carries the marker",
       std::string(511, 'x') + "-yz\r\n", "YZ\n"},
      {"a list longer than 80 characters is never cut", "-" + std::string(200, 'k') + "\r\n",
       std::string(200, 'K') + "\n"},
  };
  temp_dir dir;
  for (const file_case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "pelsor.zuk", c.bytes);
    exclusion_source source = exclusion_source::none;
    EXPECT_EQ(load_exclusion_list({}, dir / "pelsor.zuk", &source).text, c.list);
    // The source is the file even when the list comes out empty, as for an empty file or one
    // without a marker.
    EXPECT_EQ(source, exclusion_source::file);
  }
}

TEST(load_exclusion_list, no_words_and_no_file_gives_an_empty_list) {
  temp_dir dir;
  // Set to words beforehand, so the call has to write none itself.
  exclusion_source source = exclusion_source::words;
  EXPECT_EQ(load_exclusion_list({}, dir / "pelsor.zuk", &source).text, "");
  EXPECT_EQ(source, exclusion_source::none);
}

TEST(load_exclusion_list, a_file_that_is_there_but_cannot_be_opened_stops_the_run) {
  temp_dir dir;
  // A regular file used as a parent directory makes the open fail with ENOTDIR, which must not
  // pass for an absent file.
  write_file(dir / "not-a-directory", "");
  try {
    load_exclusion_list({}, dir / "not-a-directory/pelsor.zuk");
    ADD_FAILURE() << "an exclusion file that cannot be opened was taken as absent";
  } catch (const run_failure& failure) {
    EXPECT_EQ(failure.cause, failure_cause::cannot_open);
    EXPECT_EQ(failure.error, ENOTDIR);
    // The failure carries the bare file name, without the directory it was looked for in.
    EXPECT_STREQ(failure.file, "pelsor.zuk");
  }
}

TEST(load_exclusion_list, an_entry_that_leads_nowhere_or_to_no_file_stops_the_run) {
  // Hiding nothing would show every directory the file hides: each fails closed.
  struct row {
    const char* name;
    // Creates the entry under test at the given path; lambdas without captures convert to this
    // plain function pointer.
    void (*make)(const std::string& path);
    failure_cause cause;
  };
  // Opening a dangling link gives the same ENOENT as an absent file, so that error alone cannot
  // mean "no exclusions". A blocking open of a FIFO without a writer would wait, and /dev/zero
  // never reaches an end, so the file type has to be settled before any reading.
  const row rows[] = {
      {"a dangling link, a share not mounted yet",
       [](const std::string& p) { std::filesystem::create_symlink("/nonexistent-molvek-share/x", p); },
       failure_cause::cannot_open},
      {"a directory", [](const std::string& p) { std::filesystem::create_directory(p); },
       failure_cause::not_regular_file},
      {"a FIFO without a writer", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       failure_cause::not_regular_file},
      {"a link to /dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
       failure_cause::not_regular_file},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new directory for each row, since every row creates an entry of the same name.
    temp_dir dir;
    r.make(dir / "pelsor.zuk");
    try {
      load_exclusion_list({}, dir / "pelsor.zuk");
      ADD_FAILURE() << "taken as no exclusions";
    } catch (const run_failure& failure) {
      EXPECT_EQ(failure.cause, r.cause);
      EXPECT_STREQ(failure.file, "pelsor.zuk");
    }
  }
}

TEST(is_excluded, every_character_of_the_list_counts) {
  // The dash and the line end stay in the list as ordinary characters, so they hide records with
  // those identifiers too. The comparison is exact: X is hidden, x is not.
  const exclusion_list list{"-XZ\n"};
  for (char id : {'X', 'Z', '-', '\n', '\0'}) EXPECT_TRUE(is_excluded(list, id)) << int(id);
  for (char id : {'x', 'z', 'A', ' ', '\r'}) EXPECT_FALSE(is_excluded(list, id)) << int(id);
  // The character 0 occurs in every text, even an empty one.
  EXPECT_TRUE(is_excluded(exclusion_list{}, '\0'));
  EXPECT_FALSE(is_excluded(exclusion_list{}, 'A'));
}

}  // namespace
