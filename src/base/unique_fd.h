// An owned file descriptor: closed when its owner goes, however the owner goes,
// so that no early return or thrown failure leaks one.
#pragma once

#include <unistd.h>

#include <utility>

/// Owns one descriptor, or none (-1).
struct unique_fd {
  int fd = -1;

  unique_fd() = default;
  explicit unique_fd(int owned) : fd(owned) {}
  unique_fd(unique_fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd, -1));
    return *this;
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  ~unique_fd() { reset(); }

  /// Closes what is owned (errors ignored: nothing was written through it) and takes `owned`.
  void reset(int owned = -1) {
    if (fd >= 0) ::close(fd);
    fd = owned;
  }
  /// Gives up ownership without closing.
  int release() { return std::exchange(fd, -1); }
};
