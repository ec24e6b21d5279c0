// The tosser's lock as crashmail keeps it: a stat, then a create, and an unlink at the end;
// a pass links it into place whole instead, and names itself in it for the next pass.
#include "netmail/tosser_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "netmail/durable_file.h"
#include "netmail/netmail_failure.h"
#include "netmail/pass_lines.h"

namespace {

constexpr std::string_view maker_word = "molvek-netmail ";
// A lock's text is short; more than this is not one this program wrote.
constexpr size_t lock_text_limit = 128;

std::string boot_id() {
  try {
    std::optional<std::string> bytes = read_small_file("/proc/sys/kernel/random/boot_id");
    if (bytes && !bytes->empty() && bytes->back() == '\n') bytes->pop_back();
    if (bytes && !bytes->empty() && bytes->find_first_of(" \n") == std::string::npos) return *bytes;
  } catch (const netmail_failure&) {
  }
  return "unknown";
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string named(const std::string& path) { return "the tosser's lock " + path; }

// Up to lock_text_limit bytes from the start of `fd`; -1 with errno on failure.
ssize_t read_head(int fd, char* bytes) {
  size_t got = 0;
  while (got < lock_text_limit) {
    ssize_t n = ::pread(fd, bytes + got, lock_text_limit - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Whether the entry at `path` is still the file open as `fd`.
bool still_there(const char* path, int fd) {
  struct stat open_file {}, entry {};
  return ::fstat(fd, &open_file) == 0 && ::lstat(path, &entry) == 0 &&
         open_file.st_dev == entry.st_dev && open_file.st_ino == entry.st_ino;
}

// A look at the lock file: who holds it, the PID it names, and for a killed pass's lock
// the file open with its flock taken, so that no other pass removes it meanwhile.
struct lock_look {
  lock_holder holder = lock_holder::none;
  long pid = 0;
  unique_fd held{};
};

lock_look look_at(const std::string& path) {
  lock_look look;
  unique_fd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.fd < 0) {
    if (errno == ENOENT) return look;
    if (errno == ELOOP) stop_pass(named(path) + " is a symbolic link, not a lock file");
    stop_pass("cannot read " + named(path), errno);
  }
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) stop_pass("cannot examine " + named(path), errno);
  if (S_ISDIR(status.st_mode)) stop_pass(named(path) + " is a directory, not a lock file");
  if (!S_ISREG(status.st_mode)) stop_pass(named(path) + " is not a regular file");
  char bytes[lock_text_limit];
  ssize_t size = read_head(file.fd, bytes);
  if (size < 0) stop_pass("cannot read " + named(path), errno);
  std::optional<long> pid = lock_maker(std::string_view(bytes, static_cast<size_t>(size)));
  look.holder = lock_holder::tosser;
  if (!pid) return look;
  look.pid = *pid;
  if (::flock(file.fd, LOCK_EX | LOCK_NB) == 0) {
    look.holder = lock_holder::killed_pass;
    look.held = std::move(file);
  } else if (errno == EWOULDBLOCK) {
    look.holder = lock_holder::live_pass;
  } else {
    stop_pass("cannot test " + named(path), errno);
  }
  return look;
}

void remove_stale(const std::string& path, const lock_look& look) {
  if (!still_there(path.c_str(), look.held.fd)) return;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    stop_pass("cannot remove " + named(path) + " that a killed pass left", errno);
  say_line("molvek-netmail: removed " + named(path) + " that a killed pass (pid " +
           std::to_string(look.pid) + ") left");
}

void pause_briefly() {
  timespec step{0, 100 * 1000 * 1000};
  while (::nanosleep(&step, &step) != 0 && errno == EINTR) {
  }
}

// Removes the file at `path` if it holds `text` (or nothing, with `or_empty`): a file
// of this pass's, which only this pass holds. Its flock is waited for, since a pass
// that is ending may close its files after the guard's socket. Only async-signal-safe
// calls, for the guard.
void remove_if_left(const char* path, std::string_view text, bool or_empty) {
  int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  char bytes[lock_text_limit];
  const ssize_t size = read_head(fd, bytes);
  const bool own = size == static_cast<ssize_t>(text.size()) &&
                   std::memcmp(bytes, text.data(), text.size()) == 0;
  if ((own || (or_empty && size == 0)) && ::flock(fd, LOCK_EX) == 0 && still_there(path, fd))
    ::unlink(path);
  ::close(fd);
}

// The guard: a child that waits for the pass's end, seen as a byte or the end of a socket
// only the pass holds, and then removes the lock and its prepared file if they are still
// the pass's own. Only async-signal-safe calls, as after any fork.
[[noreturn]] void guard(int watch, const char* path, const char* prepared, std::string_view text) {
  // A stop of the whole service signals the guard with the pass: it must outlive it.
  ::signal(SIGTERM, SIG_IGN);
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  const long open_max = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
  for (int fd = 0; fd < open_max; ++fd)
    if (fd != watch) ::close(fd);
  char byte;
  while (::read(watch, &byte, 1) < 0 && errno == EINTR) {
  }
  // The lock only with this pass's text: crashmail's (empty) or another pass's stays. The
  // prepared file bears this pass's PID in its name, and is empty until it is written.
  remove_if_left(path, text, false);
  remove_if_left(prepared, text, true);
  ::_exit(0);
}

void start_guard(tosser_lock& lock, const std::string& prepared) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    stop_pass("cannot make a socket pair for " + named(lock.path), errno);
  unique_fd watch(ends[0]);
  lock.guard_socket.reset(ends[1]);
  pid_t child = ::fork();
  if (child < 0) stop_pass("cannot start the guard of " + named(lock.path), errno);
  if (child == 0) guard(watch.fd, lock.path.c_str(), prepared.c_str(), lock.text);
  lock.guard = child;
}

// A byte, then the socket's close, tell the guard the pass is done: it removes what the
// pass left of the lock (a removal that failed), and ends. Either suffices.
void stop_guard(tosser_lock& lock) {
  if (lock.guard_socket.fd >= 0) {
    const char done = 1;
    ssize_t ignored = ::send(lock.guard_socket.fd, &done, 1, MSG_NOSIGNAL);
    (void)ignored;
  }
  lock.guard_socket.reset();
  if (lock.guard <= 0) return;
  while (::waitpid(lock.guard, nullptr, 0) < 0 && errno == EINTR) {
  }
  lock.guard = -1;
}

// The lock's text, held and synced under a name of this pass's own beside the lock, to
// be linked into place: the lock then appears whole and held at once, so that no kill
// or power loss leaves it empty, as the tosser's is. The name goes with this.
struct prepared_lock {
  std::string name{};
  unique_fd fd{};
  prepared_lock() = default;
  prepared_lock(const prepared_lock&) = delete;
  prepared_lock& operator=(const prepared_lock&) = delete;
  ~prepared_lock() {
    if (!name.empty()) ::unlink(name.c_str());
  }
};

void prepare(const std::string& path, const std::string& name, const std::string& text,
             prepared_lock& prepared) {
  for (bool again = true;;) {
    prepared.fd.reset(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY |
                                               O_CLOEXEC,
                             0644));
    if (prepared.fd.fd >= 0) break;
    // Left by a killed process that had this PID before.
    if (errno == EEXIST && again && ::unlink(name.c_str()) == 0) {
      again = false;
      continue;
    }
    stop_pass("cannot make " + named(path), errno);
  }
  prepared.name = name;
  if (::flock(prepared.fd.fd, LOCK_EX | LOCK_NB) != 0) stop_pass("cannot hold " + named(path), errno);
  write_all(prepared.fd.fd, text, name);
  if (::fsync(prepared.fd.fd) != 0) stop_pass("cannot sync " + name, errno);
}

// The lock, linked into place from `prepared`: its own name goes, and the entry is made
// durable.
void hold_linked(tosser_lock& lock, prepared_lock& prepared) {
  lock.fd = std::move(prepared.fd);
  struct stat status {};
  if (::fstat(lock.fd.fd, &status) != 0) stop_pass("cannot examine " + named(lock.path), errno);
  lock.device = status.st_dev;
  lock.inode = status.st_ino;
  if (::unlink(prepared.name.c_str()) != 0) stop_pass("cannot remove " + prepared.name, errno);
  prepared.name.clear();
  sync_directory(directory_of(lock.path));
}

// Whether the lock still holds this pass's text: crashmail, which tests for the lock
// and then creates it with O_TRUNC, may have taken it over in between.
bool holds_own_text(const tosser_lock& lock) {
  char bytes[lock_text_limit];
  return read_head(lock.fd.fd, bytes) == static_cast<ssize_t>(lock.text.size()) &&
         std::memcmp(bytes, lock.text.data(), lock.text.size()) == 0;
}

}  // namespace

