// The directory search: how configured DOS paths map to Linux directories and
// name patterns, and which entries of a real tree come out as plain files.
#include "reply/directory_search.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "support/file_tree.h"
#include "support/reply_texts.h"
#include "support/syscall_trace.h"
#include "support/test_support.h"

namespace {

// Checks the search in layers: first the pure functions that split a path, match a pattern and
// filter a name, then whole searches over real temporary trees, then complete runs of the program
// with stat errors injected. The tree tests share a fixture that pins the time zone and supplies a
// directory of their own. A search is started once and then asked for entries until it has no
// more, each one copied into a record here. Results are mostly compared as sets, because the order
// of a directory's entries is not fixed.
struct found_file {
  std::string name;
  uint64_t size;
  int64_t year;
  unsigned month;
  unsigned day;
  // Orders by name alone, so a set holds one record per name. Comparing two sets still checks size
  // and date, since that goes through the equality below, which covers the other fields too.
  bool operator<(const found_file& o) const { return name < o.name; }
  bool operator==(const found_file& o) const = default;
};

// Every entry that a search over `path` yields, in the order yielded.
std::vector<found_file> search_all(const std::string& path) {
  directory_search search;
  EXPECT_EQ(start_search(path, search), search_start::found) << path;
  std::vector<found_file> all;
  file_entry e;
  // A failed expectation above does not leave the function, so the stream is tested before asking
  // for entries; a search that did not start gives an empty result. The single entry object is
  // reused, so its values are copied out before the next call.
  while (search.stream && next_entry(search, e))
    all.push_back({std::string(e.name), e.size, e.year, e.month, e.day});
  return all;
}

// Drops order and repeated names, for tests that care only about which names come out.
std::set<std::string> names_of(const std::vector<found_file>& files) {
  std::set<std::string> names;
  for (const found_file& f : files) names.insert(f.name);
  return names;
}

// For tests that want only the outcome of starting; no entry is read and the search ends with the
// call.
search_start start_only(const std::string& path) {
  directory_search search;
  return start_search(path, search);
}

class directory_search_tree : public ::testing::Test {
 protected:
  // The dates expected below are UTC days, so the zone is pinned to keep them independent of the
  // machine's own setting.
  time_zone_guard utc{"UTC"};
  temp_dir tree;
};

struct mapping_case {
  std::string path;
  std::string directory;
  std::string pattern;
};

TEST(map_search_path, dos_and_native_paths) {
  // The path splits at its last separator, and what follows gets a star: "C:\FILES" loses its
  // drive, leaving directory "/" and pattern "FILES*". With a trailing separator nothing follows,
  // so the pattern is "*". Without any separator the directory is ".". The drive letter itself has
  // no effect: "Z:\A" and "C:\A" would both start at "/", while "C:FILES\" stays relative.
  const mapping_case cases[] = {
      {"C:\\FILES\\", "/FILES", "*"},
      {"c:\\files\\", "/files", "*"},
      {"C:FILES\\", "FILES", "*"},
      {"C:\\FILES", "/", "FILES*"},
      {"C:\\", "/", "*"},
      {"C:", ".", "*"},
      {"FILES", ".", "FILES*"},
      {"FILES\\", "FILES", "*"},
      {"FILES\\A\\", "FILES/A", "*"},
      {"FILES\\A", "FILES", "A*"},
      {"\\", "/", "*"},
      {"", ".", "*"},
      {"/srv/bbs/files/", "/srv/bbs/files", "*"},
      {"/srv/bbs/files", "/srv/bbs", "files*"},
      {"Z:\\A\\B/C\\", "/A/B/C", "*"},
      // Only one letter and a colon make a drive prefix.
      {"1:\\FILES\\", "1:/FILES", "*"},
      {"CD:\\FILES\\", "CD:/FILES", "*"},
      {"FILES\\C:\\", "FILES/C:", "*"},
  };
  for (const mapping_case& c : cases) {
    search_target t = map_search_path(c.path);
    EXPECT_EQ(t.directory, c.directory) << c.path;
    EXPECT_EQ(t.pattern, c.pattern) << c.path;
  }
}

struct match_case {
  std::string pattern;
  std::string name;
  bool matches;
};

TEST(wildcard_match, question_mark_star_and_case) {
  // A star may stand for nothing, so "FILES*" matches "FILES", but a question mark takes exactly
  // one character: in "AC" it uses up the C and leaves none for the pattern's own C. The long run
  // of b's makes a matcher try many places for the second star before it can accept or refuse. "["
  // and "{" (0x5B, 0x7B), "@" and the backquote (0x40, 0x60), and 0xC9 and 0xE9 differ only in the
  // bit 0x20 that separates ASCII cases, so folding by that bit alone would wrongly join them.
  const match_case cases[] = {
      {"*", "README.DOC", true},
      {"*", "a", true},
      {"FILES*", "FILES", true},
      {"FILES*", "files.txt", true},
      {"FILES*", "FiLeS2.DOC", true},
      {"FILES*", "FILE", false},
      {"FILES*", "AFILES", false},
      {"FILES*", "FILEZ", false},
      {"?", "A", true},
      {"?", "", false},
      {"?", "AB", false},
      {"A?C*", "abc", true},
      {"A?C*", "AXCDEF", true},
      {"A?C*", "AC", false},
      {"*.TXT", "notes.txt", true},
      {"*.TXT", "notes.txt.bak", false},
      {"*X*Y*", "aaXbbYcc", true},
      {"*X*Y*", "aaYbbXcc", false},
      {"a*b*c", "abbbbbbbbbbbbc", true},
      {"a*b*c", "abbbbbbbbbbbbd", false},
      {"", "", true},
      {"", "A", false},
      // Only ASCII letters fold: bytes above 127 and other characters compare exactly.
      {"\xe9*", "\xc9", false},
      {"[*", "{", false},
      {"@*", "`", false},
  };
  for (const match_case& c : cases)
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches)
        << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
}

