// The check reads the reply back through its entry: crashmail's create truncates and
// rewrites the file in place, so the same inode alone proves nothing.
#include "netmail/reply_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"
#include "netmail/netmail_failure.h"

uint64_t reply_checksum(std::string_view bytes, uint64_t start) {
  uint64_t hash = start;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

written_reply written_as(const netmail_area& area, const std::string& name, std::string_view bytes) {
  struct stat status {};
  if (::fstatat(area.directory.fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    stop_pass("cannot examine " + area.path + "/" + name, errno);
  return {status.st_dev, status.st_ino, bytes.size(), reply_checksum(bytes)};
}

bool reply_intact(const netmail_area& area, const std::string& name, const written_reply& written) {
  const std::string shown = area.path + "/" + name;
  unique_fd file(
      ::openat(area.directory.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0) {
    if (errno == ENOENT || errno == ELOOP || errno == EISDIR || errno == ENXIO) return false;
    stop_pass("cannot open " + shown, errno);
  }
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) stop_pass("cannot examine " + shown, errno);
  if (status.st_dev != written.device || status.st_ino != written.inode ||
      static_cast<uint64_t>(status.st_size) != written.size)
    return false;
  uint64_t hash = reply_checksum({});
  uint64_t total = 0;
  char piece[65536];
  for (;;) {
    ssize_t got = ::pread(file.fd, piece, sizeof piece, static_cast<off_t>(total));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) stop_pass("cannot read " + shown, errno);
    if (got == 0) break;
    hash = reply_checksum(std::string_view(piece, static_cast<size_t>(got)), hash);
    total += static_cast<uint64_t>(got);
  }
  return total == written.size && hash == written.checksum;
}
