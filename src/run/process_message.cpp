// Message exchange: a reply's header answers the request's To:, From: and Subject:
// lines in their order, so the BBS can route it back to the sender.
#include "process_message.h"

#include "text_util.h"

namespace {

void take_to(std::string_view value, message_state& state, text_writer& replies) {
  size_t at = value.find('@');
  if (at != std::string_view::npos) {
    std::string_view name = value.substr(at + 1);
    if (!name.empty()) name.remove_suffix(1);
    state.bbs_name.assign(name.substr(0, bbs_name_limit));
  }
  write_text(replies, "From: ");
  write_text(replies, value);
}

void take_subject(std::string_view value, message_state& state, text_writer& replies) {
  write_text(replies, "Subject: Directory from ");
  write_text(replies, state.bbs_name);
  write_text(replies, ".\n");
  size_t marker = value.find('-');
  if (marker == std::string_view::npos) marker = value.find('/');
  state.request_present = marker != std::string_view::npos;
  if (state.request_present) {
    state.request_set.assign(value.substr(marker + 1, 5));
    upper_case(state.request_set);
  }
}

}  // namespace

bool is_end_of_message(std::string_view line) {
  return contains(line, "/EX") || contains(line, "/ex");
}

void take_header_line(std::string_view line, message_state& state, text_writer& replies) {
  size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return;
  std::string_view keyword = line.substr(0, blank);
  std::string_view value = line.substr(blank + 1);
  if (keyword == "To:") {
    take_to(value, state, replies);
  } else if (keyword == "From:") {
    write_text(replies, "To: ");
    write_text(replies, value);
  } else if (keyword == "Subject:") {
    take_subject(value, state, replies);
  }
}

bool process_message(text_reader& requests, text_writer& replies,
                     const reply_tables& tables, std::string& line) {
  message_state state;
  bool more = true;
  while (more && !is_empty_line(line)) {
    take_header_line(line, state, replies);
    more = read_line(requests, general_line_limit, line);
  }
  write_char(replies, '\n');
  write_reply_body(replies, tables, state.request_present, state.request_set);

  bool at_end_line = false;
  while (more && !at_end_line) {
    more = read_line(requests, general_line_limit, line);
    at_end_line = more && is_end_of_message(line);
  }
  write_text(replies, "\t(Server at ");
  write_text(replies, state.bbs_name);
  write_text(replies, ")\n/EX\n");
  return at_end_line && read_line(requests, general_line_limit, line);
}
