// Limits against abuse: the replies per sender address in 24 hours and the reply bytes
// per pass, counted in a durable file of the exchange directory that survives kills.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netmail/netmail_area.h"
#include "netmail/netmail_request.h"
#include "netmail/reply_check.h"

/// The counts file's name in the exchange directory.
inline constexpr const char* reply_counts_name = "molvek-netmail.counts";

/// How long a reply counts against its sender's address.
inline constexpr std::time_t reply_window = 24 * 60 * 60;

/// The limits the command line sets.
struct reply_limits {
  uint64_t max_replies = 10;  // --max-replies: per sender address in reply_window
  uint64_t max_bytes = 0;     // --max-bytes: reply bytes per pass; 0 for no limit
};

/// One reply counted: when it was decided, to which address, and its MSGID serial, by
/// which a resumed delivery knows it was counted already.
struct counted_reply {
  std::time_t time = 0;
  std::string address{};  // as format_address writes it
  uint32_t serial = 0;
};

/// The file's bytes: a first line naming the format, a line per reply, an end line.
std::string format_reply_counts(const std::vector<counted_reply>& counts);

/// The replies of a file's bytes; nothing when they are not a whole list.
std::optional<std::vector<counted_reply>> parse_reply_counts(std::string_view bytes);

/// The counts in the working directory, none when there is no file. Throws
/// netmail_failure when the file is there but unreadable or damaged.
std::vector<counted_reply> read_reply_counts();

/// A number for --max-replies or --max-bytes: decimal digits, 1 to 10^15; else nothing.
std::optional<uint64_t> parse_limit(std::string_view text);

/// The limits' account within one pass: the counts as read, and the bytes let out so far.
struct reply_account {
  reply_limits limits{};
  std::optional<std::vector<counted_reply>> counts{};  // read at the first decision
  uint64_t bytes = 0;
};

/// Decides which replies may go: `sizes[i]` is the size of reply i, 0 where none is
/// due. A reply already counted (by its address and serial) goes; another goes when its
/// address had fewer than max_replies in the 24 hours before `now` and it fits the bytes
/// left in this pass. Returns for each request the limit it met, empty when it goes.
/// Counts the replies let go, and drops the counts older than the window.
std::vector<std::string> decide_replies(reply_account& account,
                                        const std::vector<netmail_request>& requests,
                                        const std::vector<uint64_t>& sizes, std::time_t now);

/// Holds back the replies written under `temporaries` that meet a limit: each such
/// temporary is removed and its name and `written` cleared, while its request is marked
/// as any other. The counts are durable before this returns, and so before any link.
/// Returns for each request the limit it met, empty when its reply goes.
std::vector<std::string> hold_back_over_limits(reply_account& account, const netmail_area& area,
                                               const std::vector<netmail_request>& requests,
                                               std::vector<std::string>& temporaries,
                                               std::vector<std::optional<written_reply>>& written,
                                               std::time_t now);

/// Writes the counts durably (see write_durably). Throws netmail_failure.
void write_reply_counts(const std::vector<counted_reply>& counts);

/// The line for a request over a limit: 'AREA/FILE: not answered, marked Received:
/// "NAME" at ADDRESS met LIMIT'.
std::string limited_line(std::string_view area, std::string_view file,
                         const netmail_request& request, std::string_view limit);
