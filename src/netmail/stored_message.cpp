// Stored messages: the header's fields at their fixed offsets, little-endian words, and
// a text read a piece at a time for its kludge lines, so that a long text costs no memory.
#include "netmail/stored_message.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Converts between a message's bytes and its header and kludge values. read_header and
// header_bytes mirror each other over one table of offsets, so a change to one needs the same
// change in the other. Both read_kludges functions feed a kludge_scan, which cuts the text into
// lines and gives each finished kludge line to take_kludge; the scan keeps its state between
// pieces and must be closed with finish. Malformed input is reported as a phrase, with an empty
// string for success.
uint16_t word_at(const unsigned char* bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// The low byte goes first: 0x0102 is stored as 02 01. The string must already reach past offset +
// 1.
void put_word(std::string& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<char>(value & 0xff);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

// The C string of a field; false when the field holds no NUL.
bool field_text(const unsigned char* bytes, size_t offset, size_t size, std::string& text) {
  // The search is bounded by the field, so a name without a NUL does not run on into the next
  // field.
  const void* nul = std::memchr(bytes + offset, 0, size);
  if (!nul) return false;
  text.assign(reinterpret_cast<const char*>(bytes + offset),
              static_cast<size_t>(static_cast<const unsigned char*>(nul) - (bytes + offset)));
  return true;
}

// Cuts the text one byte short of the field, so a 36-byte name field takes at most 35. No NUL is
// written here; it is there because header_bytes starts from zeros.
void put_field(std::string& bytes, size_t offset, size_t size, std::string_view text) {
  text = text.substr(0, size - 1);
  std::memcpy(bytes.data() + offset, text.data(), text.size());
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

// The words of a kludge's value, split at blanks.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < text.size()) {
    size_t begin = text.find_first_not_of(' ', at);
    if (begin == std::string_view::npos) break;
    size_t end = text.find(' ', begin);
    if (end == std::string_view::npos) end = text.size();
    words.push_back(text.substr(begin, end - begin));
    at = end;
  }
  return words;
}

// An INTL address: zone:net/node, read as any address and taken without its point.
std::optional<ftn_address> intl_address(std::string_view word) {
  std::optional<ftn_address> address = parse_address(word);
  if (address) address->point = 0;
  return address;
}

// Reads one kludge line (without its SOH and CR) into `kludges`; returns why it is
// malformed, or empty. Unknown kludges say nothing.
std::string take_kludge(std::string_view line, message_kludges& kludges) {
  auto value_of = [&](std::string_view keyword, std::string_view& value) {
    if (!line.starts_with(keyword)) return false;
    value = trimmed(line.substr(keyword.size()));
    return true;
  };
  std::string_view value;
  if (value_of("INTL ", value)) {
    std::vector<std::string_view> words = words_of(value);
    if (words.size() < 2) return "its INTL line is cut short";
    kludges.intl_dest = intl_address(words[0]);
    kludges.intl_orig = intl_address(words[1]);
    if (!kludges.intl_dest || !kludges.intl_orig) return "its INTL line holds a bad address";
  } else if (value_of("FMPT ", value) || value_of("TOPT ", value)) {
    std::optional<uint16_t> point = parse_address_number(value);
    if (!point) return "its " + std::string(line.substr(0, 4)) + " line holds a bad point";
    (line[0] == 'F' ? kludges.fmpt : kludges.topt) = point;
  } else if (value_of("MSGID:", value)) {
    if (words_of(value).size() < 2) return "its MSGID line is cut short";
    if (!kludges.msgid) kludges.msgid = std::string(value);
  } else if (value_of("REPLY:", value)) {
    if (words_of(value).size() < 2) return "its REPLY line is cut short";
    if (!kludges.reply) kludges.reply = std::string(value);
  } else if (value_of("PID:", value)) {
    if (!kludges.pid) kludges.pid = std::string(value);
  } else if (value_of("CHRS:", value) || value_of("CHARSET:", value)) {
    // CHARSET is the older name of CHRS; the first of them counts.
    if (!kludges.chrs) kludges.chrs = std::string(value);
  } else if (value_of("Via ", value)) {
    std::vector<std::string_view> words = words_of(value);
    kludges.via.push_back(words.empty() ? std::nullopt : parse_address(words[0]));
  }
  return {};
}

// The longest kludge line kept; the rest of a longer one is passed over.
constexpr size_t kludge_line_limit = 1024;

// The text's bytes, fed a piece at a time: lines end at CR, a LF at a line's start
// is passed over, the NUL ends the text.
struct kludge_scan {
  kludge_scope scope;
  // The caller's object, filled in as lines end, so it holds what was found even when a problem is
  // reported.
  message_kludges& kludges;
  // The open kludge line so far, without its SOH; other lines are not collected.
  std::string line{};
  std::string problem{};
  bool at_line_start = true;
  bool in_kludge = false;
  // Set at the NUL, by finish, or at the first ordinary line in leading scope; feed then ignores
  // further bytes.
  bool done = false;

  // A line may be split between calls: "\x01PI" and then "D: x\r" gives the same PID as one piece
  // would.
  void feed(std::string_view piece) {
    for (size_t i = 0; i < piece.size() && !done; ++i) {
      const char c = piece[i];
      if (c == '\0') return finish();
      if (at_line_start) {
        // The line start still stands after this, so the LF of a CR LF pair does not count as an
        // ordinary line.
        if (c == '\n') continue;
        at_line_start = false;
        in_kludge = c == '\x01';
        line.clear();
        if (!in_kludge && scope == kludge_scope::leading) done = true;
        // The SOH itself is not kept. An ordinary first character goes on to the CR test, since an
        // empty line's CR both starts and ends it.
        if (in_kludge || done) continue;
      }
      if (c == '\r') {
        if (in_kludge) note(take_kludge(line, kludges));
        at_line_start = true;
        in_kludge = false;
      } else if (in_kludge && line.size() < kludge_line_limit) {
        line.push_back(c);
      }
    }
  }

  // Keeps the first problem; the scan goes on, so later kludges are still read.
  void note(std::string why) {
    if (problem.empty()) problem = std::move(why);
  }

  // The text's end: a kludge line still open there was cut short.
  void finish() {
    // `done` guards against a second call: read_kludges calls finish even when feed has already
    // met the NUL.
    if (in_kludge && !done) note("a kludge line is cut short by the end of the text");
    done = true;
  }
};

long pread_call(int fd, void* data, size_t size, int64_t offset) {
  return ::pread(fd, data, size, static_cast<off_t>(offset));
}

}  // namespace

