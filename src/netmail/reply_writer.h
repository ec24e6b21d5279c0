// A reply of molvek as a new netmail to the request's sender: the header from the
// pending list, the kludges a tosser and the sender's reader need, molvek's text.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "netmail/netmail_request.h"
#include "netmail/reply_reader.h"

/// The program's name and version as its PID kludge gives them.
inline constexpr std::string_view gateway_pid = "molvek-netmail " MOLVEK_VERSION;

/// The MSGID value of the reply to `request`: its origin address and serial.
std::string reply_msgid(const netmail_request& request);

/// The reply's kludge lines, each "\x01...\r": INTL always, FMPT and TOPT for points,
/// MSGID, REPLY when the request had a MSGID, PID, CHRS when the request had one.
std::string reply_kludges(const netmail_request& request);

/// The whole stored message answering `request` with `reply`, from the service
/// `name`, dated `now` (local time); attributes Private, Kill/Sent and Local.
std::string reply_message(const netmail_request& request, const molvek_reply& reply,
                          std::string_view name, const std::tm& now);
