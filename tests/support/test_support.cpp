// Test support: temporary directories, in-memory files on memfd, and running the
// built program as a child in a working directory of its own.
#include "support/test_support.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

temp_dir::temp_dir() {
  std::string pattern = std::filesystem::temp_directory_path() / "molvek-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

temp_dir::~temp_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool path_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

void read_from_bytes(const std::string& bytes, text_reader& reader) {
  int fd = ::memfd_create("molvek-test-in", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("memfd write failed");
  ::lseek(fd, 0, SEEK_SET);
  attach_text_read(fd, reader);
}

void write_to_memory(text_writer& writer) {
  int fd = ::memfd_create("molvek-test-out", MFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error("memfd_create failed");
  attach_text_write(fd, writer);
}

std::string written_bytes(text_writer& writer) {
  flush_text(writer);
  off_t size = ::lseek(writer.fd, 0, SEEK_END);
  std::string bytes(static_cast<size_t>(size), '\0');
  if (::pread(writer.fd, bytes.data(), bytes.size(), 0) != size)
    throw std::runtime_error("memfd read failed");
  return bytes;
}

int run_molvek(const std::string& dir, const std::vector<std::string>& words) {
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    std::vector<char*> argv;
    std::string program = MOLVEK_BINARY;
    argv.push_back(program.data());
    std::vector<std::string> copies = words;
    for (std::string& word : copies) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}
