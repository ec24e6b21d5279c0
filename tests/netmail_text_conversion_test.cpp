// Text converted between character sets: each character as the target writes it, '?'
// for one it lacks or for a byte that is no character, within a limit of whole ones.
#include <gtest/gtest.h>

#include "netmail/text_conversion.h"

namespace {

TEST(text_conversion, each_character_or_a_question_mark) {
  struct conversion_case {
    const char* what;
    const char* from;
    const char* to;
    std::string text;
    std::string converted;
  };
  const conversion_case cases[] = {
      {"CP437 umlauts to UTF-8", "CP437", "UTF-8", "f\x81r G\x84ste\r", "f\xc3\xbcr G\xc3\xa4ste\r"},
      {"a CP437 box line to UTF-8, three bytes each", "CP437", "UTF-8", "\xc4\xc4",
       "\xe2\x94\x80\xe2\x94\x80"},
      {"CP437 to LATIN-1, a box line it lacks", "CP437", "ISO-8859-1", "f\x81r \xc4-\xc4",
       "f\xfcr ?-?"},
      {"CP437 to ASCII", "CP437", "ASCII", "M\x9aLLER", "M?LLER"},
      {"UTF-8 to CP437: a euro sign it lacks is one '?'", "UTF-8", "CP437", "5 \xe2\x82\xac, \xc3\xbc",
       "5 ?, \x81"},
      {"UTF-8 bytes that are no character, one '?' each", "UTF-8", "ISO-8859-1", "a\xff\xfe" "b",
       "a??b"},
      {"a UTF-8 character cut short by the text's end", "UTF-8", "CP437", "ok\xe2\x82", "ok??"},
      {"every CP437 control byte kept, NUL and CR among them", "CP437", "UTF-8",
       std::string("\0\r\n\x1a\x7f", 5), std::string("\0\r\n\x1a\x7f", 5)},
      {"many pieces: 5,000 bad bytes among 5,000 good ones", "UTF-8", "ISO-8859-1",
       [] {
         std::string text;
         // Each bad byte interrupts the conversion, which has to pick up again at the next byte
         // 5,000 times without losing the good ones between.
         for (int i = 0; i < 5000; ++i) text += "x\xff";
         return text;
       }(),
       [] {
         std::string text;
         for (int i = 0; i < 5000; ++i) text += "x?";
         return text;
       }()},
      {"a text longer than the buffers, grown twice", "CP437", "UTF-8", std::string(10000, '\x81'),
       [] {
         std::string text;
         // Each input byte becomes two, so 10,000 bytes grow to 20,000.
         for (int i = 0; i < 10000; ++i) text += "\xc3\xbc";
         return text;
       }()},
  };
  for (const conversion_case& c : cases) {
    SCOPED_TRACE(c.what);
    // The result is appended, so text already in the string must survive.
    std::string out = "before:";
    ASSERT_TRUE(convert_text(c.text, c.from, c.to, out));
    EXPECT_EQ(out, "before:" + c.converted);
  }
}

TEST(text_conversion, a_limit_keeps_whole_characters) {
  struct limit_case {
    size_t limit;
    std::string converted;
  };
  // The whole result is six bytes: two letters, a two-byte character, a '?' and a letter. A limit
  // of 3 gives "ab", because half a character is never written, and a limit of 0 still succeeds.
  const limit_case cases[] = {
      {0, ""}, {2, "ab"}, {3, "ab"}, {4, "ab\xc3\xbc"}, {5, "ab\xc3\xbc?"}, {100, "ab\xc3\xbc?c"},
  };
  for (const limit_case& c : cases) {
    SCOPED_TRACE(c.limit);
    std::string out = "x";
    ASSERT_TRUE(convert_text("ab\xc3\xbc\xff" "c", "UTF-8", "UTF-8", out, c.limit));
    // The limit counts the bytes added, not the "x" that was there before.
    EXPECT_EQ(out, "x" + c.converted);
  }
}

TEST(text_conversion, a_character_set_iconv_lacks) {
  std::string out = "kept";
  EXPECT_FALSE(can_convert("CP437", "NO-SUCH-SET"));
  EXPECT_FALSE(convert_text("f\x81r", "CP437", "NO-SUCH-SET", out));
  EXPECT_FALSE(convert_text("f\x81r", "NO-SUCH-SET", "UTF-8", out));
  // The "f" could be written in either set, so this also shows that a failed call leaves no
  // partial output behind.
  EXPECT_EQ(out, "kept");
  EXPECT_TRUE(can_convert("CP437", "UTF-8"));
}

}  // namespace
