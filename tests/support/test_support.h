// What the tests share: temporary working directories, in-memory text files,
// running the built program in a directory of its own, and comparing bytes.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "base/text_file.h"

/// A fresh directory under the system's temporary directory, removed on destruction.
struct temp_dir {
  std::string path;
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  /// The path of `name` inside the directory.
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

/// Writes `bytes` to the file `path`, creating or truncating it.
void write_file(const std::string& path, const std::string& bytes);
/// The bytes of the file `path`; empty when it cannot be read.
std::string read_file(const std::string& path);
/// Whether something exists at `path` (a dangling link counts).
bool path_exists(const std::string& path);

/// An in-memory file holding `bytes`, read position at its start; the caller owns it.
int memory_file(const std::string& bytes);
/// Attaches `reader` to an in-memory file holding `bytes`.
void read_from_bytes(const std::string& bytes, text_reader& reader);
/// Attaches `writer` to an in-memory file.
void write_to_memory(text_writer& writer);
/// Creates or truncates the file `path` and attaches `writer` to it, open for reading
/// too, as a run opens a regular reply file; false when it cannot be created.
bool create_written_file(const std::string& path, text_writer& writer);
/// Flushes `writer` and returns every byte written to its in-memory file.
std::string written_bytes(text_writer& writer);

/// A read seam that hands out at most `piece` bytes a call and fails with EIO where the
/// file ends: a source that breaks right after its bytes.
template <size_t piece>
ssize_t read_then_fail(int fd, void* data, size_t size) {
  ssize_t got = ::read(fd, data, size < piece ? size : piece);
  if (got == 0) errno = EIO;
  return got == 0 ? -1 : got;
}
/// Attaches `reader` to an in-memory file holding `bytes` that fails after them, read
/// in pieces of 7 bytes.
void attach_failing(const std::string& bytes, text_reader& reader);

/// Runs the built molvek in `dir` with `words`; returns its exit status, or -1
/// when it did not exit normally.
int run_molvek(const std::string& dir, const std::vector<std::string>& words = {});

/// The text with every line feed written as CR LF, as on disk.
std::string crlf(const std::string& text);

/// Equality of two byte strings whose failure names the sizes and the first difference,
/// with a little of each around it, instead of printing both whole.
testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected);
