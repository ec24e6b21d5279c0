// Arguments of molvek-check, read by hand: a handful of options, then "--" and the
// words for molvek exactly as the BBS passes them, which may well begin with "-".
#include "check_options.h"

// Ends in its own line feed, so whatever prints it need add none.
const char* const check_usage =
    "usage: molvek-check [--strict] [-C DIR] [-- WORD...]\n"
    "       molvek-check --help | --version\n"
    "\n"
    "Checks the working directory of molvek (or DIR) as a run would see it now\n"
    "and reports the configuration, the pending messages and the exit status a\n"
    "run would give. WORDs are the command-line words the BBS passes to molvek.\n"
    "Writes and deletes nothing.\n"
    "\n"
    "Exit status: 0 a run would succeed, 1 a run would stop with status 1,\n"
    "2 a usage error or DIR cannot be entered, 3 the check itself could not be\n"
    "made (memory ran out, say), 4 the report could not be written to standard\n"
    "output. With --strict also 1 when the report lists faults a run goes past\n"
    "(a menu directory not found, a record never requested, records out of step,\n"
    "a \"molvek.out\" that begins with a byte-order mark, or one that a run\n"
    "cannot take a read lease on).\n";

// Scans left to right, ending at "--" or at the first usage error. Options seen before an error
// stay set, so `error` has to be looked at as well as the flags. A repeated -C overwrites the
// earlier directory.
check_options parse_check_options(const std::vector<std::string>& args) {
  check_options options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      // The + 1 steps over "--" itself: for {"--strict", "--", "-x"} i is 1 and words becomes
      // {"-x"}. With "--" last, the range is empty.
      options.words.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (arg == "--help") {
      options.help = true;
    } else if (arg == "--strict") {
      options.strict = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "-C" && i + 1 < args.size()) {
      // The next argument is taken whatever it looks like, so "-C --" names a directory "--" and
      // does not start the words.
      options.directory = args[++i];
    } else if (arg.size() > 2 && arg.compare(0, 2, "-C") == 0) {
      options.directory = arg.substr(2);
    } else if (arg == "-C") {
      options.error = "option -C needs a directory";
    } else {
      options.error = "unknown argument \"" + arg + "\" (the words for molvek go after \"--\")";
    }
    // Stopping here keeps the first error from being overwritten by a later one.
    if (!options.error.empty()) break;
  }
  return options;
}
