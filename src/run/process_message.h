// One message of the request file answered: its header block rewritten into the
// reply's header, the reply body, the rest of the request skipped, the closing lines.
#pragma once

#include <string>

#include "reply/reply_body.h"
#include "text_file.h"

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
                     const reply_tables& tables, std::string& line);

/// Reads one header line into the state and writes its reply header line, if any.
void take_header_line(std::string_view line, message_state& state, text_writer& replies);

/// Reads one header line into the state without answering it.
void note_header_line(std::string_view line, message_state& state);

/// Takes the header block that starts with `line` into `state`, writing each reply
/// header line to `replies` unless it is null. On return `line` holds the block's
/// empty line; false when the request file ended first.
bool read_header_block(text_reader& requests, std::string& line, message_state& state,
                       text_writer* replies);

/// Reads past a request's body up to its end-of-message line, which is left in
/// `line`; false when the request file ended first.
bool skip_request_body(text_reader& requests, std::string& line);

/// Whether a request line ends its message.
bool is_end_of_message(std::string_view line);
