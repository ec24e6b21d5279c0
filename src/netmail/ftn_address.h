// FTN addresses, zone:net/node.point@domain: parsed with every number in range,
// formatted the way kludges and MSGIDs write them, compared without the domain.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// One FTN address. The domain, when given, names the network; equality ignores it.
struct ftn_address {
  uint16_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
  uint16_t point = 0;
  std::string domain{};

  /// Zone, net, node and point equal; the domain is not compared.
  bool operator==(const ftn_address& other) const {
    return zone == other.zone && net == other.net && node == other.node && point == other.point;
  }
};

/// The address `text` writes, "zone:net/node", then ".point" and "@domain" if
/// present: zone 1 to 65535, the others 0 to 65535, digits only. Nothing when the
/// text is not such an address or a number is out of range.
std::optional<ftn_address> parse_address(std::string_view text);

/// A number 0 to 65535 written in decimal digits only, as FMPT and TOPT give a point.
std::optional<uint16_t> parse_address_number(std::string_view text);

/// "zone:net/node", with ".point" when the point is not 0; no domain.
std::string format_address(const ftn_address& address);

/// "zone:net/node" alone, as INTL writes it.
std::string format_node(const ftn_address& address);

/// format_address with "@domain" when there is one, as an MSGID's origin.
std::string format_with_domain(const ftn_address& address);
