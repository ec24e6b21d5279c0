// Reply bodies: the menu and the usage text for a message without a request, the
// requested listings in table order and the file-request text for one with a request.
#include "reply/reply_body.h"

#include <gtest/gtest.h>

#include "base/run_failure.h"
#include "reply/listing_cache.h"
#include "support/file_tree.h"
#include "support/reply_texts.h"
#include "support/test_support.h"

namespace {

std::string body_of(const directory_table& directories, const std::string& exclusions,
                    bool request_present, const std::string& request_set) {
  exclusion_list excluded{exclusions};
  text_writer out;
  write_to_memory(out);
  listing_cache cache;
  write_reply_body(out, {directories, excluded, cache}, request_present, request_set);
  return written_bytes(out);
}

TEST(fixed_texts, usage_and_file_request_text_bytes_on_disk) {
  text_writer usage;
  write_to_memory(usage);
  write_usage_text(usage);
  EXPECT_EQ(written_bytes(usage), crlf(usage_text));
  text_writer file_request;
  write_to_memory(file_request);
  write_file_request_text(file_request);
  EXPECT_EQ(written_bytes(file_request), crlf(file_request_text));
}

// A table whose directory for each identifier holds one file named after its
// position, so a listing shows which directory it came from.
directory_table table_in(const temp_dir& tree, const std::string& ids) {
  directory_table table;
  for (size_t i = 0; i < ids.size(); ++i) {
    // Appended rather than "D" + ...: g++ 12 at -O3 warns falsely (-Wrestrict)
    // about operator+ on a literal and a temporary string.
    std::string dir = tree / std::string("D").append(std::to_string(i));
    make_dir(dir);
    make_file(dir + "/F" + std::to_string(i) + ".TXT", 1000);
    table.records.push_back({ids[i], dir + "/\n", "Dir #" + std::to_string(i) + "\n"});
  }
  return table;
}

// The listing that record `i` of a table made by table_in writes.
std::string listing(const directory_table& table, size_t i) {
  const directory_record& r = table.records[i];
  return "Directory " + std::string(1, r.id) + " -> " + r.description + "F" + std::to_string(i) +
         ".TXT         1k 890808 | \n\n";
}

std::string menu_line(const directory_table& table, size_t i) {
  const directory_record& r = table.records[i];
  return "Directory " + std::string(1, r.id) + " -> " + r.description;
}

class reply_tree : public ::testing::Test {
 protected:
  time_zone_guard utc{"UTC"};
};

struct body_case {
  const char* what;
  std::string ids;  // the table's identifiers in order
  std::string exclusions;
  bool request_present;
  std::string request_set;
  std::vector<size_t> shown;  // record positions listed or in the menu, in order
};

TEST_F(reply_tree, shown_records_in_table_order_then_the_fixed_text) {
  const body_case cases[] = {
      // A request: the listings of shown, requested records, then the file-request text.
      {"A, D, E, 2, 8 against A, B, D", "ABD", "", true, "ADE28", {0, 2}},
      {"order of the request does not count", "ABD", "", true, "DA\n", {0, 2}},
      {"a directory named three times", "ABD", "", true, "BBB\n", {1}},
      {"only an excluded directory", "ABD", "B", true, "B\n", {}},
      {"excluded among others", "ABD", "-B", true, "ABD\n", {0, 2}},
      {"a lone marker: only the line end", "ABD", "", true, "\n", {}},
      {"nothing at all after the marker", "ABD", "", true, "", {}},
      {"two records with one identifier", "ABA", "", true, "A\n", {0, 2}},
      {"identifiers compare with case", "aAb", "", true, "AB\n", {1}},
      {"line end record, four or fewer characters", "A\nB", "", true, "AB\n", {0, 1, 2}},
      {"line end record, lone marker", "A\nB", "", true, "\n", {1}},
      {"line end record, five characters", "A\nB", "", true, "ABCDE", {0, 2}},
      {"line end record, line end excluded", "A\nB", "AB\n", true, "AB\n", {}},
      {"identifier 0 is never listed", std::string("A\0B", 3), "", true, "AB\n", {0, 2}},
      {"exclusion of blanks and dashes counts as typed", "- A", "- ", true, "- A\n", {2}},
      // No request: the menu lines of shown records, then the usage text; the
      // request set is not looked at.
      {"every record", "ABC", "", false, "", {0, 1, 2}},
      {"B excluded", "ABC", "B", false, "", {0, 2}},
      {"request set ignored", "ABC", "B", false, "ABC\n", {0, 2}},
      {"every directory excluded", "ABC", "CBA", false, "", {}},
      {"lower-case identifiers shown", "aB", "", false, "", {0, 1}},
      {"duplicates both shown", "AA", "", false, "", {0, 1}},
      {"line end identifier", "A\n", "", false, "", {0, 1}},
      {"line end identifier excluded", "A\n", "\n", false, "", {0}},
      {"identifier 0 never shown", std::string("A\0B", 3), "", false, "", {0, 2}},
  };
  for (const body_case& c : cases) {
    temp_dir tree;
    directory_table table = table_in(tree, c.ids);
    std::string want;
    for (size_t i : c.shown) want += c.request_present ? listing(table, i) : menu_line(table, i);
    want += c.request_present ? file_request_text : usage_text;
    EXPECT_EQ(body_of(table, c.exclusions, c.request_present, c.request_set), crlf(want))
        << c.what;
  }
}

TEST_F(reply_tree, menu_line_without_line_end_runs_into_the_next) {
  directory_table table;
  table.records.push_back({'A', "nowhere\\\n", "First"});
  table.records.push_back({'B', "nowhere\\\n", "Second\n"});
  table.records.push_back({'C', "nowhere\\\n", "Last"});
  EXPECT_EQ(body_of(table, "", false, ""),
            crlf("Directory A -> FirstDirectory B -> Second\nDirectory C -> Last" + usage_text));
  EXPECT_EQ(body_of(table, "", true, "AC\n"),
            crlf("Directory A -> FirstDirectory not found!\n\n"
                 "Directory C -> LastDirectory not found!\n\n" +
                 file_request_text));
}

TEST_F(reply_tree, menu_line_is_written_with_the_identifier_as_a_character) {
  directory_table table;
  table.records.push_back({'\n', "x\\\n", "Line end\n"});
  table.records.push_back({'%', "x\\\n", "100% %s %d\n"});
  EXPECT_EQ(body_of(table, "", false, ""),
            "Directory \r\n -> Line end\r\nDirectory % -> 100% %s %d\r\n" + crlf(usage_text));
}

TEST(write_reply_body, empty_table_stops_the_run_before_writing) {
  directory_table empty;
  for (bool request_present : {false, true}) {
    exclusion_list none;
    text_writer out;
    write_to_memory(out);
    write_text(out, "header\n");
    listing_cache cache;
    EXPECT_THROW(write_reply_body(out, {empty, none, cache}, request_present, "A\n"), run_failure);
    EXPECT_EQ(written_bytes(out), "header\r\n");
  }
}

}  // namespace

namespace {

TEST(write_reply_body, identifiers_and_descriptions_go_back_as_read) {
  // The rules compare the identifier with its top bit cleared; the menu and the
  // listing heading show the byte the configuration holds.
  directory_table table;
  table.records.push_back({'A', "/nonexistent-molvek-area/\n", "Gr\x81n \x9A\n", 0, '\xC1'});
  EXPECT_EQ(body_of(table, "", false, ""), crlf("Directory \xC1 -> Gr\x81n \x9A\n" + usage_text));
  EXPECT_EQ(body_of(table, "", true, "A\n"),
            crlf("Directory \xC1 -> Gr\x81n \x9A\nDirectory not found!\n\n" + file_request_text));
  EXPECT_EQ(body_of(table, "-A", false, ""), crlf(usage_text)) << "excluded as A";
}

}  // namespace
