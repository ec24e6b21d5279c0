// molvek-check: reports what a run of molvek would find in its working directory
// and the exit status it would give, so a sysop can learn why a run exits 1.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "check_options.h"
#include "inspection.h"
#include "record_notes.h"
#include "report.h"
#include "strict_findings.h"
#include "verdict.h"

namespace {

constexpr int usage_error = 2;

int check(const check_options& options) {
  if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) {
    std::cerr << "molvek-check: cannot enter " << options.directory << ": " << std::strerror(errno)
              << '\n';
    return usage_error;
  }
  inspection found = inspect_working_directory(options.words);
  std::vector<record_note> notes = find_record_notes(found.config.table, found.exclusions.list);
  input_marks marks = find_byte_order_marks(found.names);
  std::vector<strict_finding> faults = find_strict_faults(found, notes, marks);
  verdict outcome = predict_run(found, options.words);
  write_report(std::cout, report_facts{found, notes, marks, faults, outcome});
  std::cout.flush();
  return check_status(outcome.status, options.strict, faults);
}

}  // namespace

int main(int argc, char** argv) {
  check_options options = parse_check_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options.error.empty()) {
    std::cerr << "molvek-check: " << options.error << '\n' << check_usage;
    return usage_error;
  }
  if (options.help) {
    std::cout << check_usage;
    return 0;
  }
  if (options.version) {
    std::cout << "molvek-check " << MOLVEK_VERSION << '\n';
    return 0;
  }
  try {
    return check(options);
  } catch (const std::exception& e) {
    std::cerr << "molvek-check: " << e.what() << '\n';
    return usage_error;
  }
}
