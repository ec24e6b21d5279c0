// Test support: temporary directories, in-memory files on memfd, the built program
// run through child_process, and where two byte strings part.
#include "support/test_support.h"

#include <fcntl.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/child_process.h"

temp_dir::temp_dir() {
  std::string pattern = std::filesystem::temp_directory_path() / "molvek-test-XXXXXX";
  // mkdtemp replaces the six X in place, so it needs the string's own writable buffer, which then
  // holds the final path.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

temp_dir::~temp_dir() {
  // The error_code overload reports a failed removal here instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this one check covers it as well as
  // the write.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  // A file that did not open inserts nothing, so a missing file and an empty one both give an
  // empty string; path_exists tells them apart.
  bytes << in.rdbuf();
  return bytes.str();
}

bool path_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

int memory_file(const std::string& bytes) {
  int fd = ::memfd_create("molvek-test", MFD_CLOEXEC);
  // pwrite leaves the file offset at 0, so a reader attached to the descriptor starts at the first
  // byte.
  if (fd < 0 || ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("memfd write failed");
  return fd;
}

void read_from_bytes(const std::string& bytes, text_reader& reader) {
  attach_text_read(memory_file(bytes), reader);
}

void write_to_memory(text_writer& writer) { attach_text_write(memory_file(""), writer); }

bool create_written_file(const std::string& path, text_writer& writer) {
  // Read access is needed for written_bytes, which reads back through the writer's own descriptor.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  attach_text_write(fd, writer);
  return true;
}


void attach_failing(const std::string& bytes, text_reader& reader) {
  // Ten bytes, for example, arrive as 7, then 3, and the third read fails with EIO instead of
  // reporting the end.
  attach_text_read(memory_file(bytes), reader, read_then_fail<7>);
}

std::string written_bytes(text_writer& writer) {
  // Text still buffered in the writer must reach the file before its size is taken.
  flush_text(writer);
  off_t size = ::lseek(writer.fd, 0, SEEK_END);
  std::string bytes(static_cast<size_t>(size), '\0');
  // pread takes its own offset, so the descriptor stays at the end, where the lseek put it.
  if (::pread(writer.fd, bytes.data(), bytes.size(), 0) != size)
    throw std::runtime_error("memfd read failed");
  return bytes;
}

int run_molvek(const std::string& dir, const std::vector<std::string>& words) {
  std::vector<std::string> command{MOLVEK_BINARY};
  command.insert(command.end(), words.begin(), words.end());
  return exit_status(run_child({.command = command, .dir = dir}));
}

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Every line feed gains a carriage return, even one that already has it: "a\r\n" becomes
    // "a\r\r\n". Pass text with bare line feeds.
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  // The test keeps the unsigned subtraction from wrapping. A difference at byte 100 shows bytes 60
  // to 139, one at byte 10 shows the text from 0. When one string is a prefix of the other, `at`
  // is the shorter size, so `from` is within both and substr cannot throw.
  size_t from = at < 40 ? 0 : at - 40;
  return testing::AssertionFailure()
         << "sizes " << actual.size() << " and " << expected.size() << " differ from byte "
         << at << "\n  actual:   " << testing::PrintToString(actual.substr(from, 80))
         << "\n  expected: " << testing::PrintToString(expected.substr(from, 80));
}
