// The text rules every part shares: the end of a message, exact in case, anywhere in
// a line.
#include <gtest/gtest.h>

#include <string>

#include "base/line_text.h"

namespace {

TEST(is_end_of_message, exact_case_anywhere_in_the_line) {
  for (const char* yes : {"/EX\n", "/ex\n", "see /EXAMPLES\n", "a/exb", "//EX", "/EX"})
    EXPECT_TRUE(is_end_of_message(yes)) << yes;
  for (const char* no : {"/Ex\n", "/eX\n", "EX\n", "/ E X\n", "\\EX\n", "", "/E\nX"})
    EXPECT_FALSE(is_end_of_message(no)) << no;
}

TEST(is_end_of_message, finds_the_mark_at_every_place_of_a_long_line) {
  // The scan takes eight bytes a step: the mark at each offset, across each step's
  // border, among bytes that differ from X only in bit 5 or the top bit.
  for (std::string_view mark : {"/EX", "/ex"}) {
    for (char fill : {'.', 'x', '\xd8', '\xf8', 'X'}) {
      for (size_t at = 0; at + mark.size() <= 40; ++at) {
        std::string line(40, fill);
        line.replace(at, mark.size(), mark);
        EXPECT_TRUE(is_end_of_message(line)) << mark << " at " << at << " in " << fill;
        line[at + 1] = mark[1] == 'E' ? 'e' : 'E';
        EXPECT_FALSE(is_end_of_message(line)) << "mixed case at " << at << " in " << fill;
      }
    }
  }
}

}  // namespace

TEST(line_text, same_name_but_case_folds_only_ascii_letters) {
  EXPECT_TRUE(same_name_but_case("MOLVEK.OUT", "molvek.out"));
  EXPECT_TRUE(same_name_but_case("mOlVeK.oUt", "molvek.out"));
  EXPECT_FALSE(same_name_but_case("molvek.ou", "molvek.out"));
  EXPECT_FALSE(same_name_but_case("molvek_out", "molvek.out"));
  // A top-bit byte is no letter: 0xCD is not "M" with its top bit set.
  EXPECT_FALSE(same_name_but_case("\xCDOLVEK.OUT", "molvek.out"));
}