TEST(is_listed_name, first_character_and_control_characters) {
  // The first character must be an ASCII letter or digit; later ones may be blanks, 0x7F or high
  // bytes, but not characters below 0x20. Of the high bytes, 0x8A is refused, yet 0x96 and 0x87
  // pass although they too clear to control characters. The bytes 0xAF 0xC5 0xD8 clear to "/EX"
  // and are refused; only "/EX" and "/ex" count, not mixed case. Some literals are cut in two
  // because a hex escape swallows every hex digit after it: "\x8aF" would be one escape.
  const std::pair<std::string, bool> cases[] = {
      {"README.DOC", true}, {"a", true},         {"Z", true},
      {"0", true},          {"9LIVES", true},    {"name with blanks", true},
      {"x\x7f", true},      {"A\xe9", true},     {"_UNDER", false},
      {"$DOLLAR", false},   {".hidden", false},  {"-dash", false},
      {"~tilde", false},    {" blank", false},   {"\xe9t\xe9", false},
      {"\xff", false},      {"", false},         {"LINE\nFEED", false},
      {"CR\rHERE", false},  {"TAB\tNAME", false}, {"END\x1f", false},
      {"\x01X", false},
      // With the top bits cleared, as the BBS reads the reply: 0x8A is a line feed,
      // 0xAF a "/"; a name holding either mark could end the reply early.
      {"A\x8a" "From: SYSOP", false}, {"X\xaf" "EX", false}, {"X\xaf" "ex", false},
      {"X/EX", false},       {"X\xaf\xc5\xd8", false}, {"X\xaf" "Ex", true}, {"X\xaf" "eX", true},
      {"X\xaf" "E", true},      {"Caf\xc3\xa9.TXT", true}, {"D\xd0\xbe\xd0\xba", true},
      {"Z\xe6\x96\x87", true}, {"R\xe9SUM\xe9", true},
  };
  for (const auto& [name, listed] : cases) EXPECT_EQ(is_listed_name(name), listed) << name;
}

