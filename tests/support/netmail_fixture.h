// The netmail tests' fixture: stored messages built field by field, an exchange
// directory beside a netmail area, and molvek-netmail run over them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "netmail/stored_message.h"
#include "support/child_process.h"
#include "support/test_support.h"

/// A netmail as a test writes it: header fields, kludges and body.
struct test_netmail {
  std::string from = "Jo Sender";
  std::string to = "MOLVEK";
  std::string subject = "-a";
  std::string date = "25 Dec 26  12:23:43";
  uint16_t attribute = message_attribute::is_private | message_attribute::sent;
  std::string orig = "2:250/2";            // the sender, with its point if any
  std::string dest = "2:250/1";            // the addressee
  std::string msgid = "2:250/2 1a2b3c4d";  // empty: no MSGID line
  std::string chrs = "CP437 2";            // empty: no CHRS line
  std::string body = "please\r";
  std::vector<std::string> extra_kludges{};  // lines after SOH, before the body
  std::vector<std::string> via{};            // Via lines' values, after the body
  bool intl = true;                          // INTL, FMPT, TOPT, else only the header
};

/// The bytes of `mail` as a stored message: header zones and points filled in.
std::string netmail_bytes(const test_netmail& mail);

/// The exchange directory with a config.mb of two directories (A listed, B hidden by
/// pelsor.zuk) and a netmail area, both fresh.
struct gateway_setup {
  temp_dir root;
  std::string exchange;
  std::string area;
  gateway_setup();
  /// Writes `mail` as `name` in the area.
  void put(const std::string& name, const test_netmail& mail) const;
  /// The bytes of `name` in the area.
  std::string message(const std::string& name) const;
  /// Every regular file of the area: name -> bytes.
  std::map<std::string, std::string> area_files() const;
  /// Every regular file of the exchange directory's top level: name -> bytes.
  std::map<std::string, std::string> exchange_files() const;
  /// The command line of a pass with the usual options and `extra` after them.
  std::vector<std::string> command(const std::vector<std::string>& extra = {},
                                   const std::string& molvek = MOLVEK_BINARY) const;
};

/// A pass's ending: its exit status (-1 for a signal), standard output and error.
struct pass_result {
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs molvek-netmail in the setup's exchange directory.
pass_result run_gateway(const gateway_setup& setup, const std::vector<std::string>& extra = {},
                        const std::string& molvek = MOLVEK_BINARY);

/// The replies in the area: messages from MOLVEK, in the order of their numbers.
std::vector<std::string> replies_in(const gateway_setup& setup);

/// Three requests (a point sender as 2.msg, another zone as 3.msg, the menu as 5.msg)
/// and a message to someone else (4.msg): name -> message.
std::map<std::string, test_netmail> three_requests_and_another();

/// A reply with what differs from pass to pass made equal: its date and its serial.
std::string comparable(std::string reply);

/// The replies in the area, comparable, in the order of their numbers.
std::vector<std::string> comparable_replies(const gateway_setup& setup);

/// The header of a stored message's bytes (which must be sound).
message_header header_of(const std::string& bytes);

/// The text of a stored message's bytes, up to its NUL.
std::string text_of(const std::string& bytes);

/// The kludge line starting with `keyword` (after the SOH) in a text, without its CR;
/// empty when there is none.
std::string kludge_line(const std::string& text, const std::string& keyword);
