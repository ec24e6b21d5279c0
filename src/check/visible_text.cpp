// Escapes for the report: a sysop must be able to tell a line-end identifier or a
// stray tab from a blank, so nothing invisible is printed as itself.
#include "visible_text.h"

namespace {

void append_visible(std::string& out, char c) {
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\0':
      out += "\\0";
      return;
    default:
      break;
  }
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 32 && u < 127) {
    out.push_back(c);
    return;
  }
  constexpr const char* hex = "0123456789abcdef";
  out += "\\x";
  out.push_back(hex[u >> 4]);
  out.push_back(hex[u & 15]);
}

}  // namespace

std::string visible(std::string_view text) {
  std::string out;
  for (char c : text) append_visible(out, c);
  return out;
}

std::string visible_id(char id) {
  std::string out = "'";
  append_visible(out, id);
  out.push_back('\'');
  return out;
}
