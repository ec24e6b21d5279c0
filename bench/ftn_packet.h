// An FTN packet (type 2+) of netmails, as a mailer delivers it to a tosser: the
// benchmark's way of giving crashmail the same netmails that its area then holds.
#pragma once

#include <string>
#include <string_view>

#include "netmail/stored_message.h"

/// The packed form of one message: its header's addresses, attribute, date and names
/// as `header` has them, then `text` and its NUL.
std::string packed_message(const message_header& header, std::string_view text);

/// A whole packet from `orig` to `dest` (zone:net/node, no point) of the packed messages
/// `messages`, joined, with the packet's end after them.
std::string packet_bytes(const ftn_address& orig, const ftn_address& dest,
                         std::string_view messages);
