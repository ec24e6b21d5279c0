// FTN addresses: what parses, what is refused (numbers out of range, stray bytes),
// and the forms kludges write.
#include <gtest/gtest.h>

#include "netmail/ftn_address.h"

namespace {

// A table of texts drives parse_address, and the tests after it check equality, the formatters and
// the parser for a lone number. An omitted point reads as 0 and an omitted domain as empty, and
// the formatters leave both out again, so formatted text can go back through the parser.
struct address_case {
  const char* text;
  bool valid;
  ftn_address expected;
};

TEST(ftn_address, parses_each_form_and_refuses_the_rest) {
  // Only the zone has a lower bound of 1: "1:0/0" parses. The twenty nines exceed even 64 bits, so
  // a parser that let the value wrap could take them for a number in range.
  const address_case cases[] = {
      {"2:250/1", true, {2, 250, 1, 0, ""}},
      {"2:250/2.5", true, {2, 250, 2, 5, ""}},
      {"2:250/2.0", true, {2, 250, 2, 0, ""}},
      {"3:633/1@othernet", true, {3, 633, 1, 0, "othernet"}},
      {"2:250/2.5@fidonet", true, {2, 250, 2, 5, "fidonet"}},
      {"65535:65535/65535.65535", true, {65535, 65535, 65535, 65535, ""}},
      {"1:0/0", true, {1, 0, 0, 0, ""}},
      {"0:250/1", false, {}},    // zone 0 names no zone
      {"65536:1/1", false, {}},  // out of range, each number in turn
      {"2:65536/1", false, {}},
      {"2:250/65536", false, {}},
      {"2:250/1.65536", false, {}},
      {"2:250/99999999999999999999", false, {}},
      {"2:250", false, {}},
      {"250/1", false, {}},
      {"2:250/", false, {}},
      {"2:250/1.", false, {}},
      {"2:250/1x", false, {}},
      {"2:250/1 ", false, {}},
      {" 2:250/1", false, {}},
      {"2:-250/1", false, {}},
      {"2:+250/1", false, {}},
      {"2:250/1@", false, {}},
      {"2:250/1@a b", false, {}},
      {"2:250/1@a@b", false, {}},
      {"", false, {}},
  };
  for (const address_case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<ftn_address> parsed = parse_address(c.text);
    // An assertion, not an expectation, because the lines below dereference the result.
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(*parsed, c.expected);
    // Checked apart because == ignores the domain: a lost "othernet" would pass the line above.
    EXPECT_EQ(parsed->domain, c.expected.domain);
  }
}

TEST(ftn_address, compares_without_the_domain) {
  EXPECT_EQ(*parse_address("2:250/1@fidonet"), *parse_address("2:250/1"));
  // Point 1 against the implied point 0, so a point never equals its node.
  EXPECT_FALSE(*parse_address("2:250/1.1") == *parse_address("2:250/1"));
  EXPECT_FALSE(*parse_address("3:250/1") == *parse_address("2:250/1"));
}

TEST(ftn_address, formats_as_kludges_write_it_and_parses_back) {
  const ftn_address point{2, 250, 2, 5, "fidonet"}, node{3, 633, 1, 0, ""};
  EXPECT_EQ(format_address(point), "2:250/2.5");
  // The point is dropped here even though it is 5.
  EXPECT_EQ(format_node(point), "2:250/2");
  EXPECT_EQ(format_with_domain(point), "2:250/2.5@fidonet");
  EXPECT_EQ(format_address(node), "3:633/1");
  // No "@" is written for an empty domain, since the parser refuses "2:250/1@".
  EXPECT_EQ(format_with_domain(node), "3:633/1");
  // This proves the numbers survive the round trip, not the domain, which == skips.
  for (const ftn_address& a : {point, node}) EXPECT_EQ(*parse_address(format_with_domain(a)), a);
}

TEST(ftn_address, a_point_number_is_digits_in_range) {
  EXPECT_EQ(parse_address_number("5"), 5);
  EXPECT_EQ(parse_address_number("65535"), 65535);
  // The whole text must be decimal digits, so a sign, a trailing blank or a hex prefix is refused,
  // as is 65536, one past the top.
  for (const char* bad : {"", "65536", "-1", "5 ", "x", "0x10"})
    EXPECT_FALSE(parse_address_number(bad).has_value()) << bad;
}

}  // namespace