TEST(is_listed_name, each_byte_counts_wherever_it_stands_in_a_long_name) {
  // Names are looked at eight bytes a step: each kind of byte at every place, across
  // the steps' borders, has the same effect as in a short name.
  const std::pair<std::string, bool> bytes[] = {
      {"\x01", false}, {"\n", false}, {"\x1f", false}, {"\x8a", false}, {"/EX", false},
      {"\xaf" "ex", false}, {"/", true}, {"\xaf", true}, {"\x7f", true}, {"\x80", true},
      {" ", true}, {"/Ex", true},
  };
  for (const auto& [inside, listed] : bytes) {
    // Starts at 1 so that the first character stays an N; otherwise the rule for first characters
    // would decide the result. The last round puts the bytes at the very end of the name.
    for (size_t at = 1; at + inside.size() <= 20; ++at) {
      // Twenty characters make two full steps of eight and a rest of four. Counted from the start
      // of the name, "/EX" placed at 6 covers bytes 6 to 8 and so lies across a border.
      std::string name(20, 'N');
      name.replace(at, inside.size(), inside);
      // The cast to an unsigned byte keeps a high byte such as 0x8A from printing as a negative
      // number where char is signed.
      EXPECT_EQ(is_listed_name(name), listed) << "byte " << int(uint8_t(inside[0])) << " at " << at;
    }
  }
}

TEST_F(directory_search_tree, yields_size_and_local_date_of_each_plain_file) {
  make_dir(tree / "FILES");
  make_file(tree / "FILES/README.DOC", 12300, {1989, 8, 8});
  make_file(tree / "FILES/A.TXT", 0, {1999, 12, 31});
  make_file(tree / "FILES/B.TXT", 1499, {2005, 1, 2});
  std::vector<found_file> all = search_all(tree / "FILES/");
  std::set<found_file> got(all.begin(), all.end());
  std::set<found_file> want = {{"README.DOC", 12300, 1989, 8, 8},
                               {"A.TXT", 0, 1999, 12, 31},
                               {"B.TXT", 1499, 2005, 1, 2}};
  EXPECT_EQ(got, want);
  // The set would hide a file yielded twice, so the number of records is checked as well.
  EXPECT_EQ(all.size(), 3u);
}

TEST_F(directory_search_tree, yields_in_the_order_readdir_gives) {
  make_dir(tree / "FILES");
  // Created out of alphabetical order, and compared below as a sequence with what readdir itself
  // reports, so no particular order of the file system is assumed.
  for (const char* name : {"Q.TXT", "B.TXT", "Z.TXT", "A.TXT", "M.TXT", "K.TXT"})
    make_file(tree / "FILES/" + name);
  std::vector<std::string> yielded;
  for (const found_file& f : search_all(tree / "FILES/")) yielded.push_back(f.name);
  EXPECT_EQ(yielded, readdir_order(tree / "FILES"));
}

TEST_F(directory_search_tree, date_is_taken_in_local_time) {
  make_dir(tree / "FILES");
  make_file(tree / "FILES/LATE.TXT");
  set_mtime(tree / "FILES/LATE.TXT", utc_time({1999, 12, 31}, 23, 30));
  {
    // In a POSIX zone string the sign counts westward, so "UTC-1" is ahead of UTC: 23:30 on 31
    // December becomes 00:30 on 1 January 2000.
    time_zone_guard ahead("UTC-1");  // one hour east of Greenwich: already 2000
    std::vector<found_file> all = search_all(tree / "FILES/");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], (found_file{"LATE.TXT", 0, 2000, 1, 1}));
  }
  // With the inner guard gone the same file is back on 31 December, which shows that the zone in
  // force at the time of the search decides, not the one used by an earlier search.
  std::vector<found_file> all = search_all(tree / "FILES/");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], (found_file{"LATE.TXT", 0, 1999, 12, 31}));
}

TEST_F(directory_search_tree, file_over_four_gigabytes_keeps_its_size) {
  make_dir(tree / "FILES");
  // Above 2^32 (4,294,967,296): a size cut to 32 bits would come out as 705,032,704.
  const uint64_t big = 5'000'000'000ull;
  make_file(tree / "FILES/BIG.ISO", big);
  std::vector<found_file> all = search_all(tree / "FILES/");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].size, big);
}

