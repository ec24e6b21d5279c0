// The pending list's format: text lines of tab-separated fields, every field that
// holds the sender's bytes written in hex, so that no byte can break a line.
#include "netmail/pending_list.h"

#include "netmail/durable_file.h"
#include "netmail/line_list.h"
#include "netmail/netmail_failure.h"

namespace {

// Turns requests into the bytes of the pending list and back, and keeps them in a file through the
// durable-file helpers. append_entry and parse_entry are two halves of one line format and must
// change together, along with field_count. format_pending_list and write_pending_list both build
// on append_entry, so the text in memory and the file have the same bytes, with requests in the
// order given.
constexpr std::string_view first_line = "molvek-netmail pending list 1\n";
constexpr std::string_view end_line = "end\n";
constexpr size_t field_count = 9;

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 15]);
  }
  return text;
}

// Lower case only, as hex writes it: an upper-case digit gives -1, and the entry that holds it is
// refused.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> unhex(std::string_view text) {
  // Two digits make a byte, so an odd length cannot be whole. Empty text passes and gives an empty
  // string, which callers must tell apart from failure.
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = digit_value(text[i]), low = digit_value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

// An optional text: "-" for none, else "=" and its hex.
std::string optional_hex(const std::optional<std::string>& text) {
  return text ? std::string("=").append(hex(*text)) : std::string("-");
}

bool optional_unhex(std::string_view field, std::optional<std::string>& text) {
  if (field == "-") {
    text.reset();
    return true;
  }
  // The mark keeps none apart from empty: "-" is no text, "=" alone is a text of no bytes, and
  // "=41" is "A".
  if (!field.starts_with("=")) return false;
  text = unhex(field.substr(1));
  return text.has_value();
}

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  // Empty fields are kept: "a", two tabs and "b" give three fields, the middle one empty. The
  // views point into the bytes of `line`, which must outlive them.
  for (;;) {
    size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string_view::npos ? tab : tab - at));
    if (tab == std::string_view::npos) return fields;
    at = tab + 1;
  }
}

std::optional<netmail_request> parse_entry(std::string_view line) {
  std::vector<std::string_view> fields = split_fields(line);
  // The exact count comes first, so that the fixed indexes below are in range.
  if (fields.size() != field_count) return std::nullopt;
  netmail_request request;
  std::optional<std::string> file = unhex(fields[0]), identity = unhex(fields[1]),
                             name = unhex(fields[2]), subject = unhex(fields[5]);
  std::optional<ftn_address> sender = parse_address(fields[3]),
                             recipient = parse_address(fields[4]);
  std::optional<std::string> serial = unhex(fields[8]);
  // The values may be dereferenced only after this test. msgid and chrs are decoded straight into
  // the local request, which is dropped on failure.
  if (!file || !identity || !name || !subject || !sender || !recipient || !serial ||
      serial->size() != 4 || !optional_unhex(fields[6], request.msgid) ||
      !optional_unhex(fields[7], request.chrs))
    return std::nullopt;
  request.file = *file;
  request.identity = *identity;
  request.sender_name = *name;
  request.sender = *sender;
  request.recipient = *recipient;
  request.subject = *subject;
  // Highest byte first, as append_entry writes it: the field 0000012c is the bytes 0, 0, 1 and 44,
  // and 1 * 256 + 44 gives 300.
  for (unsigned char b : *serial) request.serial = request.serial << 8 | b;
  return request;
}

std::string with_domain(const ftn_address& address) { return format_with_domain(address); }

// Appends the line of one request.
void append_entry(std::string& bytes, const netmail_request& request) {
  const char serial[4] = {
      static_cast<char>(request.serial >> 24), static_cast<char>(request.serial >> 16),
      static_cast<char>(request.serial >> 8), static_cast<char>(request.serial)};
  // parse_entry reads these fields by index, so their order is part of the format. The two
  // addresses go in as text, the rest through hex or optional_hex.
  bytes += hex(request.file) + "\t" + hex(request.identity) + "\t" + hex(request.sender_name) +
           "\t" + with_domain(request.sender) + "\t" + with_domain(request.recipient) + "\t" +
           hex(request.subject) + "\t" + optional_hex(request.msgid) + "\t" +
           optional_hex(request.chrs) + "\t" + hex(std::string_view(serial, 4)) + "\n";
}

// How much of the list is gathered before one write: the whole list of a large area's
// requests is never held beside them.
constexpr size_t write_piece = 64 * 1024;

}  // namespace

std::string format_pending_list(const std::vector<netmail_request>& requests) {
  std::string bytes(first_line);
  for (const netmail_request& request : requests) append_entry(bytes, request);
  bytes += end_line;
  return bytes;
}

std::optional<std::vector<netmail_request>> parse_pending_list(std::string_view bytes) {
  return parse_line_list(bytes, first_line, end_line, parse_entry);
}

void write_pending_list(const std::vector<netmail_request>& requests) {
  write_durably(pending_list_name, [&](int fd, const std::string& shown) {
    std::string piece(first_line);
    for (const netmail_request& request : requests) {
      append_entry(piece, request);
      // The size is tested after a whole entry is added, so each write ends between lines and a
      // piece may pass 64 KiB by part of an entry.
      if (piece.size() < write_piece) continue;
      write_all(fd, piece, shown);
      piece.clear();
    }
    // This runs even when the loop left the piece empty, and a list without requests is still a
    // first line and an end line.
    piece += end_line;
    write_all(fd, piece, shown);
  });
}

std::optional<std::vector<netmail_request>> read_pending_list() {
  std::optional<std::string> bytes = read_small_file(pending_list_name);
  if (!bytes) return std::nullopt;
  std::optional<std::vector<netmail_request>> requests = parse_pending_list(*bytes);
  // A missing list has already returned as none. One that is there but does not parse stops the
  // pass, because taking it as none would lose track of the requests handed over.
  if (!requests) stop_pass(std::string(pending_list_name) + " is not a whole pending list");
  return requests;
}
