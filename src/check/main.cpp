// molvek-check: reports what a run of molvek would find in its working directory
// and the exit status it would give, so a sysop can learn why a run exits 1.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "check_options.h"
#include "inspection.h"
#include "report.h"
#include "verdict.h"

namespace {

constexpr int usage_error = 2;
constexpr int check_not_made = 3;       // the check itself could not be made
constexpr int report_not_written = 4;  // the report could not be written out

// The report, gathered in blocks of a fixed size before any of it is written: a
// report of a large table is neither copied as it grows nor held twice.
struct report_blocks : std::streambuf {
  static constexpr size_t block_size = 1 << 20;
  std::vector<std::unique_ptr<char[]>> blocks;

  /// The bytes of block `i`: all of it but for the last, which is filled up to pptr().
  std::string_view block(size_t i) const {
    size_t used = i + 1 < blocks.size() ? block_size : static_cast<size_t>(pptr() - pbase());
    return {blocks[i].get(), used};
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    blocks.push_back(std::make_unique_for_overwrite<char[]>(block_size));
    setp(blocks.back().get(), blocks.back().get() + block_size);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize size) override {
    std::streamsize done = 0;
    while (done < size) {
      if (pptr() == epptr()) overflow(traits_type::to_int_type(text[done++]));
      auto room = std::min<std::streamsize>(epptr() - pptr(), size - done);
      std::memcpy(pptr(), text + done, static_cast<size_t>(room));
      pbump(static_cast<int>(room));
      done += room;
    }
    return size;
  }
};

// Writes all of `text` to standard output; errno tells why not. The output is not
// buffered by a stream, whose failure would show only in a state nobody checks.
bool write_out(std::string_view text) {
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
int put_out(std::string_view text, int status) {
  if (write_out(text)) return status;
  std::cerr << "molvek-check: cannot write to standard output: " << std::strerror(errno) << '\n';
  return report_not_written;
}

// Writes the report's blocks out in order.
int put_out(const report_blocks& report, int status) {
  for (size_t i = 0; i < report.blocks.size(); ++i)
    if (put_out(report.block(i), status) == report_not_written) return report_not_written;
  return status;
}

int check(const check_options& options) {
  if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) {
    std::cerr << "molvek-check: cannot enter " << options.directory << ": " << std::strerror(errno)
              << '\n';
    return usage_error;
  }
  inspection found = inspect_working_directory(options.words);
  verdict judged = judge(found, options.words);
  report_blocks report;
  std::ostream out(&report);
  write_report(out, found, judged);
  return put_out(report, check_status(run_status(judged), options.strict, judged.faults));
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
