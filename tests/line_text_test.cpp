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

}  // namespace
