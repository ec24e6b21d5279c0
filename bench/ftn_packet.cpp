// FTN packets: little-endian words, the type 2+ header of 58 bytes with its capability
// word twice (once byte-swapped), each message after a type word of 2.
#include "ftn_packet.h"

#include <cstdint>

namespace {

void put_word(std::string& out, uint16_t word) {
  out.push_back(static_cast<char>(word & 0xff));
  out.push_back(static_cast<char>(word >> 8));
}

void put_text(std::string& out, std::string_view text, size_t field) {
  out.append(text.substr(0, field - 1));
  out.push_back('\0');
}

}  // namespace

std::string packed_message(const message_header& header, std::string_view text) {
  std::string out;
  for (uint16_t word : {uint16_t{2}, header.orig_node, header.dest_node, header.orig_net,
                        header.dest_net, header.attribute, header.cost})
    put_word(out, word);
  put_text(out, header.date, date_field_size);
  put_text(out, header.to, name_field_size);
  put_text(out, header.from, name_field_size);
  put_text(out, header.subject, subject_field_size);
  out.append(text);
  out.push_back('\0');
  return out;
}

std::string packet_bytes(const ftn_address& orig, const ftn_address& dest,
                         std::string_view messages) {
  std::string out;
  // Nodes, then the date (25 Dec 2026 12:00:00; the month counts from 0), the baud rate
  // and the packet type.
  for (uint16_t word : {orig.node, dest.node, uint16_t{2026}, uint16_t{11}, uint16_t{25},
                        uint16_t{12}, uint16_t{0}, uint16_t{0}, uint16_t{0}, uint16_t{2},
                        orig.net, dest.net})
    put_word(out, word);
  out.push_back('\xfe');            // product code: none registered
  out.push_back('\0');              // its revision
  out.append(8, '\0');              // no password
  put_word(out, orig.zone);
  put_word(out, dest.zone);
  put_word(out, 0);                 // the auxiliary net
  put_word(out, 0x0100);            // the capability word, byte-swapped
  out.append(2, '\0');              // product code and revision, high bytes
  put_word(out, 0x0001);            // the capability word: type 2+
  put_word(out, orig.zone);
  put_word(out, dest.zone);
  put_word(out, orig.point);
  put_word(out, dest.point);
  out.append(4, '\0');              // product data
  out.append(messages);
  put_word(out, 0);
  return out;
}