tosser_lock::~tosser_lock() {
  try {
    release_tosser_lock(*this);
  } catch (const netmail_failure&) {
  }
  // The guard waits for the lock's flock: it is let go before the guard is told.
  fd.reset();
  stop_guard(*this);
}

std::string lock_text(long pid, std::string_view boot_id) {
  return std::string(maker_word).append(std::to_string(pid)).append(" ").append(boot_id).append("\n");
}

std::optional<long> lock_maker(std::string_view bytes) {
  if (!bytes.starts_with(maker_word) || !bytes.ends_with('\n')) return std::nullopt;
  bytes.remove_prefix(maker_word.size());
  bytes.remove_suffix(1);
  long pid = 0;
  size_t digits = 0;
  while (digits < bytes.size() && digits < 10 && bytes[digits] >= '0' && bytes[digits] <= '9')
    pid = pid * 10 + (bytes[digits++] - '0');
  if (digits == 0 || pid == 0 || digits + 1 >= bytes.size() || bytes[digits] != ' ' ||
      bytes.substr(digits + 1).find_first_of(" \n") != std::string_view::npos)
    return std::nullopt;
  return pid;
}

lock_holder examine_tosser_lock(const std::string& path) { return look_at(path).holder; }

tosser_lock take_tosser_lock(const std::string& path, std::chrono::milliseconds patience) {
  const auto start = std::chrono::steady_clock::now();
  bool said = false;
  tosser_lock lock;
  lock.path = path;
  const long pid = static_cast<long>(::getpid());
  lock.text = lock_text(pid, boot_id());
  const std::string prepared_name = path + ".molvek-netmail-" + std::to_string(pid) + ".tmp";
  // The guard first: a kill at any point after leaves neither the lock nor its file.
  start_guard(lock, prepared_name);
  prepared_lock prepared;
  prepare(path, prepared_name, lock.text, prepared);
  for (;;) {
    if (::link(prepared.name.c_str(), path.c_str()) == 0) {
      hold_linked(lock, prepared);
      return lock;
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST) stop_pass("cannot make " + named(path), errno);
    lock_look look = look_at(path);
    if (look.holder == lock_holder::killed_pass) remove_stale(path, look);
    if (look.holder == lock_holder::killed_pass || look.holder == lock_holder::none) continue;
    if (!said && std::chrono::steady_clock::now() - start >= patience) {
      say_line("molvek-netmail: waiting for " + named(path) +
               (look.holder == lock_holder::live_pass
                    ? " (held by molvek-netmail, pid " + std::to_string(look.pid) + ")"
                    : " (the tosser's)"));
      said = true;
    }
    pause_briefly();
  }
}

void release_tosser_lock(tosser_lock& lock) {
  if (lock.fd.fd < 0) return;
  // Only the file this pass made, still with its text: after a tosser that ignored it
  // has removed it, the entry may be the tosser's own, and a tosser that took it over
  // removes it when it ends.
  int error = 0;
  if (still_there(lock.path.c_str(), lock.fd.fd) && holds_own_text(lock) &&
      ::unlink(lock.path.c_str()) != 0 && errno != ENOENT)
    error = errno;
  // The flock goes before the guard is told, since the guard waits for it to remove a
  // lock whose removal failed here.
  lock.fd.reset();
  stop_guard(lock);
  if (error != 0) stop_pass("cannot remove " + named(lock.path), error);
  sync_directory(directory_of(lock.path));
}