TEST_F(directory_search_tree, only_regular_files_after_links_and_no_hidden_names) {
  make_dir(tree / "FILES");
  make_file(tree / "FILES/PLAIN.TXT", 10);
  make_file(tree / "FILES/.hidden", 10);
  make_file(tree / "FILES/..twodots", 10);
  make_dir(tree / "FILES/SUBDIR");
  make_dir(tree / "FILES/.hiddendir");
  make_file(tree / "TARGET.BIN", 2500, {2001, 2, 3});
  // A link's target is taken relative to the directory that holds the link, hence the step up out
  // of FILES.
  make_symlink("../TARGET.BIN", tree / "FILES/LINK.BIN");
  make_symlink("SUBDIR", tree / "FILES/DIRLINK");
  make_symlink("NOWHERE", tree / "FILES/DANGLING");
  // Points to itself, so following it fails with ELOOP, where the dangling link above fails with
  // ENOENT. Neither may end the search.
  make_symlink("LOOP", tree / "FILES/LOOP");
  make_symlink("PLAIN.TXT", tree / "FILES/.hiddenlink");
  // Neither a directory nor a regular file: leaving out directories alone would let it through.
  make_fifo(tree / "FILES/PIPE");
  std::vector<found_file> all = search_all(tree / "FILES/");
  std::set<found_file> got(all.begin(), all.end());
  // The link appears under its own name but with the size and date of its target.
  std::set<found_file> want = {{"PLAIN.TXT", 10, 1989, 8, 8},
                               {"LINK.BIN", 2500, 2001, 2, 3}};
  EXPECT_EQ(got, want);
}

TEST_F(directory_search_tree, names_are_yielded_as_stored_and_only_those_a_listing_shows) {
  make_dir(tree / "FILES");
  // The byte 0xE9 is refused as a first character but accepted inside a name, and mixed case comes
  // out unchanged.
  for (const char* name : {"_UNDER.TXT", "$DOLLAR.TXT", "\xe9t\xe9.txt", "LINE\nFEED",
                           "MixedCase.Txt", "a very long file name.text", "Caf\xe9.txt"})
    make_file(tree / "FILES/" + name);
  EXPECT_EQ(names_of(search_all(tree / "FILES/")),
            (std::set<std::string>{"MixedCase.Txt", "a very long file name.text", "Caf\xe9.txt"}));
}

TEST_F(directory_search_tree, path_without_separator_matches_names_by_prefix) {
  make_dir(tree / "FILES");
  make_file(tree / "FILES/INNER.TXT");
  for (const char* name : {"FILES.TXT", "files2.doc", "FiLeSx", "AFILES.TXT", "FILE.TXT"})
    make_file(tree / name);
  // Although FILES exists as a directory, a path without a final separator does not enter it:
  // INNER.TXT stays out. The directory matches the prefix itself but is no regular file.
  EXPECT_EQ(names_of(search_all(tree / "FILES")),
            (std::set<std::string>{"FILES.TXT", "files2.doc", "FiLeSx"}));
  // The shorter prefix also lets in FILE.TXT; AFILES.TXT stays out because the match begins at the
  // first character.
  EXPECT_EQ(names_of(search_all(tree / "f")),
            (std::set<std::string>{"FILES.TXT", "files2.doc", "FiLeSx", "FILE.TXT"}));
}

