// Which netmail is a request to the service, the addresses it came from and went to,
// and the identity by which it is found again after a tosser renumbered it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netmail/ftn_address.h"
#include "netmail/stored_message.h"

/// Who the service is on the network.
struct service_identity {
  std::string name;  // the netmail name, compared ignoring ASCII case
  std::vector<ftn_address> addresses;
};

/// A request handed over to molvek, as the pending list keeps it.
struct netmail_request {
  std::string file{};         // its entry in the area, e.g. "12.msg"
  std::string identity{};     // request_identity of it
  std::string sender_name{};  // the bytes of its fromUserName
  ftn_address sender{};       // where the reply goes
  ftn_address recipient{};    // the service's address it was sent to: the reply's origin
  std::string subject{};
  std::optional<std::string> msgid{};
  std::optional<std::string> chrs{};
  uint32_t serial = 0;  // the serial of the reply's own MSGID
};

/// Whether the header's zone and point words may be taken as such: both zones 1 to
/// 4095. Programs that keep two dates there leave at least one word above that.
bool header_zones_plausible(const message_header& header);

/// The address the message was sent to: INTL's, or the header's net and node with its
/// zone when plausible (else the zone of `default_zone`); the point from TOPT, or the
/// header's when plausible. `zone_known` says whether the zone came from the message.
ftn_address destination_of(const message_header& header, const message_kludges& kludges,
                           uint16_t default_zone, bool& zone_known);

/// The sender's address likewise: INTL's, FMPT's point; without INTL and a plausible
/// zone, the zone of the destination.
ftn_address sender_of(const message_header& header, const message_kludges& kludges,
                      uint16_t destination_zone);

/// The identity of a message that no renumbering changes: its names, subject and
/// date as stored, its sender's address and its MSGID.
std::string request_identity(const message_header& header, const ftn_address& sender,
                             const std::optional<std::string>& msgid);

/// The identity of a message to the service by name and to one of its addresses,
/// Received or not; nothing for any other message.
std::optional<std::string> message_identity(const message_header& header,
                                            const message_kludges& kludges,
                                            const service_identity& service);

/// Whether the message answers one the service sent: its REPLY names one of the
/// service's addresses as the MSGID's origin. Such a netmail (a robot's answer to a
/// reply) is never a request, or two robots would answer each other for ever.
bool answers_the_service(const message_kludges& kludges, const service_identity& service);

/// Whether a message addressed to the service by name is a request to answer: sent to
/// one of its addresses, not marked Received, not from the service (by name), not
/// written by a gateway (PID), and not back after passing one of its addresses (a Via
/// line of ours followed by another system's). Fills `request` when it is.
bool take_request(const message_header& header, const message_kludges& kludges,
                  const service_identity& service, netmail_request& request);
