// What the tests share: temporary working directories, in-memory text files and
// a way to run the built program in a directory of its own.
#pragma once

#include <string>
#include <vector>

#include "run/text_file.h"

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

/// Attaches `reader` to an in-memory file holding `bytes`.
void read_from_bytes(const std::string& bytes, text_reader& reader);
/// Attaches `writer` to an in-memory file.
void write_to_memory(text_writer& writer);
/// Flushes `writer` and returns every byte written to its in-memory file.
std::string written_bytes(text_writer& writer);

/// Runs the built molvek in `dir` with `words`; returns its exit status, or -1
/// when it did not exit normally.
int run_molvek(const std::string& dir, const std::vector<std::string>& words = {});

/// The text with every line feed written as CR LF, as on disk.
std::string crlf(const std::string& text);
