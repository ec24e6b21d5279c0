// The request rules: addresses from the kludges first, the header only where its words
// are plausible, and every sign that the service itself wrote the message.
#include "netmail/netmail_request.h"

#include <algorithm>

#include "base/line_text.h"

namespace {

// Decides whether a stored netmail is meant for the service and turns it into a request.
// take_request first rejects by the signs in the header and kludges; fill_request then works out
// destination, recipient and sender in that order, because the sender may need the recipient's
// zone. message_identity goes through the same fill_request without most of those rejections, so
// one message gives the same identity by either path. Nothing is kept between calls, and a
// rejected message leaves the caller's request untouched.
constexpr uint16_t most_plausible_zone = 4095;

bool is_ours(const ftn_address& address, const service_identity& service) {
  return std::find(service.addresses.begin(), service.addresses.end(), address) !=
         service.addresses.end();
}

// A Via line of ours with another system's after it: the message left through us and
// came back. Our own tosser's Via, last, is no loop.
bool came_back(const message_kludges& kludges, const service_identity& service) {
  // The lines are taken in the order kludges.via holds them, and entries without an address are
  // skipped. Ours then another is a loop; another then ours is not.
  bool passed_us = false;
  for (const std::optional<ftn_address>& via : kludges.via) {
    if (!via) continue;
    if (is_ours(*via, service))
      passed_us = true;
    else if (passed_us)
      return true;
  }
  return false;
}

// The service's address a message was sent to; none when it is not one of them.
std::optional<ftn_address> our_address(const ftn_address& destination, bool zone_known,
                                       const service_identity& service) {
  // Without a known zone, net, node and point alone decide, and the first match in the list wins.
  // The service's own entry is returned rather than the destination, so the caller gets a zone
  // from the list even when the message gave none.
  for (const ftn_address& address : service.addresses) {
    bool zone_matches = !zone_known || address.zone == destination.zone;
    if (zone_matches && address.net == destination.net && address.node == destination.node &&
        address.point == destination.point)
      return address;
  }
  return std::nullopt;
}

// The length before each field keeps the boundaries apart: "ab" and "c" give 2:ab1:c, while "a"
// and "bc" give 1:a2:bc. Identities already stored in a pending list would no longer match if this
// form changed.
void append_field(std::string& identity, std::string_view field) {
  identity += std::to_string(field.size());
  identity += ':';
  identity += field;
}

}  // namespace

bool header_zones_plausible(const message_header& header) {
  auto plausible = [](uint16_t zone) { return zone >= 1 && zone <= most_plausible_zone; };
  // Both words must pass: a destination zone of 2 beside an origin zone of 5000 makes the zone and
  // point words of both addresses implausible.
  return plausible(header.dest_zone) && plausible(header.orig_zone);
}

ftn_address destination_of(const message_header& header, const message_kludges& kludges,
                           uint16_t default_zone, bool& zone_known) {
  const bool plausible = header_zones_plausible(header);
  ftn_address address;
  if (kludges.intl_dest) {
    address = *kludges.intl_dest;
    zone_known = true;
  } else {
    address.zone = plausible ? header.dest_zone : default_zone;
    address.net = header.dest_net;
    address.node = header.dest_node;
    zone_known = plausible;
  }
  // The point is chosen apart from the zone: INTL without TOPT still takes the header's point when
  // the zones are plausible, and 0 otherwise. Any point that came with intl_dest is replaced.
  address.point = kludges.topt ? *kludges.topt : plausible ? header.dest_point : 0;
  return address;
}

ftn_address sender_of(const message_header& header, const message_kludges& kludges,
                      uint16_t destination_zone) {
  const bool plausible = header_zones_plausible(header);
  ftn_address address;
  if (kludges.intl_orig) {
    address = *kludges.intl_orig;
  } else {
    // With implausible zones the sender is placed in the destination's zone: net 5020, node 7
    // writing to zone 2 becomes 2:5020/7.
    address.zone = plausible ? header.orig_zone : destination_zone;
    address.net = header.orig_net;
    address.node = header.orig_node;
  }
  address.point = kludges.fmpt ? *kludges.fmpt : plausible ? header.orig_point : 0;
  return address;
}

std::string request_identity(const message_header& header, const ftn_address& sender,
                             const std::optional<std::string>& msgid) {
  std::string identity;
  for (std::string_view field : {std::string_view(header.from), std::string_view(header.to),
                                 std::string_view(header.subject), std::string_view(header.date)})
    append_field(identity, field);
  append_field(identity, format_address(sender));
  append_field(identity, msgid ? *msgid : std::string("-"));
  return identity;
}

namespace {

// The addresses, names and identity of a message sent to one of the service's
// addresses; false when it was sent elsewhere.
bool fill_request(const message_header& header, const message_kludges& kludges,
                  const service_identity& service, netmail_request& request) {
  bool zone_known = false;
  // The 1 only avoids reading the first entry of an empty list; with no addresses our_address
  // finds nothing and the message is refused.
  const uint16_t default_zone = service.addresses.empty() ? 1 : service.addresses[0].zone;
  const ftn_address destination = destination_of(header, kludges, default_zone, zone_known);
  std::optional<ftn_address> recipient = our_address(destination, zone_known, service);
  // Leaving before the first assignment keeps `request` as it was. Its file and serial are not set
  // below either and stay as the caller had them.
  if (!recipient) return false;
  request.recipient = *recipient;
  request.sender = sender_of(header, kludges, recipient->zone);
  request.sender_name = header.from;
  request.subject = header.subject;
  request.msgid = kludges.msgid;
  request.chrs = kludges.chrs;
  request.identity = request_identity(header, request.sender, kludges.msgid);
  return true;
}

}  // namespace

std::optional<std::string> message_identity(const message_header& header,
                                            const message_kludges& kludges,
                                            const service_identity& service) {
  netmail_request request;
  if (!same_name_but_case(header.to, service.name) ||
      !fill_request(header, kludges, service, request))
    return std::nullopt;
  return request.identity;
}

bool answers_the_service(const message_kludges& kludges, const service_identity& service) {
  if (!kludges.reply) return false;
  const std::string_view value = *kludges.reply;
  // The value up to its first space is read as the address, or the whole value when it has none:
  // "2:5020/7 0000012c" gives 2:5020/7. A value that does not parse counts as no answer to the
  // service.
  std::optional<ftn_address> origin = parse_address(value.substr(0, value.find(' ')));
  return origin && is_ours(*origin, service);
}

bool take_request(const message_header& header, const message_kludges& kludges,
                  const service_identity& service, netmail_request& request) {
  if (!same_name_but_case(header.to, service.name)) return false;
  if (header.attribute & message_attribute::received) return false;
  if (same_name_but_case(header.from, service.name)) return false;
  // Only the start is compared, so whatever follows the name in the PID makes no difference.
  if (kludges.pid && kludges.pid->starts_with("molvek-netmail")) return false;
  if (came_back(kludges, service)) return false;
  return fill_request(header, kludges, service, request);
}
