// Loading the directory table: configuration files and the records they give, in
// file order, and the files that stop the run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/directory_table.h"
#include "base/run_failure.h"
#include "support/test_support.h"

namespace {

// Lines as the BBS writes them, each ending in CR LF.
std::string lines(const std::vector<std::string>& texts) {
  std::string bytes;
  // An empty text still adds a bare CR LF, which the cases for empty identifier lines rely on.
  for (const std::string& text : texts) bytes += text + "\r\n";
  return bytes;
}

// The part of the file before the directory section, which is passed over.
const std::string settings = lines({"[BBS settings]", "Name=HUB", "*** EOF"});

// A path takes at most 59 characters, its line end included. The 59 p's fill it, so "0123456789X"
// and the line end are left over and are read as the description.
const std::string path_70 = std::string(59, 'p') + "0123456789X";
// Cut twice: the p's fill the path, the 79 q's fill the description, and what starts at Z is read
// as an identifier line. The lines after it then shift by one role: "Desc A" becomes the path of
// 'Z' and "X" its description.
const std::string path_150 = std::string(59, 'p') + std::string(79, 'q') + "Zrest-of-it";
// The d's fill the 79 characters a description may take, so "Qtail" is read as an identifier line
// with id 'Q', and the two lines after it become its path and description.
const std::string description_85 = std::string(79, 'd') + "Qtail";

struct table_case {
  const char* name;
  std::string bytes;
  // The wanted records, with CR LF given as a single "\n". A text without "\n" was cut at its
  // limit or by a NUL, or the file ended first. An empty list means that the load succeeds with no
  // records, which is not a failure.
  std::vector<directory_record> records;
};

const std::vector<table_case>& table_cases() {
  // Built once, on the first call. The limits are easiest to follow in the case of 59 p's: they
  // fill the path, the line end left over becomes the description "\n", "Ay" is read as an
  // identifier line with id 'A', and "b\\" and "Bee" complete that second record. In the
  // 511-character case, 508 x's leave room for just "***", so " EOF" falls into the next piece and
  // neither piece holds the mark. Strings holding a NUL are given with their length, since a plain
  // literal would end at the NUL.
  static const std::vector<table_case> cases = {
      {"one record", settings + lines({"A", "C:\\FILES\\", "General files"}),
       {{'A', "C:\\FILES\\\n", "General files\n"}}},
      {"LF line ends read the same", "*** EOF\nA\nC:\\FILES\\\nGeneral files\n",
       {{'A', "C:\\FILES\\\n", "General files\n"}}},
      {"records in file order, duplicates kept",
       settings + lines({"B", "b\\", "Bee", "A", "a\\", "Ay", "B", "b2\\", "Bee again"}),
       {{'B', "b\\\n", "Bee\n"}, {'A', "a\\\n", "Ay\n"}, {'B', "b2\\\n", "Bee again\n"}}},
      {"a comment between records is skipped",
       settings + lines({"A", "a\\", "Ay", ";A comment", ";", "B", "b\\", "Bee"}),
       {{'A', "a\\\n", "Ay\n"}, {'B', "b\\\n", "Bee\n"}}},
      {"a comment right after an identifier line is its path",
       settings + lines({"A", ";A comment", "Ay"}), {{'A', ";A comment\n", "Ay\n"}}},
      {"*** EOF as path and description is data",
       settings + lines({"A", "*** EOF", "x *** EOF x", "B", "b\\", "Bee"}),
       {{'A', "*** EOF\n", "x *** EOF x\n"}, {'B', "b\\\n", "Bee\n"}}},
      {"an empty line is an identifier line whose id is the line end",
       settings + lines({"", "e\\", "Empty id"}), {{'\n', "e\\\n", "Empty id\n"}}},
      {"the rest of an identifier line is ignored",
       settings + lines({"Archive files", "arc\\", "Archives"}), {{'A', "arc\\\n", "Archives\n"}}},
      {"a lower-case identifier is kept as it is", settings + lines({"b", "b\\", "Bee"}),
       {{'b', "b\\\n", "Bee\n"}}},
      {"a line starting with NUL is an identifier line, id 0",
       settings + std::string("\0;x\r\n", 5) + lines({"z\\", "Zed"}), {{'\0', "z\\\n", "Zed\n"}}},
      {"*** EOF inside lines ends both parts",
       lines({"first", "skip -- *** EOF -- skip", "A", "a\\", "Ay", "end*** EOFend", "B", "b\\"}),
       {{'A', "a\\\n", "Ay\n"}}},
      {"what follows the closing line is not read, an unfinished record included",
       settings + lines({"A", "a\\", "Ay", "*** EOF", "B"}), {{'A', "a\\\n", "Ay\n"}}},
      {"no *** EOF at all: an empty table", lines({"A", "a\\", "Ay"}), {}},
      {"*** EOF as the last line: an empty table", lines({"A", "a\\", "Ay", "*** EOF"}), {}},
      {"an empty section", settings + lines({"*** EOF", "A", "a\\", "Ay"}), {}},
      {"only comments", settings + lines({";one", ";two"}), {}},
      {"no second *** EOF: the section runs to the end",
       settings + lines({"A", "a\\", "Ay", "B", "b\\", "Bee"}),
       {{'A', "a\\\n", "Ay\n"}, {'B', "b\\\n", "Bee\n"}}},
      {"near misses are no mark",
       lines({"** EOF", "***EOF", "*** eof", "*** EOF"}) + lines({"A", "a\\", "Ay"}),
       {{'A', "a\\\n", "Ay\n"}}},
      {"a mark cut in two by the 511-character limit is no mark",
       lines({std::string(508, 'x') + "*** EOF", "*** EOF", "A", "a\\", "Ay"}),
       {{'A', "a\\\n", "Ay\n"}}},
      {"a last description without line end", settings + "A\r\na\\\r\nAy",
       {{'A', "a\\\n", "Ay"}}},
      {"an empty file", "", {}},
      {"control-Z ends the file", settings + lines({"A", "a\\", "Ay"}) + "\x1a" + lines({"B"}),
       {{'A', "a\\\n", "Ay\n"}}},
      {"a path of 58 characters is whole",
       settings + lines({"A", std::string(58, 'p'), "Ay"}),
       {{'A', std::string(58, 'p') + "\n", "Ay\n"}}},
      {"a path of 59 characters: its line end becomes the description",
       settings + lines({"A", std::string(59, 'p'), "Ay", "b\\", "Bee", "*** EOF"}),
       {{'A', std::string(59, 'p'), "\n"}, {'A', "b\\\n", "Bee\n"}}},
      {"a path of 70 characters: its rest becomes the description",
       settings + lines({"A", path_70, "Desc A", "B", "pb", "*** EOF"}),
       {{'A', path_70.substr(0, 59), "0123456789X\n"}, {'D', "B\n", "pb\n"}}},
      {"a path of 150 characters: cut twice, the remainder is an identifier line",
       settings + lines({"A", path_150, "Desc A", "X", "*** EOF"}),
       {{'A', path_150.substr(0, 59), path_150.substr(59, 79)}, {'Z', "Desc A\n", "X\n"}}},
      {"a description of 78 characters is whole",
       settings + lines({"A", "a\\", std::string(78, 'd')}),
       {{'A', "a\\\n", std::string(78, 'd') + "\n"}}},
      {"a description of 79 characters: its line end is an identifier line",
       settings + lines({"A", "a\\", std::string(79, 'd'), "e\\", "Empty id"}),
       {{'A', "a\\\n", std::string(79, 'd')}, {'\n', "e\\\n", "Empty id\n"}}},
      {"a description of 85 characters: its rest is the next identifier line",
       settings + lines({"A", "a\\", description_85, "B", "pb", "*** EOF"}),
       {{'A', "a\\\n", description_85.substr(0, 79)}, {'Q', "B\n", "pb\n"}}},
      {"top bits: cleared for the rules and the path, kept in what is shown",
       settings + lines({"\xC1rchive", "\xC6ILES\\", "Gr\x81n \x9A files"}),
       {{'A', "FILES\\\n", "Gr\x81n \x9A files\n", 0, '\xC1'}}},
      {"a NUL cuts a path, line end included",
       settings + std::string("A\r\na\\\0junk\r\nAy\r\n", 16), {{'A', "a\\", "Ay\n"}}},
  };
  return cases;
}

void expect_records(const directory_table& table, const std::vector<directory_record>& want) {
  // Must stay an ASSERT: it leaves this helper when the sizes differ, so the loop cannot index
  // past the end of the shorter list. The calling test still goes on to its next case.
  ASSERT_EQ(table.records.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i + 1));
    EXPECT_EQ(table.records[i].id, want[i].id);
    // The case with top bits wants id 'A' from a line that starts with byte 0xC1, so comparing the
    // ids alone would not notice a difference in what is shown.
    EXPECT_EQ(shown_id(table.records[i]), shown_id(want[i]));
    EXPECT_EQ(table.records[i].path, want[i].path);
    EXPECT_EQ(table.records[i].description, want[i].description);
  }
}

