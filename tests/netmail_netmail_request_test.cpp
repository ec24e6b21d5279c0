// The request rules: which netmail is answered, and from and to which addresses,
// with the kludges first and the header's zone words only when plausible.
#include <gtest/gtest.h>

#include "netmail/netmail_request.h"

namespace {

// The second address has a net of its own, so a header without zones can be matched by net and
// node; the third differs from the first only in its point.
const service_identity service{"MOLVEK",
                               {{2, 250, 1, 0, ""}, {3, 633, 1, 0, ""}, {2, 250, 1, 9, ""}}};

struct rule_case {
  const char* what;
  message_header header;
  message_kludges kludges;
  bool request;
  const char* sender = "";     // the sender's address, for a request
  const char* recipient = "";  // which of ours it was sent to
};

// Zones and points keep their defaults: the cases with INTL take their zones from there, and the
// one with zone words 0 relies on the default.
message_header header_to(const char* to, uint16_t dest_net = 250, uint16_t dest_node = 1) {
  message_header header;
  header.from = "Jo";
  header.to = to;
  header.subject = "-a";
  header.orig_net = 250;
  header.orig_node = 2;
  header.dest_net = dest_net;
  header.dest_node = dest_node;
  return header;
}

// Destination comes before origin in both pairs: 2, 2, 0, 3 puts both sides in zone 2 and gives
// the sender point 3, hence 2:250/2.3.
message_header with_zones(message_header header, uint16_t dest_zone, uint16_t orig_zone,
                          uint16_t dest_point = 0, uint16_t orig_point = 0) {
  header.dest_zone = dest_zone;
  header.orig_zone = orig_zone;
  header.dest_point = dest_point;
  header.orig_point = orig_point;
  return header;
}

// The order is that of the INTL kludge itself, destination first. Points are added separately by
// with().
message_kludges intl(const char* dest, const char* orig) {
  message_kludges k;
  k.intl_dest = parse_address(dest);
  k.intl_orig = parse_address(orig);
  return k;
}

// fmpt is the sender's point and topt the recipient's: 5 turns 2:250/2 into 2:250/2.5, and 9 turns
// 2:250/1 into 2:250/1.9. Empty braces in a case mean no such kludge.
message_kludges with(message_kludges k, std::optional<uint16_t> fmpt,
                     std::optional<uint16_t> topt) {
  k.fmpt = fmpt;
  k.topt = topt;
  return k;
}

// Addresses go in the order travelled, the latest last. One of ours followed by another system is
// a loop, so 3:633/1, 3:633/2, 2:250/1 is refused although it ends at ours.
message_kludges via(message_kludges k, std::vector<const char*> addresses) {
  for (const char* a : addresses) k.via.push_back(parse_address(a));
  return k;
}

message_header from(message_header header, const char* name, uint16_t attribute = 0) {
  header.from = name;
  header.attribute = attribute;
  return header;
}

TEST(netmail_request, which_netmail_is_a_request_and_its_addresses) {
  message_kludges pid;
  pid.pid = "molvek-netmail 1.0.0";
  // INTL overrides the header: net/node 250/1 with INTL to 2:250/7 is refused. Without INTL, zone
  // words 23961 and 45000 are not plausible, so the zone comes from our address with that net and
  // node, 2 for 250/1, and the origin point 77 is dropped. In the same way 633/1 with zone words 0
  // gives zone 3, which the sender takes too: 3:250/2.
  const rule_case cases[] = {
      {"INTL, node to node", header_to("MOLVEK"), intl("2:250/1", "2:250/2"), true, "2:250/2",
       "2:250/1"},
      {"the name in lower case", header_to("molvek"), intl("2:250/1", "2:250/2"), true, "2:250/2",
       "2:250/1"},
      {"a point sender", header_to("MOLVEK"), with(intl("2:250/1", "2:250/2"), 5, {}), true,
       "2:250/2.5", "2:250/1"},
      {"another zone, to the second address", header_to("MOLVEK", 633), intl("3:633/1", "3:633/2"),
       true, "3:633/2", "3:633/1"},
      {"across zones", header_to("MOLVEK"), intl("2:250/1", "3:633/2"), true, "3:633/2", "2:250/1"},
      {"to our point address by TOPT", header_to("MOLVEK"), with(intl("2:250/1", "2:250/2"), {}, 9),
       true, "2:250/2", "2:250/1.9"},
      {"to a point of ours we do not have", header_to("MOLVEK"),
       with(intl("2:250/1", "2:250/2"), {}, 4), false},
      {"INTL to another node", header_to("MOLVEK"), intl("2:250/7", "2:250/2"), false},
      {"INTL to our net/node in a zone not ours", header_to("MOLVEK"), intl("4:250/1", "2:250/2"),
       false},
      {"no INTL, plausible header zones",
       with_zones(header_to("MOLVEK"), 2, 2, 0, 3),
       {},
       true,
       "2:250/2.3",
       "2:250/1"},
      {"no INTL, plausible zone not ours", with_zones(header_to("MOLVEK"), 4, 4), {}, false},
      {"no INTL, dates in the zone words: any zone of ours, the points not taken",
       with_zones(header_to("MOLVEK"), 23961, 45000, 0, 77),
       {},
       true,
       "2:250/2",
       "2:250/1"},
      {"no INTL, zone words 0", header_to("MOLVEK", 633), {}, true, "3:250/2", "3:633/1"},
      {"someone else", header_to("SYSOP"), intl("2:250/1", "2:250/2"), false},
      {"a name that only starts like ours", header_to("MOLVEKX"), intl("2:250/1", "2:250/2"),
       false},
      {"already Received", from(header_to("MOLVEK"), "Jo", message_attribute::received),
       intl("2:250/1", "2:250/2"), false},
      {"from the service itself", from(header_to("MOLVEK"), "Molvek"), intl("2:250/1", "2:250/2"),
       false},
      {"written by a gateway", header_to("MOLVEK"),
       [&] {
         // The rest is as in an accepted case, so the PID alone causes the refusal.
         message_kludges k = intl("2:250/1", "2:250/2");
         k.pid = pid.pid;
         return k;
       }(),
       false},
      {"our tosser's Via last", header_to("MOLVEK"),
       via(intl("2:250/1", "2:250/2"), {"2:250/2", "2:250/1"}), true, "2:250/2", "2:250/1"},
      {"a loop: through us, then another system", header_to("MOLVEK"),
       via(intl("2:250/1", "2:250/2"), {"2:250/1", "2:250/2"}), false},
      {"a loop through our other address", header_to("MOLVEK"),
       via(intl("2:250/1", "2:250/2"), {"3:633/1@net", "3:633/2", "2:250/1"}), false},
  };
  for (const rule_case& c : cases) {
    SCOPED_TRACE(c.what);
    netmail_request request;
    // A wrong verdict ends the whole test, as the checks below need a filled request.
    ASSERT_EQ(take_request(c.header, c.kludges, service, request), c.request);
    if (!c.request) continue;
    EXPECT_EQ(format_address(request.sender), c.sender);
    EXPECT_EQ(format_address(request.recipient), c.recipient);
    EXPECT_EQ(request.sender_name, c.header.from);
  }
}

// The loop rule: a netmail whose REPLY names one of our addresses answers our reply.
TEST(netmail_request, a_reply_to_the_services_own_netmail_answers_it) {
  struct loop_case {
    const char* reply;  // the REPLY value; null for none
    bool ours;
  };
  // The address before the space decides. Its domain is ignored but its point counts, so 2:250/1.9
  // is ours and 2:250/1.4 is not.
  const loop_case cases[] = {
      {nullptr, false},
      {"2:250/1 0000abcd", true},
      {"3:633/1 0000abcd", true},
      {"2:250/1.9 0000abcd", true},
      {"2:250/1@fidonet 0000abcd", true},
      {"2:250/2 0000abcd", false},
      {"2:250/1.4 0000abcd", false},
      {"<abc@example.org> 0000abcd", false},
  };
  for (const loop_case& c : cases) {
    SCOPED_TRACE(c.reply ? c.reply : "no REPLY");
    message_kludges k = intl("2:250/1", "2:250/2");
    // A null pointer must not be assigned as a string, so without a REPLY the field keeps its
    // initial state.
    if (c.reply) k.reply = c.reply;
    EXPECT_EQ(answers_the_service(k, service), c.ours);
  }
}

TEST(netmail_request, the_identity_survives_a_renumbering_and_a_mark) {
  message_header header = header_to("MOLVEK");
  message_kludges k = intl("2:250/1", "2:250/2");
  k.msgid = "2:250/2 00000001";
  const std::optional<std::string> before = message_identity(header, k, service);
  ASSERT_TRUE(before);
  // What a tosser's maintenance or the mark changes is not part of it.
  header.attribute = message_attribute::received;
  header.reply_to = 17;
  header.next_reply = 3;
  header.times_read = 2;
  // take_request refuses a netmail marked Received, yet its identity is still given, so it can be
  // recognised after the mark.
  EXPECT_EQ(message_identity(header, k, service), before);
  // Each part of it tells two messages apart.
  message_header other = header;
  other.date = "26 Dec 26  00:00:00";
  EXPECT_NE(message_identity(other, k, service), before);
  // Copying header again undoes the date change, so the subject alone differs here.
  other = header;
  other.subject = "-b";
  EXPECT_NE(message_identity(other, k, service), before);
  message_kludges other_msgid = k;
  other_msgid.msgid = "2:250/2 00000002";
  EXPECT_NE(message_identity(header, other_msgid, service), before);
  EXPECT_NE(message_identity(header, intl("2:250/1", "2:250/3"), service), before);
  // A netmail to another name gets no identity at all, even with good kludges.
  EXPECT_FALSE(message_identity(header_to("SYSOP"), k, service));
}

}  // namespace
