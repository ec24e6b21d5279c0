// The menu's rule is molvek's own marker rule over the subject's bytes as molvek reads
// them, so the paragraph follows exactly the replies that are the menu.
#include "netmail/netmail_directions.h"

#include "base/line_text.h"

bool gets_the_menu(std::string_view subject) {
  std::string as_read(subject);
  for (char& c : as_read) c = static_cast<char>(c & 0x7f);
  return find_marker(as_read) == std::string::npos;
}

std::string netmail_directions(std::string_view name, const ftn_address& address) {
  std::string text = "\r\tBy netmail: write to ";
  text.append(name).append(" at ").append(format_address(address));
  return text.append(
      ", with \"-\" and the\r\tdirectory ID/s as the subject, as in \"-ade28\" above.\r");
}