TEST_F(directory_search_tree, drive_letters_backslashes_and_relative_paths) {
  make_dir(tree / "FILES");
  make_file(tree / "FILES/ONE.TXT");
  const std::set<std::string> one = {"ONE.TXT"};
  EXPECT_EQ(names_of(search_all("C:" + dos_path(tree / "FILES\\"))), one);
  EXPECT_EQ(names_of(search_all("c:" + dos_path(tree / "FILES\\"))), one);
  EXPECT_EQ(names_of(search_all(tree / "FILES/")), one);
  EXPECT_EQ(names_of(search_all(tree / "FILES\\")), one);
  // The relative paths that follow are resolved from the tree. Being local, the guard ends before
  // the fixture removes its directory.
  working_dir_guard inside(tree.path);
  EXPECT_EQ(names_of(search_all("C:FILES\\")), one);
  EXPECT_EQ(names_of(search_all("FILES\\")), one);
  EXPECT_EQ(names_of(search_all(".\\FILES\\")), one);
  EXPECT_EQ(names_of(search_all("FILES\\..\\FILES\\")), one);
  EXPECT_EQ(names_of(search_all("C:FILES\\TWO")), (std::set<std::string>{}));
  // Here FILES* is matched in the tree's own directory, where only the directory FILES fits. The
  // search starts but yields nothing, and likewise for ON*, since ONE.TXT lies one level deeper.
  EXPECT_EQ(names_of(search_all("C:FILES")), (std::set<std::string>{}));
  EXPECT_EQ(names_of(search_all("C:ON")), (std::set<std::string>{}));
  EXPECT_EQ(names_of(search_all("C:FILES\\on")), one);
  EXPECT_EQ(names_of(search_all("C:FILES\\ON")), one);
}

struct resolution_case {
  std::string path;        // below the tree, DOS style
  std::string want_file;   // the one file the resolved directory holds
};

TEST_F(directory_search_tree, each_component_resolves_without_regard_to_case) {
  make_dir(tree / "Files");
  make_dir(tree / "Files/Sub");
  make_file(tree / "Files/Sub/DEEP.TXT");
  // Three case variants: an exact name wins, otherwise the smallest by bytes.
  for (const char* variant : {"abc", "Abc", "ABC"}) {
    make_dir(tree / variant);
    // The file is named after its directory, so the name that comes out tells which of the three
    // variants was chosen.
    make_file(tree / variant + "/IN_" + variant);
  }
  // Upper case sorts before lower case by bytes, giving ABC, Abc, abc. "aBc" and "abC" have no
  // exact entry and therefore both lead to ABC.
  const resolution_case cases[] = {
      {"Files\\Sub\\", "DEEP.TXT"}, {"FILES\\SUB\\", "DEEP.TXT"},
      {"files\\sub\\", "DEEP.TXT"}, {"fILES\\sUB\\", "DEEP.TXT"},
      {"abc\\", "IN_abc"},         {"Abc\\", "IN_Abc"},
      {"ABC\\", "IN_ABC"},         {"aBc\\", "IN_ABC"},
      {"abC\\", "IN_ABC"},
  };
  for (const resolution_case& c : cases)
    EXPECT_EQ(names_of(search_all(dos_path(tree.path) + "\\" + c.path)),
              (std::set<std::string>{c.want_file}))
        << c.path;
}

TEST_F(directory_search_tree, a_linked_directory_is_searched_through_its_link) {
  make_dir(tree / "Real");
  make_file(tree / "Real/THERE.TXT");
  make_symlink("Real", tree / "Alias");
  // Only the first path is the link's exact name; the other two show that links are found without
  // regard to case as well.
  for (const char* path : {"Alias/", "ALIAS/", "alias\\"})
    EXPECT_EQ(names_of(search_all(tree / path)), (std::set<std::string>{"THERE.TXT"})) << path;
}

TEST_F(directory_search_tree, start_reports_a_directory_that_is_not_found) {
  make_dir(tree / "FILES");
  make_file(tree / "FILES/PLAIN.TXT");
  make_file(tree / "Xy");  // smallest case variant, but not a directory
  make_dir(tree / "xy");
  make_symlink("NOWHERE", tree / "DANGLING");
  // "XY/" resolves to the plain file Xy, since "X" sorts before "x", and the search does not go on
  // to the directory xy. "FILE/" shows that a directory component must match in full: FILES is not
  // taken for it by prefix.
  const std::string paths[] = {
      tree / "MISSING/",          tree / "MISSING/DEEPER/",  tree / "FILES/PLAIN.TXT/",
      tree / "FILES/plain.txt/",  tree / "FILES/PLAIN.TXT/X/", tree / "XY/",
      tree / "DANGLING/",         tree / "FILE/",
  };
  for (const std::string& path : paths)
    EXPECT_EQ(start_only(path), search_start::not_found) << path;
  // The directory passed over above is reached once it is named exactly.
  EXPECT_EQ(start_only(tree / "xy/"), search_start::found);
}

