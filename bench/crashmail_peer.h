// Debian's crashmail as the benchmark's peer: a system of its own (prefs and
// directories) per use, the node 2:250/1 with its users' node 2:250/2 behind it.
#pragma once

#include <string>

/// The first crashmail on PATH (its absolute directories), else empty: not installed.
std::string installed_crashmail();

/// The directory under which the benchmark's crashmail systems go: `root` when their
/// paths fit crashmail's prefs (it cuts every path at 79 characters), else a new
/// directory in /tmp that the caller removes. `longest` is the longest name put under it.
std::string crashmail_base(const std::string& root, size_t longest);

/// One crashmail system: its prefs file and its directories.
struct crashmail_system {
  std::string dir, prefs;
  std::string inbound, outbound;
  std::string netmail;  // its NETMAIL area, a *.msg directory
};

/// Creates the system in the new directory `dir`: the AKA 2:250/1, the node 2:250/2
/// (which all netmail is routed to), its netmail area, a bad area, MSG_HIGHWATER and
/// ALLOWKILLSENT as the gateway's documented setup has them.
crashmail_system make_crashmail_system(const std::string& dir);

/// The command line of a crashmail run on `system` with `word` (TOSS, SCAN), then a
/// syncfs of the file system that holds it, as the gateway syncs its area.
std::string crashmail_command(const std::string& crashmail, const crashmail_system& system,
                              const std::string& word);

/// Tosses `packet` (a file) into the system's netmail area; throws when crashmail fails.
void toss_packet(const std::string& crashmail, const crashmail_system& system,
                 const std::string& packet);
