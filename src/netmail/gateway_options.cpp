// Options: "--option VALUE", or a flag alone; each value checked where it will be
// used: the names must fit their header fields and the batch's lines.
#include "netmail/gateway_options.h"

#include "netmail/exchange_handover.h"
#include "netmail/stored_message.h"

namespace {

// The longest BBS name molvek keeps from a To: line.
constexpr size_t bbs_name_limit = 78;

// Gives the first problem found, or an empty string when both names fit.
std::string check_names(const gateway_options& options) {
  if (options.name.empty() || options.name.size() >= name_field_size)
    return std::string("--name must be 1 to ")
        .append(std::to_string(name_field_size - 1))
        .append(" bytes");
  // The true adds "@" to what is refused, while the BBS name below may hold one, as a default
  // taken from an address with a domain does.
  if (!fits_the_batch(options.name, true)) return "--name must hold no \"@\", \"/EX\" or line end";
  if (options.bbs.empty() || options.bbs.size() > bbs_name_limit)
    return std::string("--bbs must be 1 to ")
        .append(std::to_string(bbs_name_limit))
        .append(" bytes");
  if (!fits_the_batch(options.bbs, false)) return "--bbs must hold no \"/EX\" or line end";
  return {};
}

}  // namespace

// One walk from left to right that stops at the first problem, with `options` already holding the
// words before it. A repeated option overwrites its earlier value, but each --address adds one.
std::string parse_options(const std::vector<std::string>& words, gateway_options& options) {
  bool bbs_given = false;
  std::string first_address;  // as written: the default BBS name
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& option = words[i];
    // Returns before the checks for required options, so --help works alone; a bad word ahead of
    // it is still reported first.
    if (option == "--help" || option == "--version") {
      (option == "--help" ? options.help : options.version) = true;
      return {};
    }
    if (option == "--dry-run" || option == "--keep-replies") {
      (option == "--dry-run" ? options.dry_run : options.keep_replies) = true;
      continue;
    }
    // Tested before a value is looked for, so an unknown last word is called unknown. It also
    // leaves --molvek as the only option for the final else.
    if (option != "--netmail" && option != "--address" && option != "--name" && option != "--bbs" &&
        option != "--molvek" && option != "--charset" && option != "--tosser-lock" &&
        option != "--max-replies" && option != "--max-bytes")
      return "unknown option " + option;
    if (i + 1 >= words.size()) return option + " needs a value";
    // Whatever follows is the value, even another option: "--name --dry-run" sets the name to
    // "--dry-run".
    const std::string& value = words[++i];
    if (option == "--netmail") {
      options.netmail = value;
    } else if (option == "--address") {
      std::optional<ftn_address> address = parse_address(value);
      if (!address) return "not an address (zone:net/node[.point][@domain]): " + value;
      options.addresses.push_back(*address);
      if (first_address.empty()) first_address = value;
    } else if (option == "--name") {
      options.name = value;
    } else if (option == "--bbs") {
      options.bbs = value;
      // Tells an explicit empty --bbs, which check_names refuses, from none given.
      bbs_given = true;
    } else if (option == "--tosser-lock") {
      // An empty tosser_lock means no lock, so an empty value would silently turn locking off.
      if (value.empty()) return "--tosser-lock needs a file name";
      options.tosser_lock = value;
    } else if (option == "--max-replies" || option == "--max-bytes") {
      std::optional<uint64_t> limit = parse_limit(value);
      if (!limit) return option + " must be a number from 1 to 10^15: " + value;
      (option == "--max-replies" ? options.limits.max_replies : options.limits.max_bytes) = *limit;
    } else if (option == "--charset") {
      std::optional<ftn_charset> charset = find_charset(value);
      if (!charset) return "not a character set known here (such as \"CP437 2\"): " + value;
      options.charset = *charset;
    } else {
      options.molvek = value;
    }
  }
  if (options.netmail.empty()) return "--netmail DIR is required";
  if (options.addresses.empty()) return "at least one --address is required";
  // Must come before check_names, which holds the default to the same 78 bytes.
  if (!bbs_given) options.bbs = first_address;
  return check_names(options);
}
