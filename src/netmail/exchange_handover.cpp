// The batch: the body is never carried (molvek never reads it), so no body line can
// end a message early; only the header values need making safe.
#include "netmail/exchange_handover.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "netmail/durable_file.h"
#include "netmail/netmail_failure.h"

namespace {

// Whether the bytes from `at` read as "/EX" or "/ex" with their top bits cleared.
bool ends_a_message_at(std::string_view text, size_t at) {
  if (at + 3 > text.size()) return false;
  auto low = [&](size_t i) { return static_cast<char>(text[i] & 0x7f); };
  return low(at) == '/' &&
         ((low(at + 1) == 'E' && low(at + 2) == 'X') || (low(at + 1) == 'e' && low(at + 2) == 'x'));
}

// A text of no more than a line's worth of bytes, with each byte that breaks a line as
// a blank.
std::string with_blanks(std::string_view text) {
  std::string safe(text);
  for (char& c : safe)
    if (breaks_a_line(static_cast<unsigned char>(c))) c = ' ';
  return safe;
}

}  // namespace

bool breaks_a_line(unsigned char b) {
  const unsigned char low = b & 0x7f;
  return b == 13 || b == 26 || low == 10 || low == 0;
}

std::string handed_over_subject(std::string_view subject) { return with_blanks(subject); }

std::string handed_over_name(std::string_view name) {
  std::string safe = with_blanks(name);
  for (size_t at = 0; at < safe.size(); ++at)
    if (ends_a_message_at(safe, at)) safe[at] = ' ';
  return safe;
}

bool fits_the_batch(std::string_view text, bool is_name) {
  for (size_t at = 0; at < text.size(); ++at) {
    if (breaks_a_line(static_cast<unsigned char>(text[at])) || ends_a_message_at(text, at))
      return false;
    if (is_name && text[at] == '@') return false;
  }
  return true;
}

std::string batch_text(const std::vector<netmail_request>& requests, std::string_view name,
                       std::string_view bbs) {
  std::string batch;
  for (const netmail_request& request : requests) {
    batch += "To: ";
    batch += name;
    batch += " @";
    batch += bbs;
    batch += "\r\nFrom: " + handed_over_name(request.sender_name) +
             "\r\nSubject: " + handed_over_subject(request.subject) + "\r\n\r\n/EX\r\n";
  }
  return batch;
}

void hand_over(std::string_view batch) {
  create_file(AT_FDCWD, batch_temporary, batch, true, shown_path(batch_temporary));
  if (::link(batch_temporary, request_file) != 0)
    stop_pass("cannot link the batch into place as " + shown_path(request_file), errno);
  if (::unlink(batch_temporary) != 0)
    stop_pass("cannot remove " + shown_path(batch_temporary), errno);
  sync_directory(".");
}
