// A reply of molvek as a new netmail to the request's sender: the header from the
// pending list, the kludges a tosser and the sender's reader need, molvek's text.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "netmail/ftn_charset.h"
#include "netmail/netmail_request.h"
#include "netmail/reply_reader.h"

/// The program's name and version as its PID kludge gives them.
inline constexpr std::string_view gateway_pid = "molvek-netmail " MOLVEK_VERSION;

/// The MSGID value of the reply to `request`: its origin address and serial.
std::string reply_msgid(const netmail_request& request);

/// The character sets of a reply: molvek's text's (the BBS's) and the reply's own.
struct reply_charsets {
  ftn_charset text;
  ftn_charset reply;
};

/// The reply's character set: the one the request's CHRS names when it is known and
/// iconv converts to it from `bbs`; else `bbs`, and `problem` says why the request's
/// was not taken (it is left as it is otherwise).
ftn_charset reply_charset(const netmail_request& request, const ftn_charset& bbs,
                          std::string& problem);

/// The reply's kludge lines, each "\x01...\r": INTL always, FMPT and TOPT for points,
/// MSGID, REPLY when the request had a MSGID, PID, and the CHRS of `charset`.
std::string reply_kludges(const netmail_request& request, const ftn_charset& charset);

/// The whole stored message answering `request` with `reply`, from the service
/// `name`, dated `now` (local time); attributes Private and Local, and Kill/Sent when
/// `kill_sent`. molvek's subject and text are converted from `charsets.text` to
/// `charsets.reply`.
std::string reply_message(const netmail_request& request, const molvek_reply& reply,
                          std::string_view name, const reply_charsets& charsets,
                          const std::tm& now, bool kill_sent);
