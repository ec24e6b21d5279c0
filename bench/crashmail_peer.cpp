// The crashmail systems of the benchmark: prefs written as the gateway's tests write
// them, packets put in the inbound under the names crashmail's TOSS takes.
#include "crashmail_peer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "timed_run.h"

namespace {

// Counted without the surrounding quotes: a path of 79 characters passes `quoted`, one of 80 makes
// it throw.
constexpr size_t prefs_path_limit = 79;

std::string quoted(const std::string& path) {
  if (path.size() > prefs_path_limit)
    throw std::runtime_error("too long for crashmail's prefs: " + path);
  return "\"" + path + "\"";
}

// A word for /bin/sh: single quotes, each quote in it closed and escaped.
std::string shell_word(const std::string& text) {
  std::string word = "'";
  // A quote closes the word, adds an escaped quote and opens it again, so a'b becomes 'a'\''b'.
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

}  // namespace

// Walks PATH in order and returns the first executable match; an empty string means there is none.
std::string installed_crashmail() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (size_t at = 0; at <= dirs.size();) {
    // Without a further colon, `end` is the string's length and `at` moves past it, which ends the
    // loop: "/usr/bin:/bin" gives ends 8 and 13, then `at` is 14.
    size_t end = std::min(dirs.find(':', at), dirs.size());
    std::string dir = dirs.substr(at, end - at);
    at = end + 1;
    // Only absolute entries count, because the program is later run from a system's own directory,
    // where a relative path would lead elsewhere.
    if (dir.empty() || dir[0] != '/') continue;
    std::string program = dir + "/crashmail";
    if (::access(program.c_str(), X_OK) == 0) return program;
  }
  return {};
}

// `longest` is the length of the longest system directory name under the base. With a `root` of 30
// characters a name of 40 just fits (30 + 1 + 40 + 8 = 79); one of 41 moves the systems to a new
// directory under /tmp.
std::string crashmail_base(const std::string& root, size_t longest) {
  // The longest path in the prefs: a system's directory and "/netmail".
  if (root.size() + 1 + longest + 8 <= prefs_path_limit) return root;
  std::string pattern = "/tmp/molvek-bench-cm-XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` holds the real path afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create " + pattern);
  return pattern;
}

// The parent of `dir` must exist, as only one level is created. Directories already there keep
// their contents, while the prefs are written anew.
crashmail_system make_crashmail_system(const std::string& dir) {
  crashmail_system s{dir, dir + "/prefs", dir + "/in", dir + "/out", dir + "/netmail"};
  std::filesystem::create_directory(dir);
  for (const char* sub : {"in", "out", "tmp", "create", "pkt", "netmail", "bad"})
    std::filesystem::create_directory(dir + "/" + sub);
  std::ofstream prefs(s.prefs, std::ios::trunc);
  prefs << "SYSOP \"Benchmark sysop\"\n"
        << "LOGFILE " << quoted(dir + "/log") << "\nLOGLEVEL 3\n"
        << "INBOUND " << quoted(s.inbound) << "\nOUTBOUND " << quoted(s.outbound) << "\n"
        << "TEMPDIR " << quoted(dir + "/tmp") << "\nCREATEPKTDIR " << quoted(dir + "/create")
        << "\nPACKETDIR " << quoted(dir + "/pkt") << "\nSTATSFILE " << quoted(dir + "/stats")
        << "\nDEFAULTZONE 2\nMSG_HIGHWATER\nALLOWKILLSENT\nAKA 2:250/1\n"
        << "NODE 2:250/2 \"\" \"\"\nROUTE \"2:*/*.*\" \"2:250/2\" 2:250/1\n"
        << "NETMAIL \"NETMAIL\" 2:250/1 MSG " << quoted(s.netmail) << "\n"
        << "AREA \"BAD\" 2:250/1 MSG " << quoted(dir + "/bad") << "\n";
  if (!prefs) throw std::runtime_error("cannot write " + s.prefs);
  return s;
}

// `word` goes in unquoted, so it must be a plain shell word such as SCAN or TOSS. The sync runs
// only if crashmail succeeds, and a failure of either gives the command a nonzero status.
std::string crashmail_command(const std::string& crashmail, const crashmail_system& system,
                              const std::string& word) {
  return shell_word(crashmail) + " SETTINGS " + shell_word(system.prefs) + " " + word +
         " && sync -f " + shell_word(system.netmail);
}

void toss_packet(const std::string& crashmail, const crashmail_system& system,
                 const std::string& packet) {
  // TOSS takes eight hex digits and .pkt, as a mailer names what it receives.
  std::filesystem::copy_file(packet, system.inbound + "/00000001.pkt",
                             std::filesystem::copy_options::overwrite_existing);
  run_figures figures = timed_run({crashmail, "SETTINGS", system.prefs, "TOSS"}, system.dir);
  if (figures.status != 0) throw std::runtime_error("crashmail TOSS failed in " + system.dir);
  // An exit status of 0 is not enough: a packet left in the inbound, or anything in the bad area,
  // including from before this call, also counts as failure.
  if (!std::filesystem::is_empty(system.inbound) || !std::filesystem::is_empty(system.dir + "/bad"))
    throw std::runtime_error("crashmail did not toss everything in " + system.dir);
}
