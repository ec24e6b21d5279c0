// The command line of molvek-netmail: the netmail area, the service's addresses and
// names, the molvek program; every value checked before a pass touches anything.
#pragma once

#include <string>
#include <vector>

#include "netmail/ftn_address.h"

/// What the command line says, defaults filled in.
struct gateway_options {
  std::string netmail{};                 // --netmail DIR
  std::vector<ftn_address> addresses{};  // each --address, in order
  std::string name = "MOLVEK";           // --name
  std::string bbs{};                     // --bbs, by default the first address as written
  std::string molvek{};                  // --molvek; empty: the one beside this program
};

/// The usage line.
inline constexpr const char* gateway_usage =
    "usage: molvek-netmail --netmail DIR --address ADDR [--address ADDR]... [--name NAME] "
    "[--bbs NAME] [--molvek PROGRAM]";

/// Reads the words after the program's name into `options`. Returns what is wrong,
/// or empty when they are sound.
std::string parse_options(const std::vector<std::string>& words, gateway_options& options);
