// Small files of the exchange directory that must be whole or absent after a crash:
// written under a temporary name, synced, renamed into place, the directory synced.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

/// Writes `bytes` whole to `fd`, `name` naming it in a failure. Throws netmail_failure.
void write_all(int fd, std::string_view bytes, const std::string& name);

/// Writes a file's bytes to the descriptor it is given (with write_all), the second
/// argument naming the file in a failure: for a file too large to be held at once.
using file_writer = std::function<void(int fd, const std::string& shown)>;

/// Creates (or truncates) the file `name` in the directory open as `directory` (or
/// AT_FDCWD), writes `bytes` whole, syncs it when `sync`, and closes it. `shown` names
/// it in a failure. Throws netmail_failure.
void create_file(int directory, const std::string& name, std::string_view bytes, bool sync,
                 const std::string& shown);

/// The same, the bytes written by `write_bytes`.
void create_file(int directory, const std::string& name, const file_writer& write_bytes,
                 bool sync, const std::string& shown);

/// Replaces `name` in the working directory with `bytes`: `name`.tmp written and
/// synced, renamed to `name`, the directory synced. Throws netmail_failure.
void write_durably(const std::string& name, std::string_view bytes);

/// The same, the bytes written by `write_bytes`.
void write_durably(const std::string& name, const file_writer& write_bytes);

/// Removes `name` from the working directory, if it is there, and syncs the directory.
void remove_durably(const std::string& name);

/// The bytes of `name`, or nothing when there is no such file. Throws netmail_failure
/// when it is there but cannot be read, or is not a regular file.
std::optional<std::string> read_small_file(const std::string& name);

/// Whether the working directory has an entry `name` (a dangling link counts).
bool entry_exists(const std::string& name);

/// Syncs the directory at `path`. Throws netmail_failure.
void sync_directory(const std::string& path);

/// `name` as a failure's line shows it: a name relative to the working directory (the
/// exchange directory) with that directory's path before it, so that the sysop sees where.
std::string shown_path(const std::string& name);
