// What the gateway's cases set up from one pass over an area: the batch it hands over,
// its replies, the area answered, and crashmail's systems for the rows against it.
#pragma once

#include <string>
#include <vector>

#include "crashmail_peer.h"
#include "workload.h"

/// The programs a gateway's setting up runs.
struct gateway_programs {
  std::string netmail;    // molvek-netmail
  std::string molvek;
  std::string crashmail;  // empty: not installed, no rows against it
  std::string base;       // where crashmail's systems go
};

/// What one pass left, kept for the rounds.
struct gateway_setup {
  std::string answered;     // a copy of the area after the pass: every request answered
  std::string replies;      // the pass's replies, in turn an 8-byte length and the bytes
  bool with_crashmail = false;
  crashmail_system scan;    // its area the answered one: SCAN exports the replies
  crashmail_system toss;    // TOSS of the workload's packet into an empty area
};

/// The words of a pass over `area` as the benchmark runs it: every request answered,
/// however many one address sends (the limit per sender would stop at ten).
std::vector<std::string> pass_words(const std::string& netmail, const std::string& molvek,
                                    const std::string& area);

/// Runs one pass over the area of `w`, with molvek behind a script that keeps the
/// request file the pass hands over as the request copy of `w.own`; keeps what the
/// pass left, makes crashmail's systems where crashmail is installed, and leaves the
/// area as it was made. Throws when the pass does not answer every request.
gateway_setup set_up_gateway(netmail_workload& w, const gateway_programs& programs);

/// The scan system as before a SCAN: the replies back in its area, its outbound
/// empty, no highwater mark; all of it on disk.
void reset_scan_system(const gateway_setup& s, const netmail_workload& w);

/// The toss system as before a TOSS: its area empty, the packet in its inbound, on disk.
void reset_toss_system(const gateway_setup& s, const netmail_workload& w);

/// How many messages (N.msg, N from 2 on) `dir` holds.
size_t messages_in(const std::string& dir);
