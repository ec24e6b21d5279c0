// The counts: one line per reply let go within the last 24 hours, by address and serial,
// so that a delivery resumed after a kill counts no reply twice.
#include "netmail/reply_limits.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <set>

#include "netmail/durable_file.h"
#include "netmail/ftn_address.h"
#include "netmail/line_list.h"
#include "netmail/netmail_failure.h"
#include "netmail/pass_lines.h"

namespace {

// Holds replies to a number per address within a time window and to a total of bytes.
// hold_back_over_limits gathers the sizes of the replies written, has decide_replies judge them in
// request order, removes the files of those refused and then stores the counts. The counts are
// loaded at the first decision and stay in the caller's reply_account beside the running byte
// total, so later calls with the same account build on earlier ones.
constexpr std::string_view first_line = "molvek-netmail reply counts 1\n";
constexpr std::string_view end_line = "end\n";
constexpr uint64_t limit_ceiling = 1000000000000000ULL;

// The digit limit also prevents overflow: the callers here pass 19 and 16, and nineteen nines
// still fit in 64 bits. Signs, spaces and empty text are refused.
std::optional<uint64_t> decimal(std::string_view text, size_t most_digits) {
  if (text.empty() || text.size() > most_digits) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

std::optional<counted_reply> parse_line(std::string_view line) {
  const size_t first = line.find(' ');
  // With no first space npos is carried over, since npos + 1 would wrap to 0 and search from the
  // start again.
  const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::optional<uint64_t> time = decimal(line.substr(0, first), 19);
  std::string_view address = line.substr(first + 1, second - first - 1);
  std::string_view serial = line.substr(second + 1);
  // The address is parsed only to check it and is kept as text, the form decide_replies compares.
  // "100 2:5020/7 0000012c" gives time 100 and serial 300; a third space would fall into the
  // serial and be refused there.
  if (!time || !parse_address(address) || serial.size() != 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : serial) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return counted_reply{static_cast<std::time_t>(*time), std::string(address), value};
}

}  // namespace

std::string format_reply_counts(const std::vector<counted_reply>& counts) {
  std::string bytes(first_line);
  char serial[16];
  for (const counted_reply& reply : counts) {
    // Leading zeros fill the serial to eight digits, because parse_line accepts no other length.
    std::snprintf(serial, sizeof serial, "%08x", static_cast<unsigned>(reply.serial));
    bytes.append(std::to_string(static_cast<long long>(reply.time)))
        .append(" ")
        .append(reply.address)
        .append(" ")
        .append(serial)
        .append("\n");
  }
  return bytes.append(end_line);
}

std::optional<std::vector<counted_reply>> parse_reply_counts(std::string_view bytes) {
  return parse_line_list(bytes, first_line, end_line, parse_line);
}

std::vector<counted_reply> read_reply_counts() {
  std::optional<std::string> bytes = read_small_file(reply_counts_name);
  if (!bytes) return {};
  std::optional<std::vector<counted_reply>> counts = parse_reply_counts(*bytes);
  // Taken as none, a damaged file would let a flood through: the sysop decides.
  if (!counts)
    stop_pass(std::string(reply_counts_name) +
              " is not a list of reply counts; remove it to count afresh");
  return *counts;
}

std::optional<uint64_t> parse_limit(std::string_view text) {
  std::optional<uint64_t> value = decimal(text, 16);
  // Sixteen digits are just enough to write the ceiling. A 0 is refused here, while decide_replies
  // takes a max_bytes of 0 as no limit.
  if (!value || *value == 0 || *value > limit_ceiling) return std::nullopt;
  return value;
}

std::vector<std::string> decide_replies(reply_account& account,
                                        const std::vector<netmail_request>& requests,
                                        const std::vector<uint64_t>& sizes, std::time_t now) {
  if (!account.counts) account.counts = read_reply_counts();
  std::vector<counted_reply>& counts = *account.counts;
  // A reply leaves the counts at the moment a full window has passed. Times more than a window
  // ahead are dropped too, or a clock once set far forward would keep them counting against their
  // address until then.
  std::erase_if(counts, [&](const counted_reply& reply) {
    return reply.time + reply_window <= now || reply.time > now + reply_window;
  });
  std::map<std::string, uint64_t> recent;
  for (const counted_reply& reply : counts) ++recent[reply.address];
  std::set<std::pair<std::string, uint32_t>> already;
  for (const counted_reply& reply : counts) already.emplace(reply.address, reply.serial);
  std::vector<std::string> met(requests.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    // Size 0 marks a request with no reply written; its text stays empty, as it does for a reply
    // that may go.
    if (sizes[i] == 0) continue;
    const std::string address = format_address(requests[i].sender);
    // A reply already in the counts was let through before, so it skips both limits and is not
    // counted again, though its bytes still add to this account.
    const bool counted = already.count({address, requests[i].serial}) != 0;
    // `recent` grows within the loop: with a limit of 2 and one reply on record, the address's
    // next new reply goes and the one after it is held back.
    if (!counted && recent[address] >= account.limits.max_replies) {
      met[i] = "--max-replies " + std::to_string(account.limits.max_replies) +
               " (replies to one address in 24 hours)";
    } else if (!counted && account.limits.max_bytes != 0 &&
               sizes[i] > account.limits.max_bytes - std::min(account.bytes, account.limits.max_bytes)) {
      // The size is compared with the room left rather than added to a sum that could overflow,
      // and the minimum makes that room 0 instead of wrapping once the total is past the limit.
      // With 1000 allowed and 900 used, 100 bytes fit and 101 do not.
      met[i] = "--max-bytes " + std::to_string(account.limits.max_bytes) + " (reply bytes in one pass)";
    } else {
      if (!counted) {
        counts.push_back({now, address, requests[i].serial});
        ++recent[address];
      }
      // A reply held back adds nothing, so a smaller one later in the list may still fit.
      account.bytes += sizes[i];
    }
  }
  return met;
}

std::vector<std::string> hold_back_over_limits(reply_account& account, const netmail_area& area,
                                               const std::vector<netmail_request>& requests,
                                               std::vector<std::string>& temporaries,
                                               std::vector<std::optional<written_reply>>& written,
                                               std::time_t now) {
  std::vector<uint64_t> sizes(requests.size());
  bool any = false;
  for (size_t i = 0; i < requests.size(); ++i)
    if (written[i]) {
      sizes[i] = written[i]->size;
      any = true;
    }
  // With no reply written, the counts file is neither read nor rewritten.
  if (!any) return std::vector<std::string>(requests.size());
  std::vector<std::string> met = decide_replies(account, requests, sizes, now);
  for (size_t i = 0; i < requests.size(); ++i) {
    if (met[i].empty()) continue;
    // A temporary that is already gone is as good as removed; any other error stops the pass
    // before the counts are stored.
    if (::unlinkat(area.directory.fd, temporaries[i].c_str(), 0) != 0 && errno != ENOENT)
      stop_pass("cannot remove " + area.path + "/" + temporaries[i], errno);
    // Name and record are cleared together, leaving the slot like that of a request without a
    // reply.
    temporaries[i].clear();
    written[i].reset();
  }
  // decide_replies has filled account.counts, so it can be dereferenced. Storing it before
  // returning puts replies on record before the caller can act on the result, and a repeated
  // attempt finds their serials there.
  write_reply_counts(*account.counts);
  return met;
}

void write_reply_counts(const std::vector<counted_reply>& counts) {
  write_durably(reply_counts_name, format_reply_counts(counts));
}

// Says for a real pass what would_hold_back_line says for a dry run; `limit` has the form of the
// texts from decide_replies.
std::string limited_line(std::string_view area, std::string_view file,
                         const netmail_request& request, std::string_view limit) {
  return message_line(area, file) + "not answered, marked Received: " +
         shown_name(request.sender_name) + " at " + format_address(request.sender) + " met " +
         std::string(limit);
}