TEST(load_directory_table, configuration_files_and_their_records) {
  temp_dir dir;
  for (const table_case& c : table_cases()) {
    SCOPED_TRACE(c.name);
    // The cases share one directory and one file name, so each must put its own bytes in place
    // before the load.
    write_file(dir / "config.mb", c.bytes);
    expect_records(load_directory_table(dir / "config.mb"), c.records);
  }
}

// Holds no wanted records, because the load has to throw instead of returning a table.
struct failing_case {
  const char* name;
  std::string bytes;
};

TEST(load_directory_table, a_record_cut_short_by_the_end_of_the_file_stops_the_run) {
  // Each file ends with a record still lacking its path or description. With 59 p's the line end
  // left over serves as the description, so "Ay" opens a second record that has no path. After
  // control-Z nothing is read, so the "Ay" behind it cannot complete the first record.
  const failing_case cases[] = {
      {"after an identifier line", settings + lines({"A"})},
      {"after an identifier line without line end", settings + "A"},
      {"after a path line", settings + lines({"A", "a\\"})},
      {"after a path line without line end", settings + "A\r\na\\"},
      {"after a second record's identifier", settings + lines({"A", "a\\", "Ay", "B"})},
      {"control-Z after a path line", settings + lines({"A", "a\\"}) + "\x1a" + lines({"Ay"})},
      {"a cut path's rest leaves the last record short",
       settings + lines({"A", std::string(59, 'p'), "Ay"})},
      {"an empty line last in the section opens a record",
       settings + lines({"A", "a\\", "Ay", ""})},
  };
  temp_dir dir;
  for (const failing_case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "config.mb", c.bytes);
    EXPECT_THROW(load_directory_table(dir / "config.mb"), run_failure);
  }
}

