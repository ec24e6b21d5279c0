// One message of the request file answered: its header block rewritten into the
// reply's header, the reply body, the rest of the request skipped, the closing lines.
#pragma once

#include <functional>
#include <string>

#include "reply/reply_body.h"
#include "base/text_file.h"

/// What one message's header block said.
struct message_state {
  std::string bbs_name;     // after the first "@" of the To: value, at most 78 characters
  std::string request_set;  // up to five upper-cased characters after the marker
  bool request_present = false;
};

/// The longest bbs_name kept.
constexpr size_t bbs_name_limit = 78;

/// Answers the message whose first line is in `line`. Returns true with the first
/// line after the message in `line`, or false when the request file has ended.
bool process_message(text_reader& requests, text_writer& replies,
                     const reply_tables& tables, text_line& line);

/// Answers every message of the request file, from its first line to its end, as a
/// run does; returns how many messages were answered.
size_t answer_requests(text_reader& requests, text_writer& replies, const reply_tables& tables);

/// Reads every message of the request file as a run does, without answering: `each`
/// is given what each message's header block said. False when the last message has
/// no end-of-message line: the file ends inside it.
bool read_requests(text_reader& requests, const std::function<void(const message_state&)>& each);

/// Reads past a request's body up to its end-of-message line, which is left in
/// `line`; false when the request file ended first.
bool skip_request_body(text_reader& requests, text_line& line);
