// The character sets a netmail's CHRS kludge names: each identifier with its level, and
// the name iconv(3) knows it by, so that a reply can be written in the sender's own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

/// A character set as a CHRS kludge names it.
struct ftn_charset {
  std::string_view identifier;  // as a CHRS kludge writes it, e.g. "LATIN-1"
  int level;                    // 1 for 7 bits, 2 for 8 bits, 4 for UTF-8
  std::string_view iconv_name;  // iconv's name for it, e.g. "ISO-8859-1"
};

/// Code page 437, the IBM PC's: a DOS BBS's character set, and --charset's default.
inline constexpr ftn_charset cp437_charset{"CP437", 2, "CP437"};

/// The character set a CHRS value ("LATIN-1 2") names: its identifier, compared but for
/// ASCII case; its level, when there is one, is not compared. IBMPC is CP437. Nothing
/// for an identifier not known here.
std::optional<ftn_charset> find_charset(std::string_view value);

/// The CHRS value of `charset`: "IDENTIFIER LEVEL".
std::string chrs_value(const ftn_charset& charset);

/// Whether two character sets are the same one.
bool same_charset(const ftn_charset& a, const ftn_charset& b);
