// Fuzzing the reader of stored netmail messages: a header read back from its own bytes
// is the same header, and the kludges read from a file piece by piece are those read whole.
//
// Input: byte 0 picks how many of the text's bytes come already read with the header
// (as a pass reads them); the rest is the message file.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "netmail/ftn_address.h"
#include "netmail/stored_message.h"

namespace {

bool same_header(const message_header& a, const message_header& b) {
  return a.from == b.from && a.to == b.to && a.subject == b.subject && a.date == b.date &&
         a.times_read == b.times_read && a.dest_node == b.dest_node &&
         a.orig_node == b.orig_node && a.cost == b.cost && a.orig_net == b.orig_net &&
         a.dest_net == b.dest_net && a.dest_zone == b.dest_zone && a.orig_zone == b.orig_zone &&
         a.dest_point == b.dest_point && a.orig_point == b.orig_point &&
         a.reply_to == b.reply_to && a.attribute == b.attribute && a.next_reply == b.next_reply;
}

bool same_kludges(const message_kludges& a, const message_kludges& b) {
  return a.intl_dest == b.intl_dest && a.intl_orig == b.intl_orig && a.fmpt == b.fmpt &&
         a.topt == b.topt && a.msgid == b.msgid && a.pid == b.pid && a.chrs == b.chrs &&
         a.via == b.via;
}

// Every address a kludge gave is written back as one that reads the same.
void check_addresses(const message_kludges& kludges) {
  for (const auto& address : {kludges.intl_dest, kludges.intl_orig})
    if (address && parse_address(format_with_domain(*address)) != address) std::abort();
  for (const auto& address : kludges.via)
    if (address && parse_address(format_with_domain(*address)) != address) std::abort();
}

void check_header(const unsigned char* data, size_t size) {
  message_header header;
  if (!read_header(data, size, header).empty()) return;
  // A date written over its whole field is taken as it stands, but a new header
  // always ends its date with a NUL: only a date that has one comes back the same.
  if (header.date.size() >= date_field_size) return;
  const std::string bytes = header_bytes(header);
  message_header again;
  if (!read_header(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), again)
           .empty() ||
      !same_header(header, again))
    std::abort();
}

void check_kludges(const unsigned char* data, size_t size, size_t already_read) {
  if (size < message_header_size) return;
  const std::string_view text(reinterpret_cast<const char*>(data) + message_header_size,
                              size - message_header_size);
  for (kludge_scope scope : {kludge_scope::leading, kludge_scope::whole}) {
    message_kludges whole;
    const std::string problem = read_kludges(text, scope, whole);
    if (problem.empty()) check_addresses(whole);

    const size_t start = std::min(already_read, text.size());
    int fd = memory_file(data, size);
    message_kludges pieces;
    int error = -1;
    const std::string piece_problem = read_kludges(
        fd, {text.substr(0, start), start == text.size()}, scope, pieces, error);
    ::close(fd);
    if (error != 0 || piece_problem != problem || !same_kludges(whole, pieces)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Up to 255 bytes, and 4096 and beyond, around the reader's piece size.
  const size_t already_read = data[0] < 128 ? data[0] : 4096 + data[0] - 128;
  check_header(data + 1, size - 1);
  check_kludges(data + 1, size - 1, already_read);
  return 0;
}
