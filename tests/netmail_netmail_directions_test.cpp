// The paragraph on asking by netmail: which subjects get molvek's menu, and its words.
#include <gtest/gtest.h>

#include "netmail/netmail_directions.h"

namespace {

TEST(netmail_directions, the_menu_is_for_a_subject_without_a_marker_as_molvek_reads_it) {
  struct subject_case {
    std::string subject;
    bool menu;
  };
  // A marker is a dash or a slash, even in mid-subject, or either byte with its high bit set: 0xad
  // is 0x2d + 0x80. Those literals are split because the hex escape would otherwise take in the a.
  const subject_case cases[] = {
      {"", true},           {"files, please", true}, {"-a", false},
      {"list -ag", false},  {"/a", false},           {"\xad" "a", false},
      {"\xaf" "a", false},  {"M\x81LLER", true},
  };
  for (const subject_case& c : cases) EXPECT_EQ(gets_the_menu(c.subject), c.menu) << c.subject;
}

TEST(netmail_directions, the_paragraph_names_the_service_and_the_address_asked) {
  // The domain is left out of the text, while the point stays.
  EXPECT_EQ(netmail_directions("MOLVEK", *parse_address("2:250/1.9@fidonet")),
            "\r\tBy netmail: write to MOLVEK at 2:250/1.9, with \"-\" and the\r"
            "\tdirectory ID/s as the subject, as in \"-ade28\" above.\r");
}

}  // namespace
