// The character sets a reply can be written in: the usual ones of FidoNet-technology
// netmail, and no more, each one that glibc's iconv converts to and from.
#include "netmail/ftn_charset.h"

#include "base/line_text.h"

namespace {

struct charset_name {
  std::string_view name;  // the identifier a CHRS value may give
  ftn_charset charset;    // the set it names
};

constexpr charset_name known_charsets[] = {
    {"ASCII", {"ASCII", 1, "ASCII"}},
    {"CP437", cp437_charset},
    // The older name of the IBM PC's own set, taken as code page 437.
    {"IBMPC", cp437_charset},
    {"CP850", {"CP850", 2, "CP850"}},
    {"CP852", {"CP852", 2, "CP852"}},
    {"CP865", {"CP865", 2, "CP865"}},
    {"CP866", {"CP866", 2, "CP866"}},
    {"CP1250", {"CP1250", 2, "CP1250"}},
    {"CP1251", {"CP1251", 2, "CP1251"}},
    {"CP1252", {"CP1252", 2, "CP1252"}},
    {"KOI8-R", {"KOI8-R", 2, "KOI8-R"}},
    {"KOI8-U", {"KOI8-U", 2, "KOI8-U"}},
    {"LATIN-1", {"LATIN-1", 2, "ISO-8859-1"}},
    {"LATIN-2", {"LATIN-2", 2, "ISO-8859-2"}},
    {"LATIN-5", {"LATIN-5", 2, "ISO-8859-9"}},
    {"LATIN-9", {"LATIN-9", 2, "ISO-8859-15"}},
    {"MAC", {"MAC", 2, "MACINTOSH"}},
    {"UTF-8", {"UTF-8", 4, "UTF-8"}},
};

// The first word of a value, between blanks.
std::string_view first_word(std::string_view value) {
  const size_t begin = value.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  value.remove_prefix(begin);
  return value.substr(0, value.find(' '));
}

}  // namespace

std::optional<ftn_charset> find_charset(std::string_view value) {
  const std::string_view identifier = first_word(value);
  for (const charset_name& known : known_charsets)
    if (same_name_but_case(identifier, known.name)) return known.charset;
  return std::nullopt;
}

std::string chrs_value(const ftn_charset& charset) {
  return std::string(charset.identifier).append(" ").append(std::to_string(charset.level));
}

bool same_charset(const ftn_charset& a, const ftn_charset& b) {
  return a.identifier == b.identifier;
}