TEST(load_directory_table, a_file_that_cannot_be_opened_or_read_stops_the_run) {
  temp_dir dir;
  // Nothing has been written into the new directory, so the name leads to no file.
  EXPECT_THROW(load_directory_table(dir / "config.mb"), run_failure);
}

TEST(load_directory_table, anything_but_a_regular_file_stops_the_run_without_blocking) {
  // A FIFO without a writer would block an open, /dev/zero would never end.
  struct row {
    const char* name;
    // A plain function pointer, so the lambdas in the rows can capture nothing and get the path as
    // their argument.
    void (*make)(const std::string& path);
  };
  const row rows[] = {
      {"a directory", [](const std::string& p) { std::filesystem::create_directory(p); }},
      {"a FIFO without a writer", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }},
      {"a link to /dev/urandom",
       [](const std::string& p) { std::filesystem::create_symlink("/dev/urandom", p); }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new directory for each row, since making a directory, FIFO or link fails where the name is
    // already taken.
    temp_dir dir;
    r.make(dir / "config.mb");
    // Caught by hand because the checks below look into the exception, which EXPECT_THROW would
    // not hand over.
    try {
      load_directory_table(dir / "config.mb");
      // Reached only when the load returns; without it, a load that wrongly succeeded would pass
      // unnoticed.
      ADD_FAILURE() << "loaded";
    } catch (const run_failure& failure) {
      // The cause shows that the file was refused for its kind, not for some other failure. For
      // the two links, that kind is the one of the device they lead to.
      EXPECT_EQ(failure.cause, failure_cause::not_regular_file);
      // The failure names the file without its directory, although the load was given the whole
      // path.
      EXPECT_STREQ(failure.file, "config.mb");
    }
  }
}

}  // namespace
