// The character sets a CHRS kludge may name: identifiers with and without a level, in
// any case, the IBM PC's older name, those not known, and iconv's name for each.
#include <gtest/gtest.h>

#include "netmail/ftn_charset.h"
#include "netmail/text_conversion.h"

namespace {

TEST(ftn_charset, identifiers_as_chrs_values_give_them) {
  struct identifier_case {
    const char* value;
    const char* found;  // its CHRS value, or nullptr when it is not known
  };
  const identifier_case cases[] = {
      {"CP437 2", "CP437 2"},   {"cp437", "CP437 2"},         {"  LATIN-1   2 ", "LATIN-1 2"},
      {"IBMPC 2", "CP437 2"},   {"UTF-8", "UTF-8 4"},         {"UTF-8 4", "UTF-8 4"},
      {"ASCII 1", "ASCII 1"},   {"CP866 2", "CP866 2"},       {"MAC 2", "MAC 2"},
      {"KLINGON 2", nullptr},   {"", nullptr},                {"CP4372", nullptr},
      {"LATIN-1x 2", nullptr},  {"2 CP437", nullptr},
  };
  for (const identifier_case& c : cases) {
    SCOPED_TRACE(c.value);
    std::optional<ftn_charset> charset = find_charset(c.value);
    ASSERT_EQ(charset.has_value(), c.found != nullptr);
    if (charset) {
      EXPECT_EQ(chrs_value(*charset), c.found);
    }
  }
}

// Every set known here is one this system's iconv converts to and from.
TEST(ftn_charset, iconv_converts_each_one) {
  for (const char* identifier :
       {"ASCII", "CP437", "IBMPC", "CP850", "CP852", "CP865", "CP866", "CP1250", "CP1251",
        "CP1252", "KOI8-R", "KOI8-U", "LATIN-1", "LATIN-2", "LATIN-5", "LATIN-9", "MAC", "UTF-8"}) {
    SCOPED_TRACE(identifier);
    std::optional<ftn_charset> charset = find_charset(identifier);
    ASSERT_TRUE(charset);
    EXPECT_TRUE(can_convert(cp437_charset.iconv_name, charset->iconv_name));
    EXPECT_TRUE(can_convert(charset->iconv_name, cp437_charset.iconv_name));
    EXPECT_EQ(find_charset(chrs_value(*charset))->identifier, charset->identifier);
  }
  EXPECT_TRUE(same_charset(*find_charset("IBMPC"), cp437_charset));
  EXPECT_FALSE(same_charset(*find_charset("CP850"), cp437_charset));
}

}  // namespace
