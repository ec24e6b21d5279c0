// Escapes for the report: a sysop must be able to tell a line-end identifier, a
// stray tab or a trailing blank from nothing, so nothing invisible is printed as itself.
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
  // A blank is seen where others stand around it; at either end it is not.
  size_t first = text.find_first_not_of(' ');
  size_t last = text.find_last_not_of(' ');
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ' && (i < first || i > last))
      out += "\\x20";
    else
      append_visible(out, text[i]);
  }
  return out;
}

std::string visible_id(char id) {
  std::string out = "'";
  append_visible(out, id);
  out.push_back('\'');
  return out;
}

std::string quoted(const std::string& name) {
  return "\"" + name + "\"";
}
