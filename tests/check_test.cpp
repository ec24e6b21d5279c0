// molvek-check: its arguments, its view of records and messages, and end to end its
// verdict, which must be the exit status that a real run in the same directory gives.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "check/check_options.h"
#include "check/inspection.h"
#include "check/report.h"
#include "check/verdict.h"
#include "base/unique_fd.h"
#include "support/as_nobody.h"
#include "support/child_process.h"
#include "support/file_tree.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// What one finished run of the program left behind. The status starts at -1, which none of the
// tests here expects, so a result that was never filled in cannot pass for a verdict. The two
// strings hold whatever the child wrote, byte for byte as read back from the files.
struct check_result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the built molvek-check with `args` (in `cwd`, when given), its output
// caught in files of a scratch directory.
check_result run_check(const std::vector<std::string>& args, const std::string& cwd = {}) {
  // The output files live outside the directory being checked, since several tests compare that
  // directory's snapshot before and after and a report written into it would count as a change.
  // Both files are read back before this scratch directory goes out of scope.
  temp_dir scratch;
  std::string out_name = scratch / "out", err_name = scratch / "err";
  std::vector<std::string> command{MOLVEK_CHECK_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  check_result result;
  result.status = exit_status(
      run_child({.command = command, .dir = cwd, .out_file = out_name, .err_file = err_name}));
  result.out = read_file(out_name);
  result.err = read_file(err_name);
  return result;
}

// Every entry under `root` with its kind, size, time and bytes: equal snapshots
// mean that nothing was written, created or deleted.
std::map<std::string, std::string> snapshot(const std::string& root) {
  // Keyed by the path relative to the root, so the order in which the file system hands out
  // entries does not matter and two copies under different roots would compare equal.
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    // Links must be handled before the questions below, which follow a link to its target. For a
    // link that points to itself, as LOOP does in some tests, is_directory() would throw. Only the
    // target text is recorded, and the iterator does not descend through links to directories by
    // default.
    if (e.is_symlink()) {
      entries[e.path().lexically_relative(root).string()] = "link " + fs::read_symlink(e).string();
      continue;
    }
    // Whatever is neither a link nor a directory is called "file", a FIFO included. The contents
    // are read for regular files alone, because opening a FIFO that has no writer would block the
    // test.
    std::string facts = e.is_directory() ? "dir" : "file";
    if (e.is_regular_file()) {
      // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) about
      // operator+ on a literal and a temporary string.
      facts.append(" ").append(std::to_string(e.file_size())).append(" ");
      // The time is recorded as raw clock ticks, so a file rewritten with the same bytes still
      // makes the snapshots differ.
      facts.append(std::to_string(e.last_write_time().time_since_epoch().count())).append(" ");
      facts.append(read_file(e.path().string()));
    }
    entries[e.path().lexically_relative(root).string()] = facts;
  }
  return entries;
}