std::string read_header(const unsigned char* bytes, size_t size, message_header& header) {
  // This must come first: the last word ends at byte 190, and nothing below checks the size again.
  if (size < message_header_size) return "shorter than a message header";
  if (!field_text(bytes, 0, name_field_size, header.from)) return "its sender's name has no NUL";
  if (!field_text(bytes, 36, name_field_size, header.to)) return "its addressee's name has no NUL";
  if (!field_text(bytes, 72, subject_field_size, header.subject)) return "its subject has no NUL";
  // The date is only compared, never read: a field written full is taken whole.
  const void* nul = std::memchr(bytes + 144, 0, date_field_size);
  size_t date_size =
      nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - (bytes + 144))
          : date_field_size;
  header.date.assign(reinterpret_cast<const char*>(bytes + 144), date_size);
  // Nodes and nets do not stand in matching order: destination node, origin node, cost, origin
  // net, destination net.
  header.times_read = word_at(bytes, 164);
  header.dest_node = word_at(bytes, 166);
  header.orig_node = word_at(bytes, 168);
  header.cost = word_at(bytes, 170);
  header.orig_net = word_at(bytes, 172);
  header.dest_net = word_at(bytes, 174);
  header.dest_zone = word_at(bytes, 176);
  header.orig_zone = word_at(bytes, 178);
  header.dest_point = word_at(bytes, 180);
  header.orig_point = word_at(bytes, 182);
  header.reply_to = word_at(bytes, 184);
  header.attribute = word_at(bytes, attribute_offset);
  header.next_reply = word_at(bytes, 188);
  return {};
}

std::string header_bytes(const message_header& header) {
  // The zeros are the padding and the closing NULs that put_field relies on.
  std::string bytes(message_header_size, '\0');
  put_field(bytes, 0, name_field_size, header.from);
  put_field(bytes, 36, name_field_size, header.to);
  put_field(bytes, 72, subject_field_size, header.subject);
  put_field(bytes, 144, date_field_size, header.date);
  put_word(bytes, 164, header.times_read);
  put_word(bytes, 166, header.dest_node);
  put_word(bytes, 168, header.orig_node);
  put_word(bytes, 170, header.cost);
  put_word(bytes, 172, header.orig_net);
  put_word(bytes, 174, header.dest_net);
  put_word(bytes, 176, header.dest_zone);
  put_word(bytes, 178, header.orig_zone);
  put_word(bytes, 180, header.dest_point);
  put_word(bytes, 182, header.orig_point);
  put_word(bytes, 184, header.reply_to);
  put_word(bytes, attribute_offset, header.attribute);
  put_word(bytes, 188, header.next_reply);
  return bytes;
}

std::string read_kludges(int fd, text_start start, kludge_scope scope, message_kludges& kludges,
                         int& error, message_read read) {
  if (!read) read = pread_call;
  kludge_scan scan{scope, kludges};
  scan.feed(start.bytes);
  std::array<char, 4096> piece;
  // `start.bytes` must begin right after the header, or bytes would be skipped or read twice here.
  int64_t offset = static_cast<int64_t>(message_header_size + start.bytes.size());
  error = 0;
  while (!scan.done && !start.file_ended) {
    long got = read(fd, piece.data(), piece.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // An empty result is returned here too, so a caller must look at `error` before taking the
      // text as sound.
      error = errno;
      return {};
    }
    // A file that ends without a NUL ends its text there; only an open kludge line makes that a
    // problem.
    if (got == 0) break;
    scan.feed(std::string_view(piece.data(), static_cast<size_t>(got)));
    // A short read is fine, since the next one starts where it stopped.
    offset += got;
  }
  scan.finish();
  return scan.problem;
}

std::string read_kludges(std::string_view text, kludge_scope scope, message_kludges& kludges) {
  kludge_scan scan{scope, kludges};
  scan.feed(text);
  scan.finish();
  return scan.problem;
}

std::string format_message_date(const std::tm& when) {
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[32];
  // The remainders keep the month index in range and the numbers short: a tm_year of 125 gives
  // "25". A valid time makes 19 characters, which with the NUL fill the 20-byte date field.
  std::snprintf(text, sizeof text, "%02d %s %02d  %02d:%02d:%02d", when.tm_mday % 100,
                months[(when.tm_mon % 12 + 12) % 12], ((when.tm_year % 100) + 100) % 100,
                when.tm_hour % 100, when.tm_min % 100, when.tm_sec % 100);
  return text;
}

// The text should hold no NUL of its own, as read_kludges would take the first one for the end.
std::string message_bytes(const message_header& header, std::string_view text) {
  std::string bytes = header_bytes(header);
  bytes.append(text);
  bytes.push_back('\0');
  return bytes;
}
