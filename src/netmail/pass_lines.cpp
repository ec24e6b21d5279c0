// The pass's lines: one shape for every message, "molvek-netmail: AREA/FILE: what", so
// that a sysop can grep the journal by file, and senders' bytes that cannot fool it.
#include "netmail/pass_lines.h"

#include <sys/uio.h>
#include <unistd.h>

namespace {

// Builds the text reported about a message and writes it to standard error. The builders of whole
// lines start from message_line, and those that tell of a sender put the name through shown_name
// by way of this helper. They return text without a line feed, which say_line adds as it writes.
std::string sender_of(const netmail_request& request) {
  return shown_name(request.sender_name) + " at " + format_address(request.sender);
}

}  // namespace

std::string shown_name(std::string_view name) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string shown = "\"";
  for (char c : name) {
    // The unsigned copy matters for bytes from 0x80 up: where char is signed they would be
    // negative, and the shift would index before the digits.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7f && b != '"' && b != '\\') {
      shown.push_back(c);
    } else {
      // The high half comes first: byte 0x1b becomes \x1b and a quote becomes \x22. There are
      // always two digits, so a digit that follows in the name is not taken for part of the byte.
      shown.append("\\x").push_back(digits[b >> 4]);
      shown.push_back(digits[b & 15]);
    }
  }
  shown.push_back('"');
  return shown;
}

std::string message_line(std::string_view area, std::string_view file) {
  std::string line = "molvek-netmail: ";
  return line.append(area).append("/").append(file).append(": ");
}

std::string answered_line(std::string_view area, std::string_view file,
                          const netmail_request& request, std::string_view reply) {
  std::string line = message_line(area, file) + "answered " + sender_of(request) + " by ";
  return line.append(area).append("/").append(reply);
}

std::string would_answer_line(std::string_view area, std::string_view file,
                              const netmail_request& request) {
  return message_line(area, file) + "would answer " + sender_of(request);
}

std::string would_hold_back_line(std::string_view area, std::string_view file,
                                 const netmail_request& request, std::string_view limit) {
  return message_line(area, file) + "would not answer, would mark Received: " + sender_of(request) +
         " meets " + std::string(limit);
}

std::string left_line(std::string_view area, std::string_view file, std::string_view problem) {
  return message_line(area, file).append("left as it is: ").append(problem);
}

void say_line(std::string_view line, std::string_view more) {
  char end = '\n';
  // iovec has no const form, hence the casts; writev only reads the buffers. An empty `more` is a
  // part of length 0 and adds nothing.
  iovec parts[] = {{const_cast<char*>(line.data()), line.size()},
                   {const_cast<char*>(more.data()), more.size()},
                   {&end, 1}};
  ssize_t ignored = ::writev(STDERR_FILENO, parts, 3);
  (void)ignored;
}