// Takes the lock a run would need on `path`, as another run or the BBS would.
unique_fd hold_lock(const std::string& path) {
  // The lock belongs to this open file and lasts until the returned descriptor is closed, so the
  // caller has to keep the return value for as long as the lock is needed. LOCK_NB turns a lock
  // that is already taken into a failed expectation instead of a test that hangs. A read-only
  // descriptor is enough for flock, even for an exclusive lock.
  unique_fd held(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(::flock(held.fd, LOCK_EX | LOCK_NB), 0) << path;
  return held;
}

// Creates `to` when it does not exist and otherwise copies the contents into it, which is how a
// test can fill a temporary directory itself. No overwrite option is given, so a file that is
// already there makes the copy throw.
void copy_demo(const std::string& to) {
  fs::copy(std::string(MOLVEK_SOURCE_DIR) + "/examples/demo", to, fs::copy_options::recursive);
}

// Counts overlapping matches, because the search goes on one character after the last hit: "aa"
// stands twice in "aaa". The pieces searched for here are line ends with a mark or whole phrases,
// which cannot overlap themselves in a way that matters.
size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The line of `text` that holds `piece`; empty when there is none.
std::string line_with(const std::string& text, const std::string& piece) {
  // The first occurrence decides when several lines hold the piece. In "ab\ncd" the piece "d" is
  // found at 4, the line end before it at 2, so the line starts at 3 and "cd" is returned. With no
  // line end after it, the length passed to substr is larger than what is left, which takes the
  // rest of the text.
  size_t at = text.find(piece);
  if (at == std::string::npos) return {};
  size_t start = text.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  return text.substr(start, text.find('\n', at) - start);
}

// The report's notes on records: the lines from their heading to the next empty line.
std::string notes_of(const std::string& text) {
  size_t start = text.find("Records that cannot be shown or requested as configured:");
  if (start == std::string::npos) return {};
  return text.substr(start, text.find("\n\n", start) - start);
}

// The cells of the report's table row that holds `piece`: the columns stand
// apart by two blanks or more.
std::vector<std::string> row_cells(const std::string& text, const std::string& piece) {
  // A single blank stays inside its cell: "  1  'A'  General files" gives "1", "'A'" and "General
  // files". The pieces that the tests pass have two blanks between number and identifier, which
  // picks the table row and not a note, where one blank stands there. An empty cell would vanish
  // and shift the ones after it, so the expected rows have "-" where no drive is given.
  std::string line = line_with(text, piece);
  std::vector<std::string> cells;
  size_t pos = line.find_first_not_of(' ');
  while (pos != std::string::npos) {
    size_t gap = line.find("  ", pos);
    cells.push_back(line.substr(pos, gap == std::string::npos ? gap : gap - pos));
    pos = gap == std::string::npos ? gap : line.find_first_not_of(' ', gap);
  }
  return cells;
}

// The smallest usable configuration: the BBS's own part, the "*** EOF" mark, then one record of
// three lines, which are identifier, path and description. Appending three more lines adds a
// second record; appending fewer leaves an incomplete one, which a verdict case relies on.
const std::string one_dir_config = "BBS\r\n*** EOF\r\nA\r\nfiles\\\r\nGeneral files\r\n";
// One complete message of 56 bytes: 17 + 13 + 13 for the header lines, 2 for the empty line that
// ends them, 6 for the body line and 5 for the end mark. Its subject asks for listings. The
// control-Z tests depend on this length, once as a literal number in an expected report, so a
// change here has to be carried over there.
const std::string one_message =
    "To: MOLVEK @HUB\r\nFrom: SYSOP\r\nSubject: -a\r\n\r\nlist\r\n/EX\r\n";

// The text form used throughout the report: each control character and each byte from 0x7f up
// comes out as an escape, so that a stray byte in a configuration can be seen.
TEST(visible_text, shows_every_character_that_would_hide) {
  struct row {
    std::string text, shown;
  };
  // A backslash is not doubled, so DOS paths stay readable: a path ending in a backslash and a
  // blank becomes that backslash followed directly by \x20. The row with a zero byte passes its
  // length explicitly, because a string built from the bare literal would end at the zero. Bytes
  // of UTF-8 text are shown one by one.
  const row rows[] = {
      {"FILES\\GENERAL\\", "FILES\\GENERAL\\"},
      {"a\tb\r\n", "a\\tb\\r\\n"},
      {std::string("x\0y", 3), "x\\0y"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      {"\xe9", "\\xe9"},
      // Blanks show as themselves only between other characters.
      {"FILES\\ ", "FILES\\\\x20"},
      {"  General  files ", "\\x20\\x20General  files\\x20"},
      {"   ", "\\x20\\x20\\x20"},
      {"a\t ", "a\\t\\x20"},
      {"\xef\xbb\xbf*** EOF", "\\xef\\xbb\\xbf*** EOF"},
  };
  for (const row& r : rows) EXPECT_EQ(visible(r.text), r.shown) << r.shown;
  EXPECT_EQ(visible_id('A'), "'A'");
  EXPECT_EQ(visible_id('\n'), "'\\n'");
  // Between quotes a lone blank is already visible, so here it stays as it is, whereas visible()
  // turns a text of blanks into \x20.
  EXPECT_EQ(visible_id(' '), "' '");
  EXPECT_EQ(visible_id('\0'), "'\\0'");
}

// Words for the exclusion list are accepted after "--" alone. Behind it even "--help" is a word,
// while "-s", "xz" or "/?" without it is an error and not a guess at what was meant.
TEST(check_options, reads_directory_words_and_flags) {
  struct row {
    std::vector<std::string> args;
    std::string directory;
    std::vector<std::string> words;
    bool help, version, error;
  };
  const row rows[] = {
      {{}, "", {}, false, false, false},
      {{"-C", "/srv/bbs"}, "/srv/bbs", {}, false, false, false},
      {{"-C/srv/bbs"}, "/srv/bbs", {}, false, false, false},
      {{"-C", "d", "--", "-s", "--help"}, "d", {"-s", "--help"}, false, false, false},
      {{"--"}, "", {}, false, false, false},
      {{"--help"}, "", {}, true, false, false},
      {{"--version"}, "", {}, false, true, false},
      {{"-C"}, "", {}, false, false, true},
      {{"-s"}, "", {}, false, false, true},
      {{"xz"}, "", {}, false, false, true},
      {{"/?"}, "", {}, false, false, true},
  };
  for (const row& r : rows) {
    // The parser reports a bad argument through its `error` text and still returns the other
    // fields, which the error rows expect to be at their defaults. The wording is checked in the
    // end-to-end test of usage errors; here it counts only whether there is an error.
    check_options options = parse_check_options(r.args);
    std::string label = r.args.empty() ? "(none)" : r.args[0];
    EXPECT_EQ(options.directory, r.directory) << label;
    EXPECT_EQ(options.words, r.words) << label;
    EXPECT_EQ(options.help, r.help) << label;
    EXPECT_EQ(options.version, r.version) << label;
    EXPECT_EQ(!options.error.empty(), r.error) << label;
  }
}

// Path and description are passed with their line end, as in a table read from a file. Its absence
// carries meaning: the notes use it to tell a line that was cut or a last line that was never
// ended.
directory_record record(char id, std::string path, std::string description) {
  return {id, std::move(path), std::move(description)};
}

// Each note as its record and kind.
std::vector<std::pair<size_t, note_kind>> kinds_of(const std::vector<note>& notes) {
  // Leaves out the other fields of a note so that a whole result can be compared with a plain
  // list, in which the order of the notes counts too.
  std::vector<std::pair<size_t, note_kind>> kinds;
  for (const note& noted : notes) kinds.emplace_back(noted.record, noted.kind);
  return kinds;
}

// One record for each kind of trouble, counted from 0, with the sound record 0 expected to yield
// no note. Record 5 ends its path with a forward slash, which is accepted as a separator, so the
// duplicate identifier is its only note. Record 7 gets two notes, since a path that was cut has
// also lost its end.
TEST(check_notes, names_every_record_that_cannot_be_shown_or_requested) {
  directory_table table;
  table.records = {
      record('A', "FILES\\A\\\n", "fine\n"),
      record('X', "FILES\\X\\\n", "excluded\n"),
      record('b', "FILES\\B\\\n", "lower case\n"),
      record('\n', "FILES\\N\\\n", "line end\n"),
      record('\0', "FILES\\Z\\\n", "zero\n"),
      record('A', "FILES\\A2/\n", "second A\n"),
      record('C', "C:\\FILES\n", "no separator\n"),
      record('D', std::string(path_line_limit - 1, 'p'), "rest of the path\n"),
      record('E', "FILES\\E\\\n", std::string(description_line_limit - 1, 'd')),
      record('F', "FILES\\F\\\n", "last line"),
  };
  // A line that fills its limit, limit - 1 characters and no line end, counts as cut. A shorter
  // one without a line end, like "last line", counts as the unended last line of the file. Records
  // 8 and 9 hold these two cases apart.
  std::vector<note> notes = find_notes(table, exclusion_list{"-X"});
  std::vector<std::pair<size_t, note_kind>> got = kinds_of(notes);
  std::vector<std::pair<size_t, note_kind>> want = {
      {1, note_kind::excluded},
      {2, note_kind::lower_case_identifier},
      {3, note_kind::line_end_identifier},
      {4, note_kind::zero_identifier},
      {5, note_kind::duplicate_identifier},
      {6, note_kind::no_trailing_separator},
      {7, note_kind::path_cut},
      {7, note_kind::no_trailing_separator},
      {8, note_kind::description_cut},
      {9, note_kind::description_unended},
  };
  EXPECT_EQ(got, want);
  // The fifth note is the duplicate, and record 0 was the first 'A'. The comparison above covers
  // record and kind only, so the earlier record needs its own check.
  EXPECT_EQ(notes[4].earlier, 0u);
}

// The earlier record a duplicate names is the first of its identifier, wherever that
// stands, for bytes above 127 too.
TEST(check_notes, a_duplicate_names_the_first_record_of_its_identifier) {
  directory_table table;
  // The literal is split after \xe9 because the letters C and A are hexadecimal digits and would
  // otherwise be read as part of the escape. The explicit length of 10 keeps the two zero bytes at
  // the end.
  for (char id : std::string("BABA\xe9" "CA\xe9\0\0", 10))
    table.records.push_back(record(id, "FILES\\\n", "files\n"));
  std::vector<std::pair<size_t, size_t>> got;
  size_t zeros = 0;
  for (const note& noted : find_notes(table, exclusion_list{})) {
    if (noted.kind == note_kind::duplicate_identifier) got.emplace_back(noted.record, noted.earlier);
    // Adds 0 or 1. Both zero identifiers get their own note and neither is called a duplicate,
    // although they are equal.
    zeros += noted.kind == note_kind::zero_identifier;
  }
  // The identifiers are B A B A \xe9 C A \xe9 and two zeros. The 'A' at 6 names record 1 and not
  // the nearer 'A' at 3, and the \xe9 at 7 names record 4, which would go wrong if a signed char
  // were used as an index.
  std::vector<std::pair<size_t, size_t>> want = {{2, 0}, {3, 1}, {6, 1}, {7, 4}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(zeros, 2u);
}

TEST(check_notes, a_line_end_in_the_exclusion_list_hides_a_line_end_identifier) {
  directory_table table;
  table.records = {record('\n', "FILES\\\n", "files\n"), record('S', "SYSOP\\\n", "sysop\n")};
  // A list read from a file can keep the line end of its line, as the reports of "S\n" show. That
  // line end then excludes a record whose identifier is itself a line end, in addition to the note
  // on the identifier.
  std::vector<note> notes = find_notes(table, exclusion_list{"S\n"});
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0].kind, note_kind::excluded);
  EXPECT_EQ(notes[1].kind, note_kind::line_end_identifier);
  EXPECT_EQ(notes[2].record, 1u);
  EXPECT_EQ(notes[2].kind, note_kind::excluded);
}

// When a line is missing or too many, each field is read from the wrong line. The rows show the
// signs: a path without a trailing separator beside a description that has one, or an empty path
// line. A path that lacks its separator beside an ordinary description is not enough, and neither
// are two fields that both look like paths.
TEST(check_notes, flags_records_whose_lines_look_out_of_step) {
  directory_table table;
  table.records = {
      record('A', "FILES\\A\\\n", "fine\n"),
      record('\n', "B\n", "FILES\\B\\\n"),           // after an empty line between records
      record('G', "\n", "General\n"),                 // an empty path line
      record('D', "Description\n", "FILES/D/\n"),     // a description read as the path
      record('E', "FILES\\E\\\n", "FILES\\E\\\n"),  // both look like paths: not shifted
      record('F', "FILES\\F\n", "no separator\n"),  // only the separator missing
  };
  std::vector<std::pair<size_t, note_kind>> got =
      kinds_of(find_notes(table, exclusion_list{}));
  std::vector<std::pair<size_t, note_kind>> want = {
      {1, note_kind::line_end_identifier}, {1, note_kind::no_trailing_separator},
      {1, note_kind::out_of_step},         {2, note_kind::no_trailing_separator},
      {2, note_kind::out_of_step},         {3, note_kind::no_trailing_separator},
      {3, note_kind::out_of_step},         {5, note_kind::no_trailing_separator},
  };
  EXPECT_EQ(got, want);
}

// Which notes and which searches make --strict fail: those of records that can never
// be used as meant, not the sysop's own choices.
TEST(check_faults, count_the_faults_a_run_goes_past) {
  inspection found;
  found.config.table.records = {
      record('A', "FILES\\A\\\n", "fine\n"),
      record('X', "MISSING\\\n", "excluded, so not in the menu\n"),
      record('B', "MISSING\\\n", "in the menu\n"),
      record('C', "LOOP\\\n", "cannot be read\n"),
      record('A', "FILES\\A2\\\n", "duplicate\n"),
      record('D', "FILES\\D\n", "no separator\n"),
      record('E', "FILES\\E\\\n", "last line"),
      record('\0', "FILES\\Z\\\n", "zero\n"),
      record('l', "FILES\\L\\\n", "lower case\n"),
      record('P', std::string(path_line_limit - 1, 'p'), "rest of the path\n"),
      record('Q', "FILES\\Q\\\n", std::string(description_line_limit - 1, 'q')),
      record('\n', "R\n", "FILES\\R\\\n"),
  };
  found.exclusions.list = exclusion_list{"X"};
  // One search per path: records 1 and 2 share the one that is not found.
  found.searches.resize(3);
  found.searches[0].start = search_start::found;
  found.searches[1].start = search_start::not_found;
  found.searches[2].start = search_start::failed;
  // Gives for each record, by position, the index of its search. Records 1 and 2 both point to the
  // search that was not found, yet only record 2 is a fault, because record 1 is excluded from the
  // menu.
  found.record_search = {0, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<note> notes = find_notes(found.config.table, found.exclusions.list);

  std::vector<std::pair<fault_kind, size_t>> got;
  for (const fault& f : find_faults(found, notes)) got.emplace_back(f.kind, f.record);
  // Records 9 and 10 count as out of step because the rest of a cut line is taken for the next
  // line. Record 11 has a line end as its identifier but is reported once, as out of step, and not
  // a second time as one that can never be requested.
  std::vector<std::pair<fault_kind, size_t>> want = {
      {fault_kind::menu_not_found, 2},   {fault_kind::menu_unreadable, 3},
      {fault_kind::never_requested, 7},  {fault_kind::never_requested, 8},
      {fault_kind::out_of_step, 9},      {fault_kind::out_of_step, 10},
      {fault_kind::out_of_step, 11},
  };
  EXPECT_EQ(got, want);

  // Only the mark in "molvek.out" changes what a run writes.
  found.marks = input_marks{true, true, true};
  std::vector<fault> marked = find_faults(found, notes);
  ASSERT_EQ(marked.size(), want.size() + 1);
  EXPECT_EQ(marked.back().kind, fault_kind::requests_marked);

  // The arguments are the status a run would give, whether --strict was asked for, and the faults.
  // A run's status 1 stands whatever the other two are. Faults alone change a 0 into 1 only under
  // --strict.
  EXPECT_EQ(check_status(0, false, {}), 0);
  EXPECT_EQ(check_status(0, true, {}), 0);
  EXPECT_EQ(check_status(0, false, {fault{}}), 0);
  EXPECT_EQ(check_status(0, true, {fault{}}), 1);
  EXPECT_EQ(check_status(1, false, {}), 1);
  EXPECT_EQ(check_status(1, true, {}), 1);
}

// The inspection's scan of the request file against a real run of the same file: one
// reply per message counted, one file-request text per message asking for listings.
TEST(check_inspection, counts_the_messages_a_run_answers) {
  struct row {
    std::string name, requests;
    size_t messages, listings;
  };
  const std::string menu = "To: MOLVEK @HUB\r\nFrom: S\r\nSubject: hello\r\n\r\nhi\r\n/EX\r\n";
  // The counts follow how a run splits the file. "/EX" ends a body wherever it stands, so "see
  // /EXAMPLES" closes the first message. In a header block it ends nothing: there the following
  // menu request merges into the same message, and its later subject replaces "-a", giving 1
  // message and 0 listings. A lone empty line after the last message is an empty header block and
  // so starts a second message. A message cut off by the end of the file still counts.
  const row rows[] = {
      {"empty", "", 0, 0},
      {"one menu, one listing", menu + one_message, 2, 1},
      {"marker inside a word", "Subject: re-send\r\n\r\n/EX\r\n", 1, 1},
      {"no subject", "To: MOLVEK @HUB\r\n\r\n/EX\r\n", 1, 0},
      {"second subject decides", "Subject: -a\r\nSubject: none\r\n\r\n/EX\r\n", 1, 0},
      {"/EX inside a body line", "Subject: -a\r\n\r\nsee /EXAMPLES\r\nTo: X\r\n\r\n/EX\r\n", 2, 1},
      {"header without its empty line", "Subject: -a\r\n/EX\r\n" + menu, 1, 0},
      {"empty line after the last message", one_message + "\r\n", 2, 1},
      {"ends inside a body", "Subject: /g\r\n\r\nno end", 1, 1},
      {"ends inside a header block", "Subject: -g\r\n", 1, 1},
      {"control-Z ends the file", one_message + "\x1a" + menu, 1, 1},
  };
  for (const row& r : rows) {
    temp_dir dir;
    write_file(dir / "molvek.out", r.requests);
    request_check check;
    {
      // The inspection looks at the process's current directory, so the test has to step into it.
      // The inner block ends the guard again before the run that follows.
      working_dir_guard inside(dir.path);
      check = inspect_working_directory({}).requests;
    }
    EXPECT_TRUE(check.opened) << r.name;
    EXPECT_FALSE(check.stop) << r.name;
    EXPECT_EQ(check.messages, r.messages) << r.name;
    EXPECT_EQ(check.listing_requests, r.listings) << r.name;

    // Written only now: the scan of the requests does not depend on the configuration, and the
    // inspection above was made without one. The real run needs it, or it would stop with status
    // 1. The directory it names does not exist here, which does not keep the run from answering.
    write_file(dir / "config.mb", one_dir_config);
    ASSERT_EQ(run_molvek(dir.path), 0) << r.name;
    std::string replies = read_file(dir / "molvek.in");
    // Every reply ends with this mark on a line of its own, so counting it counts the replies. The
    // phrase on the next line occurs once in a reply that carries listings and not in a plain
    // menu.
    EXPECT_EQ(count_of(replies, "\r\n/EX\r\n"), check.messages) << r.name;
    EXPECT_EQ(count_of(replies, "To request a file"), check.listing_requests) << r.name;
  }
}

// Text after the first control-Z, where a run stops reading: found in any piece of
// the file, and padding alone (control-Zs, line ends, blanks, zeros) is none.
TEST(check_inspection, finds_text_after_a_control_z) {
  struct row {
    std::string name, requests;
    // The offset of the control-Z, or nothing when no text follows it. `bytes` then counts
    // everything behind it up to the end of the file, padding included.
    std::optional<uint64_t> control_z;
    uint64_t bytes;
  };
  const std::string menu = "To: MOLVEK @HUB\r\nFrom: S\r\nSubject: hello\r\n\r\nhi\r\n/EX\r\n";
  const uint64_t after = one_message.size();
  // In "inside a line" the control-Z comes after 13 bytes of subject line, 2 of the empty line and
  // the "li", so at offset 17, and "st", its line end and the end mark make the 9 bytes after it.
  // The rows built from read_buffer_size put the control-Z, or the first real text after it,
  // beyond the first read, which a scan that judged each read on its own would miss.
  const row rows[] = {
      {"no control-Z", one_message + menu, std::nullopt, 0},
      {"a DOS end mark", one_message + "\x1a", std::nullopt, 0},
      {"padding behind it", one_message + "\x1a\x1a\r\n \t" + std::string(3, '\0'), std::nullopt,
       0},
      {"a message behind it", one_message + "\x1a" + menu, after, menu.size()},
      {"inside a line", "Subject: -a\r\n\r\nli\x1ast\r\n/EX\r\n", 17, 9},
      {"text a read past it", one_message + "\x1a" + std::string(read_buffer_size, '\x1a') + "x",
       after, read_buffer_size + 1},
      {"the mark a read in", std::string(read_buffer_size + 5, ' ') + "\x1ax",
       read_buffer_size + 5, 1},
      {"padding over reads", one_message + "\x1a" + std::string(2 * read_buffer_size, '\0'),
       std::nullopt, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    temp_dir dir;
    write_file(dir / "molvek.out", r.requests);
    working_dir_guard inside(dir.path);
    request_check check = inspect_working_directory({}).requests;
    ASSERT_TRUE(check.opened);
    ASSERT_EQ(check.unread.has_value(), r.control_z.has_value());
    // The presence of a finding was compared just above. Without one there is no offset or length
    // to look at, and reading the empty optional would be undefined.
    if (!r.control_z) continue;
    EXPECT_EQ(check.unread->control_z, *r.control_z);
    EXPECT_EQ(check.unread->bytes, r.bytes);
  }
}

TEST(molvek_check, reports_the_example_bbs_and_changes_nothing) {
  temp_dir work;
  std::string bbs = work / "bbs";
  copy_demo(bbs);
  // Taken after the copy and before the check, since the check must leave even modification times
  // as they are.
  auto before = snapshot(bbs);
  check_result result = run_check({"-C", bbs});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(snapshot(bbs), before);

  // The report prints the resolved path, and the temporary directory may itself be reached through
  // a link, so the expected texts are built from the canonical form.
  std::string real = fs::canonical(bbs).string();
  const std::string lines[] = {
      "Working directory: " + real +
          ", as it is now (an earlier run may have found it otherwise)\n",
      "Exclusion list: \"S\\n\", from \"pelsor.zuk\"\n",
      "\"config.mb\": found, 4 directory records\n",
      "  4 'S' (line 15): excluded by the exclusion list: never in the menu, never listed\n",
      "\"molvek.out\": 2 messages, 1 asking for listings\n",
      "\"molvek.in\": can be created\n",
      "A run now would exit with status 0: it answers 2 messages and deletes \"molvek.out\".\n",
  };
  for (const std::string& line : lines)
    EXPECT_NE(result.out.find(line), std::string::npos) << line << "\nin:\n" << result.out;
  // Notes have one blank between number and identifier and table rows two, so this counts lines of
  // the first form. The excluded record is thus mentioned once: its missing directory does not
  // lead to a second complaint.
  EXPECT_EQ(count_of(result.out, "\n  4 '"), 1u) << "one note only:\n" << result.out;
  using cells = std::vector<std::string>;
  EXPECT_EQ(row_cells(result.out, "  1  'A'"),
            (cells{"1", "'A'", "FILES\\GENERAL\\", "-", real + "/files/general", "4",
                   "General files and documents"}));
  EXPECT_EQ(row_cells(result.out, "  2  'G'"),
            (cells{"2", "'G'", "FILES\\GAMES\\", "-", real + "/files/games", "3", "Games for DOS"}));
  EXPECT_EQ(
      row_cells(result.out, "  3  'U'"),
      (cells{"3", "'U'", "FILES\\UTILS\\", "-", real + "/files/utils", "2",
             "Utilities and archivers"}));
  // Found directories are shown by their real names, here in lower case. For one that is missing
  // there is no such name, so the row shows the configured path with its separators turned round.
  EXPECT_EQ(row_cells(result.out, "  4  'S'"),
            (cells{"4", "'S'", "FILES\\SYSOP\\", "-", "FILES/SYSOP", "not found", "Sysop only"}));

  // Comes last because a successful run deletes the request file and would change what the check
  // above has to see.
  EXPECT_EQ(run_molvek(bbs), 0);
}

TEST(molvek_check, shows_each_faulty_record_with_its_reason) {
  temp_dir bbs;
  fs::create_directories(bbs / "files/general");
  fs::create_directories(bbs / "FILESX");
  write_file(bbs / "files/general/README.DOC", "x");
  write_file(bbs / "files/general/_hidden", "x");
  write_file(bbs / "FILESX/A.TXT", "x");
  // A link to itself: the entry exists, but opening it fails with the error text expected for
  // record 8, which is a different outcome from a directory that is not found.
  fs::create_symlink("LOOP", bbs / "LOOP");
  std::string config =
      "BBS\r\n*** EOF\r\n"
      "A\r\nFiles\\General\\\r\nGeneral\r\n"
      "b\r\nFILES\\GENERAL\\\r\nlower\r\n"
      "\r\nFILES\\GENERAL\\\r\nline end\r\n"
      "A\r\nFILES\\GENERAL\\\r\nagain\r\n"
      "C\r\nC:FILES\r\nno separator\r\n"
      "D\r\n" +
      std::string(70, 'p') +
      "\r\nX\r\nPATH\\\r\nafter the cut\r\n"
      "L\r\nLOOP\\\r\nlooping link\r\n"
      "E\r\nMISSING\\\r\nlast line";
  write_file(bbs / "config.mb", config);
  write_file(bbs / "molvek.out", "");
  check_result result = run_check({"-C" + bbs.path, "--", "-q"});
  // None of these faults stops a run, so without --strict the status stays 0 however many notes
  // the report holds.
  EXPECT_EQ(result.status, 0) << result.out;
  const std::string lines[] = {
      "Exclusion list: \"-Q\", from the command-line words\n",
      "\"config.mb\": found, 9 directory records\n",
      "  2 'b' (line 6): lower-case identifier: shown in the menu but never listed",
      "  3 '\\n' (line 9): its identifier line is empty, so its identifier is the line end",
      "  4 'A' (line 12): duplicate identifier, as record 1",
      "  5 'C' (line 15): its path does not end with a separator: a listing shows the names "
      "beginning with \"FILES\" in the working directory",
      "  6 'D' (line 18): its path line is longer than 58 characters",
      "  9 'E' (line 26): its description is the file's last line and has no line end",
      "\"molvek.out\": 0 messages, 0 asking for listings\n",
  };
  for (const std::string& line : lines)
    EXPECT_NE(result.out.find(line), std::string::npos) << line << "\nin:\n" << result.out;
  // The record after the cut one is back in step and must have no note of its own.
  EXPECT_EQ(notes_of(result.out).find("  7 'X'"), std::string::npos) << result.out;
  // The lookup without regard to case finds the directory and "_hidden" is not listed; the prefix
  // pattern of "C:FILES" sees only FILESX, a directory, so nothing.
  std::string real = fs::canonical(bbs.path).string();
  using cells = std::vector<std::string>;
  EXPECT_EQ(row_cells(result.out, "  1  'A'"),
            (cells{"1", "'A'", "Files\\General\\", "-", real + "/files/general", "1", "General"}));
  // Records 2 to 4 share one path, searched once: each row shows what it found.
  EXPECT_EQ(row_cells(result.out, "  4  'A'"),
            (cells{"4", "'A'", "FILES\\GENERAL\\", "-", real + "/files/general", "1", "again"}));
  EXPECT_EQ(row_cells(result.out, "  5  'C'"),
            (cells{"5", "'C'", "C:FILES", "dropped", real + " (names FILES*)", "0",
                   "no separator"}));
  // A directory that exists but cannot be opened: a listing shows no files.
  EXPECT_EQ(row_cells(result.out, "  8  'L'"),
            (cells{"8", "'L'", "LOOP\\", "-", "LOOP",
                   "cannot be read (Too many levels of symbolic links)", "looping link"}));
  EXPECT_EQ(row_cells(result.out, "  9  'E'"),
            (cells{"9", "'E'", "MISSING\\", "-", "MISSING", "not found", "last line"}));
}

// Each record takes another way through the drive handling: an entry found without regard to case,
// no entry at all, so that the drive letter is dropped, and an entry that leads nowhere. The last
// record has a blank behind its final backslash, which turns the path into a search for names that
// begin with a blank.
TEST(molvek_check, shows_drives_byte_order_marks_and_blanks_at_either_end) {
  temp_dir bbs;
  fs::create_directories(bbs / "cdir/bbs/files");
  fs::create_directories(bbs / "FILES");
  write_file(bbs / "cdir/bbs/files/ONE.TXT", "x");
  fs::create_directory_symlink("cdir", bbs / "c:");
  fs::create_symlink("nowhere", bbs / "F:");
  const std::string mark = "\xef\xbb\xbf";
  write_file(bbs / "config.mb", mark +
                                    "BBS\r\n*** EOF\r\n"
                                    "A\r\nC:\\BBS\\FILES\\\r\nOn drive C\r\n"
                                    "B\r\nD:FILES\\\r\nDrive D dropped \r\n"
                                    "F\r\nF:\\FILES\\\r\nDangling\r\n"
                                    "T\r\nFILES\\ \r\nTrailing blank\r\n");
  // The list expected from this file is "X" and a line end: neither the mark nor the hyphen
  // becomes part of it, and the letter is raised to upper case.
  write_file(bbs / "pelsor.zuk", mark + "-x\r\n");
  // The mark stands directly before "To:", so the first header line is no longer recognised. The
  // message itself and its subject still are, which is why the report counts 1 message and 1
  // request for listings.
  write_file(bbs / "molvek.out", mark + one_message);
  check_result result = run_check({"-C", bbs.path});
  EXPECT_EQ(result.status, 0) << result.out;
  const std::string said = ", a UTF-8 byte-order mark: ";
  const std::string lines[] = {
      "Exclusion list: \"X\\n\", from \"pelsor.zuk\"\n  it begins with \\xef\\xbb\\xbf" + said,
      "\"config.mb\": found, 4 directory records\n  it begins with \\xef\\xbb\\xbf" + said +
          "it stands in the BBS's part",
      "\"molvek.out\": 1 message, 1 asking for listings\n  it begins with \\xef\\xbb\\xbf" + said +
          "a run reads it as three characters before the first header line",
      "  4 'T' (line 12): its path does not end with a separator: a listing shows the names "
      "beginning with \"\\x20\" in FILES, not a directory's contents\n",
      "  3 'F' (line 9): in the menu, but a listing says \"Directory not found!\": the drive's "
      "entry \"F:\" leads to no directory\n",
      "  \"molvek.out\": begins with a byte-order mark (see above)\n",
  };
  for (const std::string& line : lines)
    EXPECT_NE(result.out.find(line), std::string::npos) << line << "\nin:\n" << result.out;
  std::string real = fs::canonical(bbs.path).string();
  using cells = std::vector<std::string>;
  EXPECT_EQ(row_cells(result.out, "  1  'A'"),
            (cells{"1", "'A'", "C:\\BBS\\FILES\\", "\"c:\"", real + "/cdir/bbs/files", "1",
                   "On drive C"}));
  EXPECT_EQ(row_cells(result.out, "  2  'B'"),
            (cells{"2", "'B'", "D:FILES\\", "dropped", real + "/FILES", "0",
                   "Drive D dropped\\x20"}));
  EXPECT_EQ(row_cells(result.out, "  3  'F'"),
            (cells{"3", "'F'", "F:\\FILES\\", "\"F:\"", "F:/FILES", "not found", "Dangling"}));
  EXPECT_EQ(row_cells(result.out, "  4  'T'"),
            (cells{"4", "'T'", "FILES\\\\x20", "-", real + "/FILES (names \\x20*)", "0",
                   "Trailing blank"}));
  // Two faults are enough for this: the dangling drive entry of a record that is in the menu, and
  // the mark in the request file.
  EXPECT_EQ(run_check({"--strict", "-C", bbs.path}).status, 1);

  // What the report says of the mark in "molvek.out": the first reply lacks the
  // line that answers the first header line.
  ASSERT_EQ(run_molvek(bbs.path), 0);
  std::string replies = read_file(bbs / "molvek.in");
  EXPECT_EQ(replies.find("From: MOLVEK @HUB"), std::string::npos) << replies;
  EXPECT_NE(replies.find("To: SYSOP\r\n"), std::string::npos) << replies;
}

// One change to a copy of the example BBS, to the entry `name` of its directory.
struct edit {
  enum kind_t { remove, write, append, insert, directory, link, fifo, rename, copy };
  kind_t kind;
  std::string name;
  std::string text = {};   // written, appended, inserted; a link's target; the new name
  std::string after = {};  // insert: the text `text` follows where it first stands
};

// A case's edits are applied in the order listed, and later ones may depend on earlier ones: a
// file has to be removed before a directory, link or FIFO can take its name.
void apply(const std::string& dir, const edit& e) {
  std::string path = dir + "/" + e.name;
  switch (e.kind) {
    case edit::remove:
      // Removing a name that does not exist returns false and does not throw. A directory would be
      // removed only if it were empty.
      fs::remove(path);
      return;
    case edit::write:
      write_file(path, e.text);
      return;
    case edit::append:
      write_file(path, read_file(path) + e.text);
      return;
    // The text goes in right behind the first occurrence of `after`. An empty `after` is found at
    // offset 0, which puts the text at the very start of the file; the byte-order mark case uses
    // this.
    case edit::insert: {
      std::string bytes = read_file(path);
      size_t at = bytes.find(e.after);
      // Throws when the example no longer holds the expected text, because the case would
      // otherwise run on an unchanged directory and test something else than its name says.
      if (at == std::string::npos) throw std::logic_error(e.name + " lacks " + e.after);
      write_file(path, bytes.insert(at + e.after.size(), e.text));
      return;
    }
    case edit::directory:
      fs::create_directory(path);
      return;
    case edit::link:
      // The target is stored as given, so a relative one such as "files" is resolved from inside
      // the copy and each copy links to its own entry.
      fs::create_symlink(e.text, path);
      return;
    case edit::fifo:
      make_fifo(path);
      return;
    case edit::rename:
      fs::rename(path, dir + "/" + e.text);
      return;
    case edit::copy:
      fs::copy_file(path, dir + "/" + e.text);
      return;
  }
}

// One way a working directory can be set up, as edits of the example BBS, and what
// molvek-check must say of it.
struct verdict_case {
  std::string name;
  std::vector<edit> edits;
  std::vector<std::string> words;
  // The status expected of both programs, the check and the real run. When it is 1, --strict is
  // expected to give 1 as well, and `strict_fault` plays no part.
  int status;
  // Text that must occur somewhere in the report. For a run that stops it is the reason given,
  // which also fixes which of several faults is named: with both "config.mb" and "molvek.out"
  // missing it must be the first.
  std::string cause;
  const char* locked = nullptr;  // a file whose lock another process holds meanwhile
  bool strict_fault = false;  // --strict exits 1 although a run succeeds
};

const std::string general_config = "BBS\r\n*** EOF\r\nA\r\nFILES\\GENERAL\\\r\nGeneral\r\n";
// The same drive is written once in upper and once in lower case, and either way a single entry
// "C:" or "c:" has to serve both. The cases that use it exclude 'S' by the word "-s", so the
// result hangs on record 'A' alone.
const std::string drive_config =
    "BBS\r\n*** EOF\r\nA\r\nC:\\GENERAL\\\r\nGeneral\r\nS\r\nc:\\SYSOP\\\r\nSysop\r\n";
// Yields an empty directory table. A run needs the table only when it has a message to answer:
// with an empty request file it succeeds and just --strict fails, while with the example's
// messages it stops with status 1. An unreadable request file is reported before the empty table.
const std::string empty_section = "BBS\r\n*** EOF\r\n; nothing here\r\n*** EOF\r\n";
// Text without an end-of-message line, so the report says that the file can be truncated and
// speaks of no waiting replies.
const std::vector<edit> old_reply_file = {{edit::write, "molvek.in", "an earlier reply\r\n"}};
// Holds two end-of-message lines and therefore counts as 2 replies. The check remarks on them, but
// they are not a fault, not even under --strict.
const std::vector<edit> replies_not_taken_up = {
    {edit::write, "molvek.in", "To: A\r\n\r\n\t(Server at )\r\n/EX\r\nTo: B\r\n\r\n/EX\r\n"}};
// A directory under the exclusion file's name cannot be read as a file and stops a run, unless
// words are given on the command line: then the file is not needed and the same directory does no
// harm.
const std::vector<edit> exclusions_is_directory = {{edit::remove, "pelsor.zuk"},
                                                   {edit::directory, "pelsor.zuk"}};
// The first file name is too long for DOS, and the second record's path looks like a shortened DOS
// name that matches nothing here. Both are strict faults, each with its own expected line, so two
// cases share these edits.
const std::vector<edit> long_and_short_names = {
    {edit::write, "files/general/a long file name.text", "x"},
    {edit::write, "config.mb",
     "x\r\n*** EOF\r\nA\r\nFILES\\GENERAL\\\r\nGeneral\r\nL\r\nFILES\\LONGDI~1\\\r\nLong one\r\n"}};

const verdict_case verdict_cases[] = {
    {"upper-case names, as a DOS emulator writes them",
     {{edit::rename, "config.mb", "CONFIG.MB"},
      {edit::rename, "molvek.out", "MOLVEK.OUT"},
      {edit::rename, "pelsor.zuk", "PELSOR.ZUK"}},
     {},
     0,
     "  \"molvek.out\"  MOLVEK.OUT\n"},
    {"two request files but for case", {{edit::copy, "molvek.out", "MOLVEK.OUT"}}, {}, 1,
     "status 1: two entries of the working directory are \"molvek.out\" but for case"},
    {"two exclusion files but for case", {{edit::write, "Pelsor.Zuk", "-\r\n"}}, {}, 1,
     "status 1: two entries of the working directory are \"pelsor.zuk\" but for case"},
    {"a dangling exclusion link",
     {{edit::remove, "pelsor.zuk"},
      {edit::link, "pelsor.zuk", "/nonexistent-molvek-share/pelsor.zuk"}},
     {},
     1,
     "status 1: \"pelsor.zuk\" is there but leads to no file"},
    {"a blank word is no word: the exclusion file decides", {}, {" "}, 0,
     "\"S\\n\", from \"pelsor.zuk\""},
    {"config.mb a FIFO", {{edit::remove, "config.mb"}, {edit::fifo, "config.mb"}}, {}, 1,
     "status 1: \"config.mb\" is not a regular file"},
    {"a last message without its end",
     {{edit::append, "molvek.out", "To: MOLVEK @HUB\r\nFrom: LATE\r\nSubject: -a\r\n\r\nhalf"}},
     {},
     0,
     "  note: its last message has no end-of-message line: the BBS may still be writing it\n"},
    {"replies waiting beside pending requests", replies_not_taken_up, {}, 0,
     "  note: \"molvek.in\" holds replies while requests are pending"},
    {"names a DOS program cannot use",
     long_and_short_names,
     {},
     0,
     "  1 'A' (line 3): 1 listed name is not a DOS 8.3 name, such as \"a long file name.text\"",
     nullptr,
     true},
    {"a path with a short name that matches nothing",
     long_and_short_names,
     {},
     0,
     "  2 'L' (line 6): its path holds \"LONGDI~1\", which looks like a DOS short name",
     nullptr,
     true},
    {"example BBS", {}, {}, 0, "status 0: it answers 2 messages"},
    {"example BBS with words, S now in the menu",
     {},
     {"-a", "g"},
     0,
     "\"-AG\", from the command-line words",
     nullptr,
     true},
    {"earlier reply file", old_reply_file, {}, 0, "\"molvek.in\": can be truncated"},
    {"empty table, empty request file",
     {{edit::write, "config.mb", empty_section}, {edit::write, "molvek.out", ""}},
     {},
     0,
     "  \"config.mb\": its directory table is empty: a run stops with status 1 at the first "
     "message\n",
     nullptr,
     true},
    {"words are not read as options",
     {},
     {"/?"},
     0,
     "\"/?\", from the command-line words",
     nullptr,
     true},
    {"unreadable exclusion file",
     exclusions_is_directory,
     {},
     1,
     "status 1: \"pelsor.zuk\" is not a regular file"},
    {"words spare the exclusion file", exclusions_is_directory, {"-s"}, 0, "status 0"},
    {"no config.mb", {{edit::remove, "config.mb"}}, {}, 1, "status 1: \"config.mb\" not found"},
    {"config.mb is a directory",
     {{edit::remove, "config.mb"}, {edit::directory, "config.mb"}},
     {},
     1,
     "status 1: \"config.mb\" is not a regular file"},
    {"record without description",
     {{edit::write, "config.mb", "BBS\r\n*** EOF\r\nA\r\nFILES\\GENERAL\\\r\n"}},
     {},
     1,
     "status 1: the last directory record in \"config.mb\" lacks its path or description line"},
    {"record without path", {{edit::write, "config.mb", one_dir_config + "B\r\n"}}, {}, 1,
     "lacks its path or description line"},
    {"no molvek.out", {{edit::remove, "molvek.out"}}, {}, 1,
     "status 1: \"molvek.out\" not found"},
    {"config first, then molvek.out",
     {{edit::remove, "config.mb"}, {edit::remove, "molvek.out"}},
     {},
     1,
     "status 1: \"config.mb\" not found"},
    {"molvek.out is a directory",
     {{edit::remove, "molvek.out"}, {edit::directory, "molvek.out"}},
     {},
     1,
     "status 1: \"molvek.out\" is not a regular file"},
    {"molvek.in is a directory",
     {{edit::directory, "molvek.in"}},
     {},
     1,
     "status 1: \"molvek.in\" cannot be created (Is a directory)"},
    {"empty directory section", {{edit::write, "config.mb", empty_section}}, {}, 1,
     "status 1: the directory table is empty"},
    {"no section mark", {{edit::write, "config.mb", "BBS\r\nA\r\nFILES\\\r\nfiles\r\n"}}, {}, 1,
     "status 1: the directory table is empty"},
    {"molvek.out is a FIFO", {{edit::remove, "molvek.out"}, {edit::fifo, "molvek.out"}}, {}, 1,
     "status 1: \"molvek.out\" is not a regular file"},
    {"molvek.in links to molvek.out", {{edit::link, "molvek.in", "molvek.out"}}, {}, 1,
     "status 1: \"molvek.in\" is the same file as \"molvek.out\""},
    {"molvek.in a FIFO nobody reads", {{edit::fifo, "molvek.in"}}, {}, 1,
     "status 1: \"molvek.in\" is a FIFO that nobody reads"},
    {"a run in progress", {}, {}, 1, "status 1: \"molvek.out\" is locked", "molvek.out"},
    {"the BBS taking up replies", old_reply_file, {}, 1, "status 1: \"molvek.in\" is locked",
     "molvek.in"},
    {"replies not taken up", replies_not_taken_up, {}, 0,
     "\"molvek.in\": holds 2 replies; a run replaces them"},
    {"empty table, unreadable request file",
     {{edit::write, "config.mb", empty_section},
      {edit::remove, "molvek.out"},
      {edit::directory, "molvek.out"}},
     {},
     1,
     "status 1: \"molvek.out\" is not a regular file"},
    {"blank line between records",
     {{edit::insert, "config.mb", "\r\n", "Games for DOS\r\n"}},
     {},
     0,
     "  3 '\\n' (line 12): its lines are out of step with the records (see its notes)\n"
     "  4 'U' (line 15): its lines are out of step with the records (see its notes)\n",
     nullptr,
     true},
    {"a menu directory not found",
     {{edit::remove, "pelsor.zuk"}},
     {},
     0,
     "  4 'S' (line 15): in the menu, but a listing says \"Directory not found!\"\n",
     nullptr,
     true},
    {"a menu directory that cannot be read",
     {{edit::link, "LOOP", "LOOP"},
      {edit::write, "config.mb", general_config + "L\r\nLOOP\\\r\nlooping\r\n"}},
     {},
     0,
     "  2 'L' (line 6): in the menu, but its directory cannot be read: a listing shows no files",
     nullptr,
     true},
    {"a lower-case identifier",
     {{edit::write, "config.mb", general_config + "b\r\nFILES\\GAMES\\\r\nGames\r\n"}},
     {},
     0,
     "  2 'b' (line 6): can never be listed as configured (see its notes)",
     nullptr,
     true},
    {"molvek.out begins with a byte-order mark",
     {{edit::insert, "molvek.out", "\xef\xbb\xbf"}},
     {},
     0,
     "  \"molvek.out\": begins with a byte-order mark (see above)",
     nullptr,
     true},
    {"messages after a control-Z, which a run deletes unanswered",
     {{edit::append, "molvek.out", "\x1a" + one_message}},
     {},
     0,
     "  note: 56 bytes follow a control-Z (at offset 208), where a run stops reading, as DOS "
     "does: these messages will not be answered, and the run deletes them with the file\n",
     nullptr,
     true},
    {"a drive mapped to a directory",
     {{edit::link, "C:", "files"}, {edit::write, "config.mb", drive_config}},
     {"-s"},
     0,
     "molvek-check --strict exits 1: none"},
    {"a dangling drive link",
     {{edit::link, "C:", "nowhere"}, {edit::write, "config.mb", drive_config}},
     {"-s"},
     0,
     "  1 'A' (line 3): in the menu, but a listing says \"Directory not found!\": the drive's "
     "entry \"C:\" leads to no directory\n",
     nullptr,
     true},
    {"a plain file as the drive entry",
     {{edit::write, "c:", "not a drive"}, {edit::write, "config.mb", drive_config}},
     {"-s"},
     0,
     "  1 'A' (line 3): in the menu, but a listing says \"Directory not found!\": the drive's "
     "entry \"c:\" leads to no directory\n",
     nullptr,
     true},
};

TEST(molvek_check, verdict_agrees_with_a_real_run_in_a_copy) {
  for (const verdict_case& c : verdict_cases) {
    temp_dir work;
    std::string checked = work / "checked", ran = work / "ran";
    // Two equal copies, because a run deletes the request file and writes replies, while the check
    // must see the state before that. The same edits are applied to both.
    for (const std::string& dir : {checked, ran}) {
      copy_demo(dir);
      for (const edit& e : c.edits) apply(dir, e);
    }
    auto before = snapshot(checked);

    std::vector<std::string> args{"-C", checked};
    // The check needs "--" before the words, or one like "/?" would be refused as an unknown
    // argument. The real run gets the words without it.
    if (!c.words.empty()) {
      args.push_back("--");
      args.insert(args.end(), c.words.begin(), c.words.end());
    }
    // Declared inside the loop so that the locks last through both runs and the strict check and
    // are released before the next case. Each copy has its own file and so needs its own lock.
    unique_fd checked_lock, ran_lock;
    if (c.locked) {
      checked_lock = hold_lock(checked + "/" + c.locked);
      ran_lock = hold_lock(ran + "/" + c.locked);
    }
    check_result result = run_check(args);
    int real = run_molvek(ran, c.words);

    EXPECT_EQ(result.status, c.status) << c.name << "\n" << result.out << result.err;
    EXPECT_EQ(real, c.status) << c.name;
    EXPECT_NE(result.out.find(c.cause), std::string::npos) << c.name << "\n" << result.out;
    EXPECT_EQ(snapshot(checked), before) << c.name;

    // --strict gives the same report and fails also for the faults a run goes past.
    args.insert(args.begin(), "--strict");
    check_result strict = run_check(args);
    // The conditional applies to the whole of the "or": 1 when the run itself would fail or when a
    // strict fault is expected, otherwise 0.
    EXPECT_EQ(strict.status, c.status == 1 || c.strict_fault ? 1 : 0)
        << c.name << "\n" << strict.out;
    EXPECT_EQ(strict.out, result.out) << c.name;
    if (c.status == 0) {
      // The report says "none" exactly when no strict fault is expected, also when it was made
      // without --strict. The phrase being absent must therefore equal `strict_fault`.
      EXPECT_EQ(result.out.find("--strict exits 1: none") == std::string::npos, c.strict_fault)
          << c.name << "\n" << result.out;
    }
  }
}

TEST(molvek_check, a_request_file_open_for_writing_is_a_run_that_would_stop) {
  temp_dir work;
  copy_demo(work.path);
  // Nothing is written through this descriptor; that it is open for writing is enough to stop a
  // run. Without O_CREAT a missing file makes the open fail, which the next line catches.
  unique_fd writer(::open((work / "molvek.out").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_GE(writer.fd, 0);
  check_result result = run_check({"-C", work.path});
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_NE(result.out.find("\"molvek.out\" is open for writing by another process right now"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("A run now would exit with status 1: \"molvek.out\" is open for "
                            "writing by another process"),
            std::string::npos)
      << result.out;
  // Closing the descriptor is the only difference between the two checks, so the change from 1 to
  // 0 is due to it.
  writer.reset();
  EXPECT_EQ(run_check({"-C", work.path}).status, 0);
}

TEST(molvek_check, strict_fails_where_a_run_cannot_take_its_lease) {
  nobody_user nobody;
  SKIP_UNLESS_NOBODY(nobody);
  temp_dir work;
  // The other user has to be able to pass through this directory to reach the copy. The copy
  // itself is opened to everybody below, so that the delete is permitted and the lease is the one
  // obstacle left.
  fs::permissions(work.path, fs::perms(0755));
  std::string bbs = work / "bbs";
  copy_demo(bbs);
  fs::permissions(bbs, fs::perms(0777));
  // Linux grants a lease on a file to its owner or to a process with CAP_LEASE, and this user is
  // neither. A run goes on without it, so the plain check gives 0 and just the strict one fails,
  // with the same remark in both reports.
  for (bool strict : {false, true}) {
    std::vector<std::string> command = as_nobody(nobody, {MOLVEK_CHECK_BINARY});
    if (strict) command.push_back("--strict");
    child_result result = run_child({.command = command, .dir = bbs, .out_file = work / "out"});
    std::string out = read_file(work / "out");
    EXPECT_EQ(exit_status(result), strict ? 1 : 0) << out;
    EXPECT_NE(out.find("a run cannot take a read lease on \"molvek.out\" here"), std::string::npos)
        << out;
  }
}

TEST(molvek_check, the_time_zone_agrees_with_a_real_run) {
  struct row {
    const char* tz;
    int status;
    std::string said;
  };
  // A value that is a rule is used as it is, and a name that leads to no zone file falls back to
  // UTC with a remark. A file that exists but is no zone file stops the run.
  const row rows[] = {
      {"UTC0", 0, "Time zone of the listed dates: the rule in TZ\n"},
      {"Europe/Nowhere", 0, "UTC, since TZ names no zone file and is no rule"},
      {"/dev/null", 1, "A run now would exit with status 1: \"/dev/null\" is not a zone file"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.tz);
    temp_dir work;
    std::string checked = work / "checked", ran = work / "ran";
    copy_demo(checked);
    copy_demo(ran);
    std::vector<std::string> environment{std::string("TZ=") + r.tz};
    child_result check = run_child({.command = {MOLVEK_CHECK_BINARY},
                                    .dir = checked,
                                    .environment = environment,
                                    .out_file = work / "out"});
    std::string out = read_file(work / "out");
    EXPECT_EQ(exit_status(check), r.status) << out;
    EXPECT_NE(out.find(r.said), std::string::npos) << out;
    child_result run =
        run_child({.command = {MOLVEK_BINARY}, .dir = ran, .environment = environment});
    EXPECT_EQ(exit_status(run), r.status);
    // A run that stops leaves the request file in place and one that succeeds deletes it, so the
    // file's presence has to match the status.
    EXPECT_EQ(path_exists(ran + "/molvek.out"), r.status == 1);
  }
}

TEST(molvek_check, usage_errors_exit_2_and_help_and_version_exit_0) {
  struct row {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const row rows[] = {
      {{"--help"}, 0, "usage: molvek-check [--strict] [-C DIR] [-- WORD...]", ""},
      {{"--version"}, 0, "molvek-check 1.0.0\n", ""},
      {{"-x"}, 2, "", "molvek-check: unknown argument \"-x\""},
      {{"-C"}, 2, "", "molvek-check: option -C needs a directory"},
      {{"-C", "/nonexistent/bbs"}, 2, "", "cannot enter /nonexistent/bbs"},
  };
  for (const row& r : rows) {
    check_result result = run_check(r.args);
    EXPECT_EQ(result.status, r.status) << r.args[0];
    // An empty text is found in every string, so the search further down proves nothing for these
    // rows. This check makes sure that a usage error prints nothing on standard output. The rows
    // with an empty `err` make no claim about standard error.
    if (r.out.empty()) {
      EXPECT_EQ(result.out, "") << r.args[0];
    }
    EXPECT_NE(result.out.find(r.out), std::string::npos) << r.args[0] << result.out;
    EXPECT_NE(result.err.find(r.err), std::string::npos) << r.args[0] << result.err;
  }
}

// Standard output that takes no byte: the report is not silently lost, whatever is
// being written, and the status is neither a run's verdict nor a usage error.
TEST(molvek_check, a_report_that_cannot_be_written_exits_4) {
  temp_dir work;
  std::string bbs = work / "bbs";
  copy_demo(bbs);
  // Covers every kind of output the program has: the report with and without --strict, the usage
  // text and the version line.
  const std::vector<std::string> rows[] = {{"-C", bbs}, {"--strict", "-C", bbs}, {"--help"},
                                           {"--version"}};
  for (const std::vector<std::string>& args : rows) {
    SCOPED_TRACE(args[0]);
    std::vector<std::string> command{MOLVEK_CHECK_BINARY};
    command.insert(command.end(), args.begin(), args.end());
    // /dev/full accepts being opened and fails each write with "No space left on device", so the
    // failure appears only when the output is written.
    child_result result =
        run_child({.command = command, .out_file = "/dev/full", .err_file = work / "err"});
    EXPECT_EQ(exit_status(result), 4);
    EXPECT_EQ(read_file(work / "err"),
              "molvek-check: cannot write to standard output: No space left on device\n");
  }
  // The same directory gives 0 as soon as the output can be written, so the 4 above came from the
  // output and not from the directory.
  EXPECT_EQ(run_check({"-C", bbs}).status, 0);
}

// A check that cannot be made, here for want of memory to hold a huge table, is told
// on standard error with a status of its own, and no report is half written.
TEST(molvek_check, a_check_that_cannot_be_made_exits_3) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "not under the sanitizers: their shadow memory cannot live under an "
                  "address-space limit";
#endif
  temp_dir work;
  std::string small = work / "small", huge = work / "huge";
  copy_demo(small);
  copy_demo(huge);
  std::string huge_config = "*** EOF\r\n";
  // One million records of 10 bytes each make a file of about 10 MB. The limit of 64 MiB leaves
  // some 67 bytes of address space for each record, with the program and its libraries still to be
  // paid from it, so the table does not fit.
  for (int i = 0; i < 1000000; ++i) huge_config += "A\r\nP\\\r\nD\r\n";
  write_file(huge + "/config.mb", huge_config);
  child_limits limits;
  limits.address_space = 64 << 20;
  // The output files are named after the directory and lie beside it, not in it, so they do not
  // become entries of the directory that is checked.
  auto check_limited = [&](const std::string& dir) {
    return exit_status(run_child({.command = {MOLVEK_CHECK_BINARY},
                                  .dir = dir,
                                  .limits = limits,
                                  .out_file = dir + ".out",
                                  .err_file = dir + ".err"}));
  };
  // The limit alone leaves the check of the example BBS alone.
  EXPECT_EQ(check_limited(small), 0) << read_file(small + ".err");
  EXPECT_EQ(check_limited(huge), 3) << read_file(huge + ".err");
  EXPECT_EQ(read_file(huge + ".out"), "");
  // Searching backwards from position 0 can match at the start and nowhere else, so this asks
  // whether the message begins with the text. What follows the colon is left open.
  EXPECT_EQ(read_file(huge + ".err").rfind("molvek-check: the check could not be made: ", 0), 0u)
      << read_file(huge + ".err");
}

// A report of a large table, gathered in blocks of 1 MiB before it is written, comes
// out byte for byte as the report itself.
TEST(molvek_check, a_report_of_many_blocks_comes_out_whole) {
  temp_dir work;
  std::string bbs = work / "bbs";
  copy_demo(bbs);
  std::string config = "BBS\r\n*** EOF\r\n";
  // Four identifiers and seven paths repeat over 20000 records, so nearly all are duplicates, half
  // are in lower case and no path ends with a separator. This makes the report long through its
  // notes, while few different directories have to be looked up.
  for (int i = 0; i < 20000; ++i)
    config += std::string(1, "ABab"[i % 4]) + "\r\nFILES\\GENERAL" + std::to_string(i % 7) +
              "\r\nArea " + std::to_string(i) + "\r\n";
  write_file(bbs + "/config.mb", config);
  check_result result = run_check({"-C", bbs});
  std::ostringstream expected;
  {
    // The expected text is produced in this process from the same directory, which must be the
    // current one, because the report names it. The program has already run by then, and since it
    // changes nothing both see the same state.
    working_dir_guard inside(bbs);
    inspection found = inspect_working_directory({});
    write_report(expected, found, judge(found, {}));
  }
  // Makes sure that the report really is longer than three blocks. A shorter one would not show
  // whether the blocks are joined correctly.
  EXPECT_GT(result.out.size(), 3u << 20);
  EXPECT_TRUE(same_bytes(result.out, expected.str()));
}

TEST(molvek_check, checks_the_working_directory_without_C) {
  temp_dir work;
  std::string bbs = work / "bbs";
  copy_demo(bbs);
  check_result here = run_check({}, bbs);
  EXPECT_EQ(here.status, 0) << here.out;
  EXPECT_NE(here.out.find("Working directory: " + fs::canonical(bbs).string() + ", as it is now"),
            std::string::npos)
      << here.out;
  // The status changes with the content of this directory, which shows that it is the one being
  // read and not the directory the test was started in.
  fs::remove(bbs + "/config.mb");
  EXPECT_EQ(run_check({}, bbs).status, 1);
}

// Which attributes forbid the delete, on the file or on the working directory: the
// kernel refuses it to root too under append-only and immutable, and under no other.
TEST(check_verdict, judges_the_attributes_that_forbid_the_delete) {
  struct row {
    // An empty optional stands for attributes that are not known, and unknown attributes do not
    // forbid anything.
    std::optional<unsigned> directory, requests;
    bool forbids;
  };
  // Several rows combine attributes: the forbidding ones must be recognised as single bits among
  // others, and a value with many harmless bits must not count.
  const row rows[] = {
      {std::nullopt, std::nullopt, false},
      {0u, 0u, false},
      {FS_EXTENT_FL | FS_NOATIME_FL, FS_EXTENT_FL | FS_NODUMP_FL | FS_SYNC_FL, false},
      {FS_DIRSYNC_FL | FS_NOTAIL_FL, FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL, false},
      {FS_APPEND_FL, std::nullopt, true},
      {FS_IMMUTABLE_FL | FS_EXTENT_FL, 0u, true},
      {std::nullopt, FS_APPEND_FL, true},
      {FS_EXTENT_FL, FS_IMMUTABLE_FL | FS_EXTENT_FL, true},
  };
  for (const row& r : rows) {
    delete_attributes attributes{r.directory, r.requests};
    EXPECT_EQ(attributes_forbid_delete(attributes), r.forbids)
        << r.directory.value_or(~0u) << " " << r.requests.value_or(~0u);
  }
}

// The delete is a run's last step: attributes that forbid it are its stop only when
// nothing stops the run before it.
TEST(check_verdict, forbidding_attributes_stop_a_run_at_its_delete) {
  // The stop is optional because the last row expects none. `file` is the name the verdict must
  // give.
  struct row {
    const char* name;
    unsigned attribute;
    bool with_config;
    std::optional<failure_cause> stop;
    std::string file;
  };
  const row rows[] = {
      {"immutable", FS_IMMUTABLE_FL, true, failure_cause::delete_failed, "molvek.out"},
      {"append-only", FS_APPEND_FL, true, failure_cause::delete_failed, "molvek.out"},
      {"an earlier stop first", FS_IMMUTABLE_FL, false, failure_cause::cannot_open, "config.mb"},
      {"not to be dumped", FS_NODUMP_FL, true, std::nullopt, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    temp_dir work;
    copy_demo(work / "bbs");
    if (!r.with_config) fs::remove(work / "bbs/config.mb");
    working_dir_guard inside(work / "bbs");
    inspection found = inspect_working_directory({});
    // The attributes are put into the finished inspection instead of being set on disk, which
    // needs no privilege. Each row is judged twice, once with the attribute on the request file
    // and once on the working directory. It is cleared again after each verdict, so that the
    // second pass sees the directory's alone.
    for (std::optional<unsigned>* attributes :
         {&found.requests.attributes.requests, &found.requests.attributes.directory}) {
      *attributes = r.attribute;
      verdict judged = judge(found, {});
      *attributes = std::nullopt;
      ASSERT_EQ(judged.stop.has_value(), r.stop.has_value());
      if (!r.stop) continue;
      EXPECT_EQ(judged.stop->cause, *r.stop);
      // For a forbidden delete this is "molvek.out" in both passes, even when the attribute
      // belongs to the directory, because that is the file which cannot be deleted.
      EXPECT_EQ(judged.stop->file, r.file);
      // The error is the one the system call would give: EPERM for a delete that attributes
      // forbid, and ENOENT for the configuration file that was removed above.
      EXPECT_EQ(judged.stop->error, r.stop == failure_cause::delete_failed ? EPERM : ENOENT);
    }
  }
}

// A file attribute set for a test, taken off again at its end so that the temporary
// directory can be removed; `error` says why it could not be set.
struct attribute_set {
  std::string path;
  unsigned attribute = 0;
  int error = 0;
  attribute_set(std::string at, unsigned added) : path(std::move(at)), attribute(added) {
    if (!change(true)) error = errno;
  }
  // Takes the attribute off only if the constructor managed to set it. As long as an immutable or
  // append-only attribute stays, the entry cannot be deleted, not even by root.
  ~attribute_set() {
    if (error == 0) change(false);
  }
  // A copy would take the attribute off at its own end, while the original still counts on it.
  attribute_set(const attribute_set&) = delete;
  attribute_set& operator=(const attribute_set&) = delete;

  bool change(bool add) {
    // Opened read-only, since an immutable file cannot be opened for writing and the entry may
    // also be a directory. Changing attributes does not require write access through the
    // descriptor. O_NONBLOCK keeps the open from waiting should the entry be a FIFO.
    unique_fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    int flags = 0;
    if (file.fd < 0 || ::ioctl(file.fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
    // Reads the present attributes first and changes the one bit, so that others survive:
    // FS_EXTENT_FL becomes FS_EXTENT_FL with FS_IMMUTABLE_FL added, and then FS_EXTENT_FL again.
    flags = add ? flags | static_cast<int>(attribute) : flags & ~static_cast<int>(attribute);
    return ::ioctl(file.fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
};

// The attributes set for real, where the file system keeps them and the test may set
// them (CAP_LINUX_IMMUTABLE): the check's verdict is the run's status.
TEST(molvek_check, verdict_agrees_with_a_run_under_file_attributes) {
  struct row {
    const char* name;
    const char* entry;  // relative to the working directory
    unsigned attribute;
    std::vector<edit> edits;  // of the example BBS, before the attribute is set
    int status;
    // `said` is the explanation expected among the findings and `end` the closing verdict. An
    // empty `said` is found in any report and so checks nothing.
    std::string said, end;
  };
  const std::string not_deleted =
      "A run now would exit with status 1: \"molvek.out\" cannot be deleted (Operation not "
      "permitted)";
  const std::string reply_refused =
      "A run now would exit with status 1: \"molvek.in\" cannot be created (Operation not "
      "permitted)";
  // The verdict names the first step that fails. An immutable directory already refuses the new
  // reply file, so the delete is never reached. An append-only one lets the reply be created and
  // refuses the delete. An append-only reply file cannot be truncated, which needs the file to
  // exist first, hence that row's edit.
  const row rows[] = {
      {"molvek.out immutable", "molvek.out", FS_IMMUTABLE_FL, {}, 1,
       "  it is immutable (chattr +i): nobody may delete it, root included, until the "
       "attribute is taken off\n",
       not_deleted},
      {"molvek.out append-only", "molvek.out", FS_APPEND_FL, {}, 1,
       "  it is append-only (chattr +a): nobody may delete it", not_deleted},
      {"working directory append-only", ".", FS_APPEND_FL, {}, 1,
       "  the working directory is append-only (chattr +a): nobody may delete \"molvek.out\" "
       "from it, root included",
       not_deleted},
      {"working directory immutable", ".", FS_IMMUTABLE_FL, {}, 1,
       "  the working directory is immutable (chattr +i)", reply_refused},
      {"molvek.in append-only", "molvek.in", FS_APPEND_FL, {{edit::write, "molvek.in", ""}}, 1, "",
       reply_refused},
      {"molvek.out not to be dumped", "molvek.out", FS_NODUMP_FL, {}, 0,
       "\"molvek.out\": 2 messages", "A run now would exit with status 0"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    temp_dir work;
    std::string checked = work / "checked", ran = work / "ran";
    // Declared after the temporary directory and therefore destroyed before it, so the attributes
    // are gone when the directory is removed, also when the test is skipped halfway. A deque
    // builds its elements in place and does not move them later, which a type that cannot be
    // copied or moved needs.
    std::deque<attribute_set> attributes;
    for (const std::string& dir : {checked, ran}) {
      copy_demo(dir);
      for (const edit& e : r.edits) apply(dir, e);
      const attribute_set& set = attributes.emplace_back(dir + "/" + r.entry, r.attribute);
      // A missing privilege and a file system without attributes are both reasons to skip, not to
      // fail. They are told apart so that the message says what is lacking.
      if (set.error == EPERM) GTEST_SKIP() << "setting file attributes needs CAP_LINUX_IMMUTABLE";
      if (set.error != 0)
        GTEST_SKIP() << "the file system of " << work.path << " keeps no file attributes ("
                     << std::strerror(set.error) << ")";
    }
    // Taken after the attributes are set, so that it describes the state the check meets.
    auto before = snapshot(checked);
    check_result result = run_check({"-C", checked});
    EXPECT_EQ(result.status, r.status) << result.out;
    EXPECT_NE(result.out.find(r.said), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(r.end), std::string::npos) << result.out;
    EXPECT_EQ(snapshot(checked), before);
    EXPECT_EQ(run_molvek(ran), r.status);
    EXPECT_EQ(path_exists(ran + "/molvek.out"), r.status == 1);
  }
}

}  // namespace

// The same agreement for faults that only a user other than the owner meets.
TEST(molvek_check, verdict_agrees_with_a_run_as_another_user) {
  nobody_user nobody;
  SKIP_UNLESS_NOBODY(nobody);
  struct row {
    const char* name;
    fs::perms directory_mode;
    // A plain function pointer is enough, since the lambdas below capture nothing. It makes the
    // changes particular to a row, in each of the two copies.
    void (*build)(const std::string& dir);
    std::string cause;
  };
  // The two refused deletes differ in their error. Without write permission on the directory it is
  // "Permission denied". In a sticky directory anyone may write, but only the owner of the file or
  // of the directory, or a privileged process, may delete, and others get "Operation not
  // permitted".
  const row rows[] = {
      {"a directory the user may not write in", fs::perms(0755), [](const std::string&) {},
       "status 1: \"molvek.out\" cannot be deleted (Permission denied)"},
      {"a sticky directory owned by another user", fs::perms(01777), [](const std::string&) {},
       "status 1: \"molvek.out\" cannot be deleted (Operation not permitted)"},
      {"an exclusion file the user may not read", fs::perms(0777),
       [](const std::string& dir) { fs::permissions(dir + "/pelsor.zuk", fs::perms(0600)); },
       "status 1: \"pelsor.zuk\" cannot be opened (Permission denied)"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    temp_dir work;
    fs::permissions(work.path, fs::perms(0755));
    std::string checked = work / "checked", ran = work / "ran";
    for (const std::string& dir : {checked, ran}) {
      copy_demo(dir);
      // The reply file exists beforehand and is writable for everybody, so a run can open it even
      // where it may not create files. It then gets as far as the delete, which is the step the
      // first two rows are about.
      write_file(dir + "/molvek.in", "");
      fs::permissions(dir + "/molvek.in", fs::perms(0666));
      r.build(dir);
      // The directory's mode is set last, once the files are in place. Setting it explicitly also
      // makes it independent of the umask.
      fs::permissions(dir, r.directory_mode);
    }
    // Standard output and standard error go to one file beside the directory, so a message is
    // found whichever of the two it was written to, and the snapshot is not disturbed.
    auto run_as_nobody = [&nobody](const std::string& dir, const std::string& program) {
      return exit_status(run_child(
          {.command = as_nobody(nobody, {program}),
           .dir = dir,
           .out_file = dir + ".out",
           .err_file = dir + ".out"}));
    };
    auto before = snapshot(checked);
    EXPECT_EQ(run_as_nobody(checked, MOLVEK_CHECK_BINARY), 1) << read_file(checked + ".out");
    EXPECT_NE(read_file(checked + ".out").find(r.cause), std::string::npos)
        << read_file(checked + ".out");
    EXPECT_EQ(snapshot(checked), before);
    EXPECT_EQ(run_as_nobody(ran, MOLVEK_BINARY), 1);
    // The run that failed must have left the requests where they were, so that they can still be
    // answered later.
    EXPECT_TRUE(path_exists(ran + "/molvek.out"));
  }
}
