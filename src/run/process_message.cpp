// Message exchange: a reply's header answers the request's To:, From: and Subject:
// lines in their order, so the BBS can route it back to the sender.
#include "process_message.h"

#include "base/line_text.h"
#include "base/on_disk_text.h"

namespace {

enum class header_keyword { none, to, from, subject };

// Splits a header line at its first blank; `value` is what follows the blank. No
// keyword holds a blank, so a keyword and its blank open the line exactly when the
// text before the line's first blank is that keyword.
header_keyword split_header_line(std::string_view line, std::string_view& value) {
  constexpr std::string_view to = "To: ", from = "From: ", subject = "Subject: ";
  header_keyword keyword = header_keyword::none;
  size_t size = 0;
  if (line.starts_with(to)) {
    keyword = header_keyword::to;
    size = to.size();
  } else if (line.starts_with(from)) {
    keyword = header_keyword::from;
    size = from.size();
  } else if (line.starts_with(subject)) {
    keyword = header_keyword::subject;
    size = subject.size();
  }
  if (keyword != header_keyword::none) value = line.substr(size);
  return keyword;
}

// `value_as_read` is the value as its bytes were read: the bbs_name goes back to the
// BBS in its own characters.
void note_to(std::string_view value, std::string_view value_as_read, message_state& state) {
  size_t at = value.find('@');
  if (at != std::string_view::npos) {
    std::string_view name = value_as_read.substr(at + 1);
    // The last character goes whatever it is: it is the line end only when the line
    // was read whole, and a cut line loses its last character all the same.
    if (!name.empty()) name.remove_suffix(1);
    state.bbs_name.assign(name.substr(0, bbs_name_limit));
  }
}

void note_subject(std::string_view value, message_state& state) {
  size_t marker = find_marker(value);
  state.request_present = marker != std::string_view::npos;
  if (state.request_present) {
    state.request_set.assign(value.substr(marker + 1, 5));
    upper_case(state.request_set);
  }
}


// The part of `line_as_read` that stands where `part` stands in `line`.
std::string_view as_read_part(std::string_view line, std::string_view line_as_read,
                              std::string_view part) {
  return line_as_read.substr(static_cast<size_t>(part.data() - line.data()), part.size());
}

// Reads one header line into the state and writes its reply header line, if any. The
// rules read `line`; what goes back to the BBS comes from `line_as_read`.
void note_and_answer_header_line(std::string_view line, std::string_view line_as_read,
                                 message_state& state, text_writer& replies) {
  std::string_view value;
  header_keyword keyword = split_header_line(line, value);
  std::string_view value_as_read =
      keyword == header_keyword::none ? value : as_read_part(line, line_as_read, value);
  switch (keyword) {
    case header_keyword::to:
      note_to(value, value_as_read, state);
      write_raw(replies, on_disk<"From: ">);
      write_line(replies, value_as_read);
      break;
    case header_keyword::from:
      write_raw(replies, on_disk<"To: ">);
      write_line(replies, value_as_read);
      break;
    case header_keyword::subject:
      // The bbs_name never holds a line feed: it lost its line's last character.
      write_raw(replies, on_disk<"Subject: Directory from ">);
      write_line(replies, state.bbs_name);
      write_raw(replies, on_disk<".\n">);
      note_subject(value, state);
      break;
    case header_keyword::none:
      break;
  }
}

// Reads one header line into the state and writes nothing: a message read, not answered.
void note_header_line(std::string_view line, std::string_view line_as_read,
                      message_state& state) {
  std::string_view value;
  header_keyword keyword = split_header_line(line, value);
  if (keyword == header_keyword::to) note_to(value, as_read_part(line, line_as_read, value), state);
  if (keyword == header_keyword::subject) note_subject(value, state);
}

// Hands each line of the header block that starts with `line` to `take`. On return
// `line` holds the block's empty line; false when the request file ended first.
template <typename Take>
bool read_header_block(text_reader& requests, text_line& line, Take take) {
  bool more = true;
  while (more && !is_empty_line(line.text)) {
    take(line.text, line_as_read(requests, line.text));
    more = read_line(requests, general_line_limit, line);
  }
  return more;
}

// From the end of a message's header block to the first line of the next message:
// true with that line in `line`, false when the request file ends first.
bool next_message(text_reader& requests, text_line& line, bool in_message) {
  return in_message && skip_request_body(requests, line) &&
         read_line(requests, general_line_limit, line);
}

// The message loop: each message is handed its first line, already read, and
// leaves the first line of the next one.
template <typename Handle>
void for_each_message(text_reader& requests, Handle handle) {
  text_line line;
  bool more = read_line(requests, general_line_limit, line);
  while (more) more = handle(line);
}

}  // namespace

bool skip_request_body(text_reader& requests, text_line& line) {
  return skip_lines_until(requests, general_line_limit, line, is_end_of_message);
}

bool process_message(text_reader& requests, text_writer& replies,
                     const reply_tables& tables, text_line& line) {
  message_state state;
  bool in_message = read_header_block(
      requests, line, [&](std::string_view header, std::string_view header_as_read) {
        note_and_answer_header_line(header, header_as_read, state, replies);
      });
  write_char(replies, '\n');
  write_reply_body(replies, tables, state.request_present, state.request_set);

  bool more = next_message(requests, line, in_message);
  write_raw(replies, on_disk<"\t(Server at ">);
  write_line(replies, state.bbs_name);
  write_raw(replies, on_disk<")\n/EX\n">);
  return more;
}

size_t answer_requests(text_reader& requests, text_writer& replies, const reply_tables& tables) {
  size_t answered = 0;
  for_each_message(requests, [&](text_line& line) {
    ++answered;
    return process_message(requests, replies, tables, line);
  });
  return answered;
}

bool read_requests(text_reader& requests, const std::function<void(const message_state&)>& each) {
  bool ended = true;
  for_each_message(requests, [&](text_line& line) {
    message_state state;
    bool in_message = read_header_block(
        requests, line, [&](std::string_view header, std::string_view header_as_read) {
          note_header_line(header, header_as_read, state);
        });
    each(state);
    ended = in_message && skip_request_body(requests, line);
    return ended && read_line(requests, general_line_limit, line);
  });
  return ended;
}
