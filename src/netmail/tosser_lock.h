// The tosser's lock: the busy file a tosser such as crashmail makes beside its prefs and
// waits on; a pass waits for it too, makes it exclusively, and removes only its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/unique_fd.h"

/// A lock file this pass made. Its descriptor holds an flock(2) on the file for as long
/// as the pass runs, so that a later pass can tell for certain whether its maker is gone.
/// A guard process removes it when the pass is killed, so that the tosser, which knows
/// nothing of the flock, is not kept waiting.
struct tosser_lock {
  std::string path{};
  unique_fd fd{};
  dev_t device = 0;
  ino_t inode = 0;
  std::string text{};      // what the pass wrote into it
  unique_fd guard_socket{};  // the pass's end: a byte or its close tells the guard
  pid_t guard = -1;

  tosser_lock() = default;
  /// Moved, the guard goes with the socket: the one moved from waits for no guard.
  tosser_lock(tosser_lock&& other) noexcept { swap(other); }
  tosser_lock& operator=(tosser_lock&& other) noexcept {
    swap(other);
    return *this;
  }
  void swap(tosser_lock& other) noexcept {
    std::swap(path, other.path);
    std::swap(fd.fd, other.fd.fd);
    std::swap(device, other.device);
    std::swap(inode, other.inode);
    std::swap(text, other.text);
    std::swap(guard_socket.fd, other.guard_socket.fd);
    std::swap(guard, other.guard);
  }
  /// A lock still held is removed as release_tosser_lock does, its failure unsaid: a
  /// pass that stops early must not stop the tosser too.
  ~tosser_lock();
};

/// What a lock file there says about who holds it.
enum class lock_holder {
  none,          // no such file: the lock is free
  tosser,        // a file this program did not make: the tosser's, never removed here
  live_pass,     // one this program made, whose maker still holds its flock
  killed_pass,   // one this program made, whose maker is gone: stale, removed by the next
};

/// The text a pass writes into its lock: "molvek-netmail PID BOOT_ID", a line feed.
std::string lock_text(long pid, std::string_view boot_id);

/// The PID a lock's bytes name when this program wrote them; nothing for any other bytes
/// (crashmail's lock is empty).
std::optional<long> lock_maker(std::string_view bytes);

/// Who holds the lock at `path` now. Throws netmail_failure, naming the file, when it is
/// a directory, a link or not a regular file, or cannot be read.
lock_holder examine_tosser_lock(const std::string& path);

/// How long a pass waits for the tosser's lock before it says that it waits.
inline constexpr std::chrono::milliseconds tosser_lock_patience{5000};

/// Waits while `path` exists, removing a stale lock this program made, then makes it: its
/// text written, synced and held under a name of its own (`path`.molvek-netmail-PID.tmp,
/// made with O_CREAT|O_EXCL), then linked into place, which fails while a lock is there.
/// A wait longer than `patience` is said once on standard error. Throws netmail_failure
/// naming the file.
tosser_lock take_tosser_lock(const std::string& path, std::chrono::milliseconds patience);

/// Removes the lock file if it is still the one this pass made, with its text (a tosser
/// that took it over in its own test-then-create race removes it), then lets its flock go
/// and its guard end; nothing for a lock never taken. Throws netmail_failure when the
/// file cannot be removed.
void release_tosser_lock(tosser_lock& lock);