TEST_F(directory_search_tree, an_entry_of_exactly_the_name_is_never_looked_past) {
  // Only a component without an entry of exactly its name is resolved without regard to case.
  make_dir(tree / "Data");
  make_file(tree / "Data/IN_DATA");
  make_symlink("NOWHERE", tree / "data");
  make_file(tree / "info");
  make_dir(tree / "INFO");
  EXPECT_EQ(start_only(tree / "data/"), search_start::not_found);
  EXPECT_EQ(start_only(tree / "info/"), search_start::not_found);
  // DATA has no exact entry, so the variants compete: Data sorts before the dangling data and is
  // opened.
  EXPECT_EQ(names_of(search_all(tree / "DATA/")), (std::set<std::string>{"IN_DATA"}));
}

TEST_F(directory_search_tree, start_fails_on_other_errors_of_opening) {
  // A link to itself gives ELOOP, which counts as a failure, unlike a missing entry or one that is
  // no directory.
  make_symlink("LOOP", tree / "LOOP");
  EXPECT_EQ(start_only(tree / "LOOP/"), search_start::failed);
  // A component of 300 characters exceeds the 255 bytes Linux file systems commonly allow, so
  // opening fails with a too-long name instead of a missing one.
  EXPECT_EQ(start_only(tree / std::string(300, 'N') + "/"), search_start::failed);
}

TEST_F(directory_search_tree, open_directory_ignoring_case_sets_errno) {
  make_dir(tree / "Dir");
  make_file(tree / "Dir/FILE");
  int fd = open_directory_ignoring_case(tree / "DIR");
  EXPECT_GE(fd, 0);
  // The descriptor belongs to the caller, who has to close it.
  if (fd >= 0) ::close(fd);
  EXPECT_EQ(open_directory_ignoring_case(tree / "NONE"), -1);
  EXPECT_EQ(errno, ENOENT);
  // Both components resolve, to Dir and FILE, so the error says that the end is no directory
  // instead of that nothing was found.
  EXPECT_EQ(open_directory_ignoring_case(tree / "dir/file"), -1);
  EXPECT_EQ(errno, ENOTDIR);
}

TEST_F(directory_search_tree, names_kept_for_the_run_choose_as_a_fresh_look_up_does) {
  // One set of names for many paths: each directory is read once, and within a
  // directory already read the exact name still comes first, a variant after it.
  for (const char* d : {"AREA", "AREA/sub", "AREA/SUB", "AREA/Sub", "AREA/one", "AREA/two"})
    make_dir(tree / d);
  make_symlink("nowhere", tree / "AREA/gone");
  make_dir(tree / "AREA/GONE");
  case_names names;
  auto opens = [&](const std::string& path) {
    int fd = open_directory_ignoring_case(tree / path, names);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  };
  // Opens through the shared names and compares the inode with that of the directory meant. Both
  // lie in one tree, so the inode number is enough to tell its directories apart.
  auto same = [&](const std::string& configured, const std::string& real) {
    int a = open_directory_ignoring_case(tree / configured, names);
    struct stat got {}, want {};
    bool equal = a >= 0 && ::fstat(a, &got) == 0 && ::stat((tree / real).c_str(), &want) == 0 &&
                 got.st_ino == want.st_ino;
    if (a >= 0) ::close(a);
    return equal;
  };
  EXPECT_TRUE(same("area/ONE", "AREA/one"));  // "area" read "." once, "ONE" reads AREA
  // Neither "area" nor "ONE" exists exactly, so this first look-up had to read both the tree's
  // directory and AREA. The later ones need no others, so the count must stay as it is.
  const size_t after_first = names.directories.size();
  EXPECT_TRUE(same("area/TWO", "AREA/two"));
  EXPECT_TRUE(same("AREA/sUB", "AREA/SUB")) << "no exact name: the variant first by bytes";
  EXPECT_TRUE(same("AREA/Sub", "AREA/Sub")) << "the exact name, in a directory already read";
  EXPECT_TRUE(same("AREA/sub", "AREA/sub"));
  // AREA/GONE is a real directory, but the dangling link has exactly the name asked for, so the
  // variant is not tried.
  EXPECT_FALSE(opens("AREA/gone")) << "an exact entry that leads nowhere is still the one meant";
  EXPECT_FALSE(opens("AREA/none"));
  EXPECT_EQ(names.directories.size(), after_first) << "every directory was read once";
  EXPECT_EQ(after_first, 2u);  // the tree's directory and AREA
}

