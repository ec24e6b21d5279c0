// The command line of molvek-netmail: the netmail area, the service's addresses and
// names, the molvek program; every value checked before a pass touches anything.
#pragma once

#include <string>
#include <vector>

#include "netmail/ftn_address.h"
#include "netmail/ftn_charset.h"
#include "netmail/reply_limits.h"

/// What the command line says, defaults filled in.
struct gateway_options {
  std::string netmail{};                 // --netmail DIR
  std::vector<ftn_address> addresses{};  // each --address, in order
  std::string name = "MOLVEK";           // --name
  std::string bbs{};                     // --bbs, by default the first address as written
  std::string molvek{};                  // --molvek; empty: the one beside this program
  ftn_charset charset = cp437_charset;   // --charset: molvek's text's, the BBS's own
  std::string tosser_lock{};             // --tosser-lock: the tosser's busy file; empty: none
  reply_limits limits{};                 // --max-replies, --max-bytes
  bool keep_replies = false;             // --keep-replies: no Kill/Sent, the tosser keeps them
  bool dry_run = false;                  // --dry-run: say what a pass would answer, write nothing
  bool help = false;                     // --help: the usage on standard output
  bool version = false;                  // --version: the version on standard output
};

/// The usage text, each line ended by a line feed: --help prints it, a usage error
/// follows its line with it.
inline constexpr const char* gateway_usage =
    "usage: molvek-netmail --netmail DIR --address ADDR [OPTION]...\n"
    "       molvek-netmail --help | --version\n"
    "Answers the netmail to NAME at an ADDR in the *.msg area DIR by molvek, run in\n"
    "the working directory (the exchange directory).\n"
    "  --netmail DIR     the netmail area\n"
    "  --address ADDR    an address of the service, zone:net/node[.point][@domain];\n"
    "                    once for each AKA\n"
    "  --name NAME       the service's name in netmail (MOLVEK)\n"
    "  --bbs NAME        the BBS's name in molvek's replies (the first ADDR)\n"
    "  --molvek PROGRAM  the molvek to run (the one beside this program)\n"
    "  --charset NAME    the BBS's character set, as a CHRS kludge names it (CP437 2);\n"
    "                    a reply is in the one its request's CHRS names, if known\n"
    "  --tosser-lock FILE\n"
    "                    the tosser's lock, held from the scan to the last mark\n"
    "                    (crashmail: its prefs file's name and .busy)\n"
    "  --max-replies N   replies to one sender address in 24 hours (10)\n"
    "  --max-bytes N     reply bytes in one pass (no limit); a request over a limit\n"
    "                    is marked Received and not answered\n"
    "  --keep-replies    replies without Kill/Sent: the tosser keeps them once sent\n"
    "  --dry-run         list what a pass would answer, and write nothing\n"
    "Standard error gets one line for each request answered and each message left.\n"
    "Exit status: 0 done, 1 the pass stopped (one line says why), 2 a usage error.\n";

/// Reads the words after the program's name into `options`. Returns what is wrong,
/// or empty when they are sound; with --help or --version nothing else is needed.
std::string parse_options(const std::vector<std::string>& words, gateway_options& options);
