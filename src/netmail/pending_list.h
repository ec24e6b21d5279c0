// The pending list: the requests handed over to molvek, in the order of its replies,
// kept durably in the exchange directory until every reply is delivered.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netmail/netmail_request.h"

/// The pending list's name in the exchange directory.
inline constexpr const char* pending_list_name = "molvek-netmail.pending";

/// The list's bytes: a first line naming the format, one line per request, an end line.
std::string format_pending_list(const std::vector<netmail_request>& requests);

/// The requests of a list's bytes; nothing when the bytes are not a whole list.
std::optional<std::vector<netmail_request>> parse_pending_list(std::string_view bytes);

/// Writes the list durably (see write_durably), a piece at a time: the same bytes as
/// format_pending_list's. Throws netmail_failure.
void write_pending_list(const std::vector<netmail_request>& requests);

/// The list in the working directory; nothing when there is none. Throws
/// netmail_failure when it is there but unreadable or not a whole list.
std::optional<std::vector<netmail_request>> read_pending_list();
