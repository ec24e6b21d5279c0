// molvek-check: reports what a run of molvek would find in its working directory
// and the exit status it would give, so a sysop can learn why a run exits 1.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "check_options.h"
#include "inspection.h"
#include "report.h"
#include "verdict.h"

namespace {

constexpr int usage_error = 2;
constexpr int check_not_made = 3;       // the check itself could not be made
constexpr int report_not_written = 4;  // the report could not be written out

// Writes all of `text` to standard output; errno tells why not. The output is not
// buffered by a stream, whose failure would show only in a state nobody checks.
bool write_out(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes `text` out and gives `status`, or report_not_written when it cannot.
int put_out(const std::string& text, int status) {
  if (write_out(text)) return status;
  std::cerr << "molvek-check: cannot write to standard output: " << std::strerror(errno) << '\n';
  return report_not_written;
}

int check(const check_options& options) {
  if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) {
    std::cerr << "molvek-check: cannot enter " << options.directory << ": " << std::strerror(errno)
              << '\n';
    return usage_error;
  }
  inspection found = inspect_working_directory(options.words);
  verdict judged = judge(found, options.words);
  std::ostringstream report;
  write_report(report, found, judged);
  return put_out(std::move(report).str(), check_status(run_status(judged), options.strict, judged.faults));
}

}  // namespace

int main(int argc, char** argv) {
  check_options options = parse_check_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options.error.empty()) {
    std::cerr << "molvek-check: " << options.error << '\n' << check_usage;
    return usage_error;
  }
  if (options.help) return put_out(check_usage, 0);
  if (options.version) return put_out(std::string("molvek-check ") + MOLVEK_VERSION + "\n", 0);
  try {
    return check(options);
  } catch (const std::exception& e) {
    std::cerr << "molvek-check: the check could not be made: " << e.what() << '\n';
    return check_not_made;
  }
}
