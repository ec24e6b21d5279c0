// The replies: the same reader and end-of-message rule as molvek's, so that a reply ends
// here exactly where molvek, and a BBS reading its replies, takes it to end.
#include "netmail/reply_reader.h"

#include <cerrno>

#include "base/line_text.h"
#include "base/run_failure.h"
#include "netmail/durable_file.h"
#include "netmail/netmail_failure.h"

namespace {

// The value after `keyword` of a header line, as read and without its line end.
bool header_value(std::string_view line, std::string_view as_read, std::string_view keyword,
                  std::string& value) {
  if (!line.starts_with(keyword)) return false;
  value.assign(without_line_end(as_read.substr(keyword.size())));
  return true;
}

}  // namespace

void open_replies(const std::string& name, text_reader& reader) {
  reader.name = "molvek.in";
  try {
    if (!open_text_read(name, reader)) stop_pass("cannot open " + shown_path(name), errno);
  } catch (const run_failure&) {
    stop_pass(name + " is not a regular file");
  }
}

bool next_reply(text_reader& reader, molvek_reply& reply) {
  reply = {};
  std::string line;
  bool in_header = true, started = false;
  try {
    while (read_line(reader, general_line_limit, line)) {
      started = true;
      if (is_end_of_message(line)) return true;
      const std::string_view as_read = line_as_read(reader, line);
      if (in_header) {
        if (is_empty_line(line))
          in_header = false;
        else if (!header_value(line, as_read, "To: ", reply.to))
          header_value(line, as_read, "Subject: ", reply.subject);
        continue;
      }
      // A line longer than the limit comes in pieces; only its last has the line end.
      reply.text.append(without_line_end(as_read));
      if (!line.empty() && line.back() == '\n') reply.text.push_back('\r');
    }
  } catch (const run_failure& failure) {
    stop_pass("cannot read molvek.in", failure.error);
  }
  if (started) stop_pass("molvek.in ends inside a reply");
  return false;
}
