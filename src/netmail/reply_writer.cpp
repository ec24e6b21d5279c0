// Reply messages: addressed from the pending list, never from molvek's echo of it, so
// that the sender gets the reply under the very bytes of the name they sent.
#include "netmail/reply_writer.h"

#include <cstdio>

#include "netmail/netmail_failure.h"
#include "netmail/pass_lines.h"
#include "netmail/stored_message.h"
#include "netmail/text_conversion.h"

// Builds the netmail that answers a request. reply_message swaps the request's two addresses, so
// that its recipient becomes the origin, and joins the lines of reply_kludges to the reply's text;
// reply_kludges in turn takes its MSGID from reply_msgid. The serial is padded to eight digits:
// 0x1a2b gives "00001a2b".
std::string reply_msgid(const netmail_request& request) {
  char serial[16];
  std::snprintf(serial, sizeof serial, "%08x", static_cast<unsigned>(request.serial));
  return format_with_domain(request.recipient) + " " + serial;
}

ftn_charset reply_charset(const netmail_request& request, const ftn_charset& bbs,
                          std::string& problem) {
  if (!request.chrs) return bbs;
  const std::optional<ftn_charset> wanted = find_charset(*request.chrs);
  const std::string in_bbs = ": the reply is in " + chrs_value(bbs);
  if (!wanted) {
    problem = "its CHRS " + shown_name(*request.chrs) + " names a character set not known here" +
              in_bbs;
    return bbs;
  }
  if (!same_charset(*wanted, bbs) && !can_convert(bbs.iconv_name, wanted->iconv_name)) {
    problem = "iconv cannot convert " + chrs_value(bbs) + " to " + chrs_value(*wanted) + in_bbs;
    return bbs;
  }
  return *wanted;
}

std::string reply_kludges(const netmail_request& request, const ftn_charset& charset) {
  std::string kludges =
      "\x01INTL " + format_node(request.sender) + " " + format_node(request.recipient) + "\r";
  if (request.recipient.point != 0)
    kludges
        .append(
            "\x01"
            "FMPT ")
        .append(std::to_string(request.recipient.point))
        .append("\r");
  if (request.sender.point != 0)
    kludges.append("\x01TOPT ").append(std::to_string(request.sender.point)).append("\r");
  kludges += "\x01MSGID: " + reply_msgid(request) + "\r";
  if (request.msgid) kludges += "\x01REPLY: " + *request.msgid + "\r";
  kludges += "\x01PID: " + std::string(gateway_pid) + "\r";
  kludges.append("\x01"
                 "CHRS: ")
      .append(chrs_value(charset))
      .append("\r");
  return kludges;
}

namespace {

// Appends `text` in the reply's character set, at most `limit` bytes of it.
void append_converted(std::string_view text, const reply_charsets& charsets, std::string& out,
                      size_t limit = std::string::npos) {
  if (same_charset(charsets.text, charsets.reply)) {
    out.append(text.substr(0, limit));
    return;
  }
  if (!convert_text(text, charsets.text.iconv_name, charsets.reply.iconv_name, out, limit))
    stop_pass("iconv cannot convert " + chrs_value(charsets.text) + " to " +
              chrs_value(charsets.reply));
}

}  // namespace

std::string reply_message(const netmail_request& request, const molvek_reply& reply,
                          std::string_view name, const reply_charsets& charsets,
                          const std::tm& now, bool kill_sent) {
  message_header header;
  header.from = std::string(name);
  header.to = request.sender_name;
  append_converted(reply.subject, charsets, header.subject, subject_field_size - 1);
  header.date = format_message_date(now);
  header.orig_zone = request.recipient.zone;
  header.orig_net = request.recipient.net;
  header.orig_node = request.recipient.node;
  header.orig_point = request.recipient.point;
  header.dest_zone = request.sender.zone;
  header.dest_net = request.sender.net;
  header.dest_node = request.sender.node;
  header.dest_point = request.sender.point;
  // Kill/Sent (unless the sysop keeps the replies): the tosser deletes the reply once it
  // is sent, so the area does not grow by a reply for every request.
  header.attribute = message_attribute::is_private | message_attribute::local;
  if (kill_sent) header.attribute |= message_attribute::kill_sent;
  // Built in place: a converted text may be three times molvek's, and is held once.
  std::string bytes = header_bytes(header);
  bytes.append(reply_kludges(request, charsets.reply));
  append_converted(reply.text, charsets, bytes);
  bytes.push_back('\0');
  return bytes;
}