// How a run takes each error that the stat of a listed entry can give, the error
// made by strace on the stat of that one name. An error that shows the entry leads to
// no file that can be reached passes it over, now as on any retry; an error of the
// run's own resources (descriptors, memory, I/O), or one that shows nothing about the
// entry, stops the run, to be retried. A name a listing never shows is not stat-ed.
struct entry_error_case {
  const char* name;
  const char* error;
  // True if the run must exit with 1 and keep the request; false if it must exit with 0 and leave
  // out just this entry.
  bool stops;
};

TEST(next_entry, each_error_of_an_entry_s_stat_passes_it_over_or_stops_the_run) {
  if (std::string why = tracing_unavailable(); !why.empty())
    GTEST_SKIP() << "needs strace, allowed to trace, to make the stat fail: " << why;
  const entry_error_case cases[] = {
      {"ENTRY.TXT", "ENOENT", false},       {"ENTRY.TXT", "ENOTDIR", false},
      {"ENTRY.TXT", "ELOOP", false},        {"ENTRY.TXT", "ENAMETOOLONG", false},
      {"ENTRY.TXT", "EACCES", false},       {"ENTRY.TXT", "EIO", true},
      {"ENTRY.TXT", "ENOMEM", true},        {"ENTRY.TXT", "EMFILE", true},
      {"ENTRY.TXT", "ENFILE", true},        {"ENTRY.TXT", "EOVERFLOW", true},
      {"ENTRY.TXT", "EINTR", true},         {"ENTRY.TXT", "ESTALE", true},
      {"ENTRY.TXT", "ENOTCONN", true},      {"ENTRY.TXT", "EPERM", true},
      {"ENTRY.TXT", "EBADF", true},         {"ENTRY.TXT", "EFAULT", true},
      {"_ENTRY.TXT", "EIO", false},         {".ENTRY.TXT", "EIO", false},
  };
  const std::string request = request_message("SENDER", "-a");
  for (const entry_error_case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.error);
    // A fresh directory for each case, so no reply or request is left over from the one before.
    temp_dir dir;
    write_file(dir / "config.mb", "BBS\r\n*** EOF\r\nA\r\nfiles\\\r\nGeneral files\r\n");
    make_dir(dir / "files");
    // A good file beside the failing one, to show that passing an entry over does not cost the
    // rest of the listing.
    make_file(dir / "files/KEEP.TXT", 1000);
    make_file(dir / "files/" + c.name, 1000);
    write_file(dir / "molvek.out", request);
    // Only calls that name this entry get the error; the other file is left alone. Both calls are
    // listed because a C library may carry out a stat through either. For the names with "_" and
    // "." the injected EIO would stop the run if they were ever stat-ed, so an exit of 0 shows
    // they were not.
    child_result result =
        run_traced(dir.path, "/dev/null",
                   {"-e", "trace=newfstatat,statx", "-P", c.name, "-e",
                    std::string("inject=newfstatat,statx:error=") + c.error});
    EXPECT_EQ(exit_status(result), c.stops ? 1 : 0);
    // A stopped run must leave the request byte for byte as it was, so that a retry can answer it.
    // An unexpected failure also ends the case here, as there may be no replies to read.
    if (c.stops || exit_status(result) != 0) {
      EXPECT_EQ(read_file(dir / "molvek.out"), request);
      continue;
    }
    const std::string replies = read_file(dir / "molvek.in");
    EXPECT_NE(replies.find("KEEP.TXT       1k"), std::string::npos) << replies;
    // Searching for the bare name also covers the entries that begin with "_" and ".", since they
    // contain it.
    EXPECT_EQ(replies.find("ENTRY.TXT"), std::string::npos) << replies;
  }
}

}  // namespace
