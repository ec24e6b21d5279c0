// The line of config.mb each directory record begins on, counted as an editor counts
// them: a line cut at a reading limit is still one line of the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/directory_table.h"
#include "support/test_support.h"

namespace {

// One configuration file and the records expected from loading it; the test compares them as a
// whole list, in table order.
struct line_case {
  const char* name;
  std::string bytes;
  std::vector<std::pair<char, size_t>> records;  // identifier and line of each
};

TEST(load_directory_table, each_record_knows_the_line_it_begins_on) {
  const std::string settings = crlf("[BBS settings]\nName=HUB\n*** EOF\n");
  const line_case cases[] = {
      {"records and a comment", settings + crlf("A\na\\\nAy\n;note\nB\nb\\\nBee\n"),
       {{'A', 4}, {'B', 8}}},
      {"an empty line between records",
       settings + crlf("A\na\\\nAy\n\nB\nb\\\nBee\nC\nc\\\n"), {{'A', 4}, {'\n', 7}, {'B', 10}}},
      {"a cut path: the next line read as an identifier line",
       settings + crlf("A\n" + std::string(70, 'p') + "\nDesc A\nB\npb\n"),
       {{'A', 4}, {'D', 6}}},
      {"a cut description: its rest is an identifier line on the same line",
       settings + crlf("A\na\\\n" + std::string(79, 'd') + "Qtail\nB\npb\n"),
       {{'A', 4}, {'Q', 6}}},
      {"a BBS line longer than the reading limit is one line",
       crlf(std::string(600, 'x') + "\n*** EOF\nA\na\\\nAy\n"), {{'A', 3}}},
      {"LF line ends", "*** EOF\n;c\nA\na\\\nAy\nB\nb\\\nBee\n", {{'A', 3}, {'B', 6}}},
      {"a NUL cuts an identifier line, line end included",
       settings + std::string("\0;x\r\n", 5) + crlf("z\\\nZed\nB\nb\\\nBee\n"),
       {{'\0', 4}, {'B', 7}}},
      {"a NUL cuts a path line",
       settings + crlf("A\na\\") + '\0' + crlf("junk\nAy\nB\nb\nBee\n"), {{'A', 4}, {'B', 7}}},
  };
  // Shared by all cases: each one rewrites config.mb before loading it.
  temp_dir dir;
  for (const line_case& c : cases) {
    write_file(dir / "config.mb", c.bytes);
    directory_table table = load_directory_table(dir / "config.mb");
    std::vector<std::pair<char, size_t>> got;
    // Collecting both values in one list makes a missing, extra or reordered record fail too, not
    // just a wrong line.
    for (const directory_record& record : table.records) got.emplace_back(record.id, record.line);
    EXPECT_EQ(got, c.records) << c.name;
  }
}

}  // namespace
