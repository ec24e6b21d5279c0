// Directory listings as a reply shows them: the row entry format, the rows of
// three, which names take a place, and the heading and not-found lines.
#include "reply/listing.h"
#include "reply/listing_cache.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <random>

#include "support/file_tree.h"
#include "support/test_support.h"

namespace {

// The entry as format_listing_entry writes it into a buffer of exactly its limit.
std::string formatted(const file_entry& entry) {
  // The block is exactly listing_entry_limit bytes on the heap, so a write past the limit leaves
  // the allocation, where a memory checker can report it. The length comes from the returned end
  // pointer; no terminating null is expected.
  auto room = std::make_unique<char[]>(listing_entry_limit);
  char* end = format_listing_entry(entry, room.get());
  EXPECT_LE(static_cast<size_t>(end - room.get()), listing_entry_limit);
  return std::string(room.get(), end);
}

struct entry_case {
  std::string name;
  uint64_t size;
  file_date date;
  std::string want;
};

// An entry is the name padded to 12 columns, a space, the size in k right-aligned in three
// columns, a space, and the date as yymmdd. Longer values widen their column and push the rest
// right: 999500 bytes give "1000k". The last case has a year of INT_MIN, whose remainder by 100 is
// -48; the two digits wanted are 52, so the year must be brought into 0 to 99 before it is
// written.
TEST(format_listing_entry, name_size_and_date_columns) {
  const entry_case cases[] = {
      {"README.DOC", 12300, {1989, 8, 8}, "README.DOC    12k 890808"},
      {"A.TXT", 0, {1989, 8, 8}, "A.TXT          1k 890808"},
      {"B.TXT", 1499, {1989, 8, 8}, "B.TXT          1k 890808"},
      {"C.TXT", 1500, {1989, 8, 8}, "C.TXT          2k 890808"},
      {"D.TXT", 499, {1989, 8, 8}, "D.TXT          1k 890808"},
      {"E.TXT", 500, {1989, 8, 8}, "E.TXT          1k 890808"},
      {"F.TXT", 999499, {1989, 8, 8}, "F.TXT        999k 890808"},
      {"G.TXT", 999500, {1989, 8, 8}, "G.TXT        1000k 890808"},
      {"H.TXT", 99499, {1989, 8, 8}, "H.TXT         99k 890808"},
      {"I.TXT", 99500, {1989, 8, 8}, "I.TXT        100k 890808"},
      {"OLD.TXT", 1, {1999, 12, 31}, "OLD.TXT        1k 991231"},
      {"NEW.TXT", 1, {2005, 1, 2}, "NEW.TXT        1k 050102"},
      {"Y2K.TXT", 1, {2000, 1, 1}, "Y2K.TXT        1k 000101"},
      {"DOS.TXT", 1, {1980, 1, 1}, "DOS.TXT        1k 800101"},
      {"BIG.ISO", 5'000'000'000ull, {2024, 2, 29}, "BIG.ISO      5000000k 240229"},
      {"HUGE", UINT64_MAX, {2024, 2, 29}, "HUGE         18446744073709552k 240229"},
      {"ABCDEFGH.TXT", 2000, {1989, 8, 8}, "ABCDEFGH.TXT   2k 890808"},
      {"a long file name.text", 2000, {1989, 8, 8}, "a long file name.text   2k 890808"},
      {"x", 2000, {1989, 8, 8}, "x              2k 890808"},
      // The longest entry there is: the buffer of its limit holds it whole.
      {std::string(255, 'L'), UINT64_MAX, {INT_MIN, UINT_MAX, UINT_MAX},
       std::string(255, 'L') + " 18446744073709552k 5242949672954294967295"},
  };
  for (const entry_case& c : cases) {
    file_entry entry;
    entry.name = c.name;
    entry.size = c.size;
    entry.year = c.date.year;
    entry.month = c.date.month;
    entry.day = c.date.day;
    EXPECT_EQ(formatted(entry), c.want) << c.name;
  }
}

// The reference is snprintf with the same columns. The seed is fixed, so a failing entry comes up
// again on the next run. Names of 1 to 20 letters fall on both sides of the 12-column padding.
TEST(format_listing_entry, the_same_row_entries_as_the_printf_format_over_random_entries) {
  std::mt19937_64 random(3);
  for (int i = 0; i < 20'000; ++i) {
    std::string name(1 + random() % 20, 'n');
    for (char& c : name) c = static_cast<char>('A' + random() % 26);
    file_entry entry;
    entry.name = name;
    // Three ranges of size: below 2000 for the rounding and the minimum of 1k, below ten million
    // for sizes around and past three digits of k, and the full 64 bits for the widest numbers.
    // All three are drawn in each round, and one is then picked.
    uint64_t sizes[] = {random() % 2000, random() % 10'000'000, random()};
    entry.size = sizes[random() % 3];
    entry.year = 1900 + static_cast<int>(random() % 300);
    entry.month = 1 + static_cast<unsigned>(random() % 12);
    entry.day = 1 + static_cast<unsigned>(random() % 31);
    // Room to spare: the longest text here is a 20-letter name, a space, 17 digits and "k", a
    // space and six date digits, 46 characters in all.
    char want[128];
    std::snprintf(want, sizeof want, "%-12s %3luk %02d%02u%02u", name.c_str(),
                  static_cast<unsigned long>(size_k(entry.size)), static_cast<int>(entry.year % 100),
                  entry.month, entry.day);
    // ASSERT ends the test at the first difference, which keeps one fault from printing thousands
    // of failures.
    ASSERT_EQ(formatted(entry), want) << entry.size << " " << entry.year;
  }
}

// Halves go up, so 1499 gives 1 and 1500 gives 2, while 0 and 499 are lifted to 1. UINT64_MAX
// guards the arithmetic: adding 500 to it before dividing by 1000 would wrap round to 499 and end
// as 1 instead of 18446744073709552.
TEST(size_k, rounds_half_up_and_never_below_one) {
  const std::pair<uint64_t, uint64_t> cases[] = {
      {0, 1},         {1, 1},           {499, 1},           {500, 1},
      {1499, 1},      {1500, 2},        {12300, 12},        {999499, 999},
      {999500, 1000}, {4294967295, 4294967}, {4294967296, 4294967},
      {UINT64_MAX, 18446744073709552ull},
  };
  for (auto [size, k] : cases) EXPECT_EQ(size_k(size), k) << size;
}

// The bytes write_listing puts into a reply for `record`.
std::string listing_of(const directory_record& record) {
  // The reply stays in memory and the cache is new in each call, so no recording carries over: a
  // test may add files and list the same directory again.
  text_writer out;
  write_to_memory(out);
  listing_cache cache;
  write_listing(out, record, cache);
  return written_bytes(out);
}

// The path is given its line end here, but the description is passed on as it is, so a test can
// leave its line end out.
directory_record record_for(const std::string& path, const std::string& description = "Files\n",
                            char id = 'A') {
  return {id, path + "\n", description};
}

// The time zone is fixed because a file's time becomes a calendar day only in some zone; without
// it the expected dates could shift by a day from one machine to another. Each test gets its own
// fixture, and so its own empty tree.
class listing_tree : public ::testing::Test {
 protected:
  time_zone_guard utc{"UTC"};
  temp_dir tree;

  // The returned path has no trailing separator. A caller that wants the directory's contents must
  // add one, since a path without it lists names beginning with its last part.
  std::string dir(const std::string& name) {
    make_dir(tree / name);
    return tree / name;
  }
};

// The entry text of each file these tests create, by name.
const std::map<std::string, std::string> entry_text = {
    {"README.DOC", "README.DOC    12k 890808"}, {"A.TXT", "A.TXT          1k 890808"},
    {"B.TXT", "B.TXT          1k 890808"},     {"C.TXT", "C.TXT          2k 890808"},
    {"KEEP.TXT", "KEEP.TXT       1k 890808"}, {"D.TXT", "D.TXT          2k 890808"},
    {"E.TXT", "E.TXT          3k 890808"},     {"F.TXT", "F.TXT          4k 890808"},
};

// at() throws for a name that is not in the table, so a misspelt name fails the test instead of
// adding an empty entry to the expected text.
std::string entry_of(const std::string& name) { return entry_text.at(name); }

TEST_F(listing_tree, rows_of_three_by_count_of_listed_files) {
  // Each "#" is the next file in the order the directory yields them: three to a row,
  // and a last row that is not full ends in its separator and a line end.
  const std::pair<size_t, std::string> layouts[] = {
      {1, "# | \n"},
      {2, "# | # | \n"},
      {3, "# | # | #\n"},
      {4, "# | # | #\n# | \n"},
      {5, "# | # | #\n# | # | \n"},
      {6, "# | # | #\n# | # | #\n"},
      {7, "# | # | #\n# | # | #\n# | \n"},
  };
  const std::pair<std::string, off_t> files[] = {
      {"README.DOC", 12300}, {"A.TXT", 0},    {"B.TXT", 1499}, {"C.TXT", 1500},
      {"D.TXT", 2000},       {"E.TXT", 3000}, {"F.TXT", 4000},
  };
  for (const auto& [count, layout] : layouts) {
    // A fresh directory for each count, so that files of an earlier round do not add to the rows.
    temp_dir one;
    for (size_t i = 0; i < count; ++i) make_file(one / files[i].first, files[i].second);
    // Listings are not sorted, and the order of a directory depends on the file system, so the
    // expected rows are built from the order read back after the last file is made.
    std::vector<std::string> order = readdir_order(one.path);
    // Must stop the test here: the layout holds `count` marks, and with fewer names order[next++]
    // would read past the end.
    ASSERT_EQ(order.size(), count);
    std::string rows;
    size_t next = 0;
    // With two files, "# | # | \n" becomes the first entry, " | ", the second entry, " | " and a
    // line end. The "\n" added after the rows is the blank line that closes a listing.
    for (char c : layout) rows += c == '#' ? entry_of(order[next++]) : std::string(1, c);
    EXPECT_EQ(listing_of(record_for(one.path + "/")), crlf("Directory A -> Files\n" + rows + "\n"))
        << count << " files";
  }
}

// One kind of entry that a listing never shows, made in `dir`.
struct unlisted_case {
  const char* what;
  // A plain function pointer, so the lambdas in the table cannot capture anything; the directory
  // reaches them as the argument.
  void (*make)(const std::string& dir);
};

const unlisted_case unlisted_cases[] = {
    {"underscore", [](const std::string& d) { make_file(d + "/_UNDER.TXT", 100); }},
    {"dollar", [](const std::string& d) { make_file(d + "/$DOLLAR.TXT", 100); }},
    {"dash", [](const std::string& d) { make_file(d + "/-DASH.TXT", 100); }},
    {"hidden", [](const std::string& d) { make_file(d + "/.hidden", 100); }},
    {"first byte above 127", [](const std::string& d) { make_file(d + "/\xe9t\xe9.txt", 100); }},
    // A line end inside a name would end the reply's line early and could forge a
    // line of the message format (such as "/EX"), so such names are passed over.
    {"line feed in name", [](const std::string& d) { make_file(d + "/LINE\nFEED.TXT", 100); }},
    {"name ending in a line feed", [](const std::string& d) { make_file(d + "/X\n", 100); }},
    {"carriage return in name", [](const std::string& d) { make_file(d + "/CR\r.TXT", 100); }},
    {"tab in name", [](const std::string& d) { make_file(d + "/TAB\tNAME", 100); }},
    {"control first", [](const std::string& d) { make_file(d + "/\x01X.TXT", 100); }},
    {"subdirectory", [](const std::string& d) { make_dir(d + "/SUBDIR"); }},
    {"hidden subdirectory", [](const std::string& d) { make_dir(d + "/.git"); }},
    {"link to directory",
     [](const std::string& d) {
       // The target's name begins with a dot, which keeps it out of the listing by itself: what is
       // tested is the link alone. The plain file of the link through it is named the same way.
       make_dir(d + "/.real");
       make_symlink(".real", d + "/DIRLINK");
     }},
    {"dangling link", [](const std::string& d) { make_symlink("NOWHERE", d + "/DANGLING"); }},
    {"link loop", [](const std::string& d) { make_symlink("LOOP", d + "/LOOP"); }},
    // A link through a plain file (stat gives ENOTDIR) and one whose target holds a
    // name longer than NAME_MAX (ENAMETOOLONG) lead to no file, now or on a retry.
    {"link through a plain file",
     [](const std::string& d) {
       make_file(d + "/.plain", 10);
       make_symlink(".plain/x", d + "/THROUGH");
     }},
    {"link to a name too long",
     [](const std::string& d) { make_symlink(std::string(NAME_MAX + 1, 'N'), d + "/LONG"); }},
    {"named pipe", [](const std::string& d) { make_fifo(d + "/PIPE"); }},
};

// Each kind is tried twice. Alone, it must give the reply of an empty directory. Beside a file,
// the file must still come first in its row, with no separator left before it by the entry passed
// over.
TEST_F(listing_tree, passed_over_entries_take_no_place) {
  for (const unlisted_case& c : unlisted_cases) {
    temp_dir alone;
    c.make(alone.path);
    EXPECT_EQ(listing_of(record_for(alone.path + "/")), crlf("Directory A -> Files\n\n\n"))
        << c.what << " alone";

    temp_dir beside;
    c.make(beside.path);
    make_file(beside / "KEEP.TXT", 1000);
    EXPECT_EQ(listing_of(record_for(beside.path + "/")),
              crlf("Directory A -> Files\n" + entry_of("KEEP.TXT") + " | \n\n"))
        << c.what << " beside a file";
  }
}

// Three files exactly fill a row, so a single place lost to any other entry would break the row
// early and change the text.
TEST_F(listing_tree, three_files_among_all_passed_over_entries_make_one_full_row) {
  std::string files = dir("MIXED");
  for (const unlisted_case& c : unlisted_cases) c.make(files);
  make_file(files + "/A.TXT", 0);
  make_file(files + "/B.TXT", 1499);
  make_file(files + "/C.TXT", 1500);
  std::vector<std::string> listed;
  // The table of entry texts also serves as the filter: none of the passed-over names is in it, so
  // the three files remain, in directory order.
  for (const std::string& name : readdir_order(files))
    if (entry_text.count(name)) listed.push_back(name);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listing_of(record_for(files + "/")),
            crlf("Directory A -> Files\n" + entry_of(listed[0]) + " | " + entry_of(listed[1]) +
                 " | " + entry_of(listed[2]) + "\n\n"));
}

// A byte above 127 keeps a name out only when it comes first; later in the name it is copied
// unchanged. Padding counts bytes: this name has 8, so 4 spaces fill its column.
TEST_F(listing_tree, names_are_written_as_stored) {
  std::string files = dir("STORED");
  make_file(files + "/Caf\xe9.txt", 1000);
  EXPECT_EQ(listing_of(record_for(files + "/")),
            "Directory A -> Files\r\nCaf\xe9.txt       1k 890808 | \r\n\r\n");
}

// The target lies outside the listed directory, so the entry can only come from the link. The
// link's own size would be the 13 bytes of its target text, shown as 1k, where the file's 12300
// bytes give 12k.
TEST_F(listing_tree, link_to_a_file_is_listed_with_the_file_s_size_and_date) {
  std::string files = dir("LINKS");
  make_file(tree / "README.DOC", 12300);
  make_symlink("../README.DOC", files + "/README.DOC");
  EXPECT_EQ(listing_of(record_for(files + "/")),
            crlf("Directory A -> Files\n" + entry_of("README.DOC") + " | \n\n"));
}

TEST_F(listing_tree, sizes_and_dates_in_a_listing) {
  struct file_case {
    std::string name;
    uint64_t size;
    file_date date;
    std::string want;
  };
  // The dates sit at edges of time handling: the epoch, a time before it (negative seconds), one
  // past the range of signed 32-bit seconds, and 1 March 2100, which would come out as 29 February
  // if 2100 were taken for a leap year.
  const file_case cases[] = {
      {"LAST.TXT", 999499, {1999, 12, 31}, "LAST.TXT     999k 991231"},
      {"NEXT.TXT", 999500, {2005, 1, 2}, "NEXT.TXT     1000k 050102"},
      {"BIG.ISO", 5'000'000'000ull, {2010, 6, 30}, "BIG.ISO      5000000k 100630"},
      {"EPOCH.TXT", 1, {1970, 1, 1}, "EPOCH.TXT      1k 700101"},
      {"MOON.TXT", 1, {1969, 7, 20}, "MOON.TXT       1k 690720"},
      {"Y2038.TXT", 1, {2038, 1, 20}, "Y2038.TXT      1k 380120"},
      {"LEAP.TXT", 1, {2100, 3, 1}, "LEAP.TXT       1k 000301"},
  };
  for (const file_case& c : cases) {
    temp_dir one;
    make_file(one / c.name, c.size, c.date);
    EXPECT_EQ(listing_of(record_for(one.path + "/")),
              crlf("Directory A -> Files\n" + c.want + " | \n\n"))
        << c.name;
  }
}

// "Directory not found!" is for a directory part that is missing or is a plain file. A pattern
// that matches nothing in an existing directory gives an empty listing instead, the same as a
// directory without files.
TEST_F(listing_tree, directory_not_found_and_empty_directory) {
  std::string files = dir("FILES");
  make_file(files + "/PLAIN.TXT");
  const std::string not_found = crlf("Directory A -> Files\nDirectory not found!\n\n");
  const std::string empty = crlf("Directory A -> Files\n\n\n");
  const std::pair<std::string, std::string> cases[] = {
      {tree / "MISSING/", not_found},
      {tree / "MISSING/DEEPER/", not_found},
      {files + "/PLAIN.TXT/", not_found},
      {files + "/PLAIN.TXT\\", not_found},
      {tree / "NONE", empty},      // the tree exists; no name begins with NONE
      {files + "/", crlf("Directory A -> Files\nPLAIN.TXT      1k 890808 | \n\n")},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(listing_of(record_for(path)), want) << path;
  std::string bare = dir("EMPTY");
  EXPECT_EQ(listing_of(record_for(bare + "/")), empty);
}

// A link to itself fails with ELOOP, which is neither a missing path nor a plain file in its
// place: the reply has no not-found line and looks like that of an empty directory.
TEST_F(listing_tree, failure_to_open_ends_the_entries_at_once) {
  make_symlink("LOOP", tree / "LOOP");
  EXPECT_EQ(listing_of(record_for(tree / "LOOP/")), crlf("Directory A -> Files\n\n\n"));
}

TEST_F(listing_tree, path_line_end_is_removed_and_a_missing_one_is_fine) {
  std::string files = dir("FILES");
  make_file(files + "/KEEP.TXT", 1000);
  const std::string want = crlf("Directory A -> Files\n" + entry_of("KEEP.TXT") + " | \n\n");
  // The records are built by hand because record_for would add the line end whose absence the
  // second one tests.
  EXPECT_EQ(listing_of({'A', files + "/\n", "Files\n"}), want);
  EXPECT_EQ(listing_of({'A', files + "/", "Files\n"}), want);
}

// FILES here is the start of a name, matched in the parent directory. The directory FILES matches
// too but is passed over as a subdirectory, and its INNER.TXT is not looked at. AFILES.TXT has the
// text in the wrong place, and FILE.TXT is too short to match.
TEST_F(listing_tree, path_without_separator_lists_names_beginning_with_its_last_part) {
  std::string files = dir("FILES");
  make_file(files + "/INNER.TXT");
  make_file(tree / "FILES.TXT", 1000);
  make_file(tree / "AFILES.TXT", 1000);
  make_file(tree / "FILE.TXT", 1000);
  EXPECT_EQ(listing_of(record_for(tree / "FILES")),
            crlf("Directory A -> Files\nFILES.TXT      1k 890808 | \n\n"));
  // Added after the first check, to show that the pattern FILES also matches a lower-case name.
  // Two files now match, so their order must be read from the directory.
  make_file(tree / "files2.doc", 1000);
  std::vector<std::string> listed;
  for (const std::string& name : readdir_order(tree.path))
    if (name == "FILES.TXT" || name == "files2.doc") listed.push_back(name);
  ASSERT_EQ(listed.size(), 2u);
  auto entry = [](const std::string& name) {
    // The padding is unsigned arithmetic and holds only for names of at most 12 characters, as
    // both are: FILES.TXT gets 3 spaces, files2.doc gets 2.
    return name + std::string(12 - name.size(), ' ') + "   1k 890808";
  };
  EXPECT_EQ(listing_of(record_for(dos_path(tree.path) + "\\FILES")),
            crlf("Directory A -> Files\n" + entry(listed[0]) + " | " + entry(listed[1]) +
                 " | \n\n"));
}

TEST_F(listing_tree, drive_letters_backslashes_and_components_in_any_case) {
  std::string files = dir("Files");
  make_dir(files + "/Sub");
  make_file(files + "/Sub/KEEP.TXT", 1000);
  const std::string want = crlf("Directory A -> Files\n" + entry_of("KEEP.TXT") + " | \n\n");
  const std::string paths[] = {
      "C:" + dos_path(tree.path) + "\\Files\\Sub\\",
      "c:" + dos_path(tree.path) + "\\FILES\\SUB\\",
      dos_path(tree.path) + "\\files\\sub\\",
      tree / "FILES/sub/",
  };
  for (const std::string& path : paths) EXPECT_EQ(listing_of(record_for(path)), want) << path;
  // From here the paths are relative, so the test must stand inside the tree. "C:FILES\\SUB\\" has
  // no separator after the drive letter and is therefore looked up from the working directory. The
  // guard is a local, so it is undone before the fixture removes the tree.
  working_dir_guard inside(tree.path);
  for (const char* path : {"C:FILES\\SUB\\", "files\\Sub\\", "C:files/sub/"})
    EXPECT_EQ(listing_of(record_for(path)), want) << path;
}

// No line end is supplied for a description that lacks one, so the first row or the not-found line
// continues the heading. With no entries, the line end of the empty rows closes the heading and
// one blank line is left.
TEST_F(listing_tree, description_without_line_end_runs_into_what_follows) {
  std::string files = dir("FILES");
  make_file(files + "/KEEP.TXT", 1000);
  EXPECT_EQ(listing_of(record_for(files + "/", "Files")),
            crlf("Directory A -> Files" + entry_of("KEEP.TXT") + " | \n\n"));
  EXPECT_EQ(listing_of(record_for(tree / "MISSING/", "Files")),
            crlf("Directory A -> FilesDirectory not found!\n\n"));
  EXPECT_EQ(listing_of(record_for(tree / "NONE", "Files")), crlf("Directory A -> Files\n\n"));
}

// The directory is empty, so two line ends follow each description: one for the empty rows, one
// for the closing blank line. An id that is itself a line feed is written as a carriage return and
// line feed, like other line ends.
TEST_F(listing_tree, heading_carries_id_and_description_as_stored) {
  std::string files = dir("FILES");
  const std::pair<directory_record, std::string> cases[] = {
      {{'7', files + "/\n", "Seven\n"}, "Directory 7 -> Seven\n\n\n"},
      {{'b', files + "/\n", "lower\n"}, "Directory b -> lower\n\n\n"},
      {{'\n', files + "/\n", "line end id\n"}, "Directory \n -> line end id\n\n\n"},
      {{'A', files + "/\n", "\n"}, "Directory A -> \n\n\n"},
      {{'A', files + "/\n", ""}, "Directory A -> \n\n"},
  };
  for (const auto& [record, want] : cases) EXPECT_EQ(listing_of(record), crlf(want));
}

}  // namespace
