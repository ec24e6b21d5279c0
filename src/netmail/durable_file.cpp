// Durable small files: each change is complete on disk before the next step relies on
// it, so that a pass killed or cut off by a power loss finds either the old or the new.
#include "netmail/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/unique_fd.h"
#include "netmail/netmail_failure.h"

void write_all(int fd, std::string_view bytes, const std::string& name) {
  // One write may take only part of the bytes: if 4096 of 10000 go out, the loop comes round with
  // the remaining 5904. Empty `bytes` writes nothing.
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) stop_pass("cannot write " + name, errno);
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
}

std::string shown_path(const std::string& name) {
  if (name.starts_with('/')) return name;
  char directory[PATH_MAX];
  if (::getcwd(directory, sizeof directory) == nullptr) return name;
  const std::string path(directory);
  if (name == ".") return path;
  // The root already ends in a slash, so "a" there becomes "/a", not "//a".
  return path == "/" ? path + name : path + "/" + name;
}

void sync_directory(const std::string& path) {
  unique_fd directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.fd < 0) stop_pass("cannot open the directory " + shown_path(path), errno);
  // EINVAL is let pass because some file systems do not support fsync on a directory; other errors
  // stop the pass.
  if (::fsync(directory.fd) != 0 && errno != EINVAL)
    stop_pass("cannot sync the directory " + shown_path(path), errno);
}

void create_file(int directory, const std::string& name, std::string_view bytes, bool sync,
                 const std::string& shown) {
  create_file(
      directory, name, [&](int fd, const std::string& named) { write_all(fd, bytes, named); },
      sync, shown);
}

void create_file(int directory, const std::string& name, const file_writer& write_bytes,
                 bool sync, const std::string& shown) {
  // O_TRUNC clears what an interrupted pass left under this name, while O_NOFOLLOW makes a
  // symbolic link here fail instead of truncating its target.
  unique_fd file(::openat(directory, name.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (file.fd < 0) stop_pass("cannot create " + shown, errno);
  write_bytes(file.fd, shown);
  if (sync && ::fsync(file.fd) != 0) stop_pass("cannot sync " + shown, errno);
  // Closed by hand rather than left to `unique_fd`, so that an error reported only at close still
  // stops the pass before a caller renames or links the file.
  if (::close(file.release()) != 0) stop_pass("cannot close " + shown, errno);
}

void write_durably(const std::string& name, std::string_view bytes) {
  write_durably(name, [&](int fd, const std::string& shown) { write_all(fd, bytes, shown); });
}

void write_durably(const std::string& name, const file_writer& write_bytes) {
  const std::string temporary = name + ".tmp";
  // The sync must come before the rename: otherwise a power loss could leave `name` pointing at
  // contents that never reached the disk.
  create_file(AT_FDCWD, temporary, write_bytes, true, shown_path(temporary));
  if (::rename(temporary.c_str(), name.c_str()) != 0)
    stop_pass("cannot rename " + shown_path(temporary) + " to " + name, errno);
  sync_directory(".");
}

void remove_durably(const std::string& name) {
  if (::unlink(name.c_str()) != 0) {
    // An entry already gone counts as removed, so a repeated removal succeeds.
    if (errno == ENOENT) return;
    stop_pass("cannot remove " + shown_path(name), errno);
  }
  sync_directory(".");
}

std::optional<std::string> read_small_file(const std::string& name) {
  // O_NONBLOCK keeps the open from waiting for a writer when `name` is a FIFO, which the
  // regular-file check below then refuses. A symbolic link fails with ELOOP, so it stops the pass
  // instead of counting as absent.
  unique_fd file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (file.fd < 0 && errno == ENOENT) return std::nullopt;
  if (file.fd < 0) stop_pass("cannot open " + shown_path(name), errno);
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) stop_pass("cannot examine " + shown_path(name), errno);
  if (!S_ISREG(status.st_mode)) stop_pass(shown_path(name) + " is not a regular file");
  std::string bytes;
  char piece[4096];
  for (;;) {
    ssize_t got = ::read(file.fd, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) stop_pass("cannot read " + shown_path(name), errno);
    // An empty file ends here at once and gives an empty string, distinct from the nullopt of a
    // missing one.
    if (got == 0) break;
    bytes.append(piece, static_cast<size_t>(got));
  }
  return bytes;
}

bool entry_exists(const std::string& name) {
  struct stat status {};
  if (::lstat(name.c_str(), &status) == 0) return true;
  if (errno != ENOENT) stop_pass("cannot examine " + shown_path(name), errno);
  return false;
}
