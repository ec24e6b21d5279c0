// Reply messages: addressed from the pending list, never from molvek's echo of it, so
// that the sender gets the reply under the very bytes of the name they sent.
#include "netmail/reply_writer.h"

#include <cstdio>

#include "netmail/stored_message.h"

std::string reply_msgid(const netmail_request& request) {
  char serial[16];
  std::snprintf(serial, sizeof serial, "%08x", static_cast<unsigned>(request.serial));
  return format_with_domain(request.recipient) + " " + serial;
}

std::string reply_kludges(const netmail_request& request) {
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
  if (request.chrs)
    kludges +=
        "\x01"
        "CHRS: " +
        *request.chrs + "\r";
  return kludges;
}

std::string reply_message(const netmail_request& request, const molvek_reply& reply,
                          std::string_view name, const std::tm& now) {
  message_header header;
  header.from = std::string(name);
  header.to = request.sender_name;
  header.subject = reply.subject;
  header.date = format_message_date(now);
  header.orig_zone = request.recipient.zone;
  header.orig_net = request.recipient.net;
  header.orig_node = request.recipient.node;
  header.orig_point = request.recipient.point;
  header.dest_zone = request.sender.zone;
  header.dest_net = request.sender.net;
  header.dest_node = request.sender.node;
  header.dest_point = request.sender.point;
  // Kill/Sent: the tosser deletes the reply once it is sent, so the area does not grow
  // by a reply for every request.
  header.attribute =
      message_attribute::is_private | message_attribute::kill_sent | message_attribute::local;
  return message_bytes(header, reply_kludges(request) + reply.text);
}
