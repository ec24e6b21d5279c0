// The exchange files on a system where cron, the BBS and a second run act at the same
// moment: locks taken without waiting, and identity by device and inode, never by name.
#include "exchange_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <string_view>

#include "base/run_failure.h"

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The blocking mode comes off once the file is known to be safe to read or write:
// a later read or write then waits for data as a plain file's does.
void make_blocking(int fd, const char* name) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    stop_run(failure_cause::cannot_open, name);
}

// A record lock, POSIX or open-file, that another process holds: an emulator may map
// a DOS program's file sharing to one. Looked at before flock, which some network
// file systems carry out as a record lock of the run's own.
bool held_by_record_lock(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

void lock_without_waiting(int fd, const char* name) {
  if (held_by_record_lock(fd)) stop_run(failure_cause::locked, name, EWOULDBLOCK);
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return;
  stop_run(errno == EWOULDBLOCK ? failure_cause::locked : failure_cause::cannot_open, name);
}

// Whether the lease on `fd` is still the read lease granted: a writer's open breaks it,
// and from then on the kernel reports the lease it is being broken to.
bool lease_unbroken(int fd) {
  return ::fcntl(fd, F_GETLEASE) == F_RDLCK;
}

}  // namespace

void open_request_file(const std::string& entry, const char* name, request_file& file) {
  file.entry = entry;
  file.name = name;
  // Without O_NONBLOCK a FIFO with no writer would block the open for good.
  int fd = ::open(entry.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) stop_run(failure_cause::cannot_open, name);
  attach_text_read(fd, file.reader);
  file.reader.name = name;
  struct stat opened;
  if (::fstat(fd, &opened) != 0) stop_run(failure_cause::cannot_open, name);
  if (!S_ISREG(opened.st_mode)) stop_run(failure_cause::not_regular_file, name, 0);
  make_blocking(fd, name);
  lock_without_waiting(fd, name);
  // The run that held the lock may have deleted or replaced the file meanwhile.
  struct stat named;
  if (::stat(entry.c_str(), &named) != 0) stop_run(failure_cause::cannot_open, name);
  if (!same_file(named, opened)) stop_run(failure_cause::cannot_open, name, ENOENT);
  if (::fstat(fd, &file.locked_as) != 0) stop_run(failure_cause::cannot_open, name);
}

unique_fd open_reply_file(const std::string& entry, const char* name,
                          const request_file& requests, reply_access access) {
  int create = access == reply_access::create ? O_CREAT : 0;
  int flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC | create;
  // Read and write, so that replies already written can be read back, but only for a
  // regular file: a FIFO opened for reading too would never find itself without reader.
  struct stat st;
  bool regular_or_none = ::stat(entry.c_str(), &st) == 0 ? S_ISREG(st.st_mode) : errno == ENOENT;
  unique_fd file(regular_or_none ? ::open(entry.c_str(), O_RDWR | flags, 0666) : -1);
  if (file.fd >= 0 && (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))) file.reset();
  if (file.fd < 0) file.reset(::open(entry.c_str(), O_WRONLY | flags, 0666));
  if (file.fd < 0) {
    if (access == reply_access::probe && errno == ENOENT) {
      if (::faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) != 0)
        stop_run(failure_cause::cannot_open, name);
      return file;
    }
    // ENXIO: a FIFO that nobody reads.
    stop_run(failure_cause::cannot_open, name);
  }
  if (::fstat(file.fd, &st) != 0) stop_run(failure_cause::cannot_open, name);
  if (same_file(st, requests.locked_as)) stop_run(failure_cause::same_file, name, 0);
  lock_without_waiting(file.fd, name);
  make_blocking(file.fd, name);
  // An empty file is left as it is: truncating it anyway makes some file systems
  // write the whole new file out at close, as if replacing an old one.
  if (access == reply_access::create && S_ISREG(st.st_mode) &&
      (::fstat(file.fd, &st) != 0 || st.st_size > 0) && ::ftruncate(file.fd, 0) != 0)
    stop_run(failure_cause::write_failed, name);
  return file;
}

reply_directory open_reply_directory(const std::string& entry, int reply_fd) {
  auto stop = [](int error = errno) { stop_run(failure_cause::cannot_open, reply_directory_name, error); };
  struct stat reply;
  if (::fstat(reply_fd, &reply) != 0) stop();
  // A device or a FIFO keeps nothing on disk that a sync of its directory would save.
  if (!S_ISREG(reply.st_mode)) return {};
  reply_directory found;  // no descriptor while the links stay in the working directory
  bool readable = true;
  std::string name = entry;
  // On the heap: a run may have only a few KiB of stack.
  std::string target(PATH_MAX, '\0');
  for (int links = 0;; ++links) {
    int at = found.fd.fd >= 0 ? found.fd.fd : AT_FDCWD;
    ssize_t size = ::readlinkat(at, name.c_str(), target.data(), target.size());
    if (size < 0 && errno == EINVAL) break;  // no link: the file's own entry
    if (size < 0) stop();
    if (links == max_followed_links) stop(ELOOP);
    if (static_cast<size_t>(size) == target.size()) stop(ENAMETOOLONG);
    std::string_view path(target.data(), static_cast<size_t>(size));
    size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) {
      // Relative to the directory the link lies in, as the kernel takes it. A directory
      // that may be entered but not read is held all the same, to follow links in.
      std::string parent(path.substr(0, slash == 0 ? 1 : slash));
      int next = ::openat(at, parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      readable = next >= 0;
      if (next < 0 && errno == EACCES)
        next = ::openat(at, parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (next < 0) stop();
      found.fd.reset(next);
      path.remove_prefix(slash + 1);
    }
    name.assign(path);
  }
  if (found.fd.fd < 0) return found;
  struct stat named, there, here;
  if (::fstatat(found.fd.fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) stop();
  // The links changed since the reply file was opened: where it lies is not known.
  if (!same_file(named, reply)) stop(ENOENT);
  if (::fstat(found.fd.fd, &there) != 0 || ::stat(".", &here) != 0) stop();
  if (same_file(there, here)) return {};
  if (!readable) {
    // A directory that may not be read cannot be synced on its own: its file system is.
    found.fd.reset(::fcntl(reply_fd, F_DUPFD_CLOEXEC, 0));
    if (found.fd.fd < 0) stop();
    found.whole_file_system = true;
  }
  return found;
}

int sync_reply_directory(const reply_directory& directory) {
  if (directory.fd.fd < 0) return 0;
  if (directory.whole_file_system) return ::syncfs(directory.fd.fd) == 0 ? 0 : errno;
  return sync_directory(directory.fd.fd);
}

int sync_directory(int directory) {
  return ::fsync(directory) == 0 || errno == EINVAL ? 0 : errno;
}

void check_request_unchanged(const request_file& file) {
  struct stat named;
  if (::stat(file.entry.c_str(), &named) != 0) {
    // Gone already: there is nothing left to delete, and nothing unanswered in it.
    if (errno == ENOENT) return;
    stop_run(failure_cause::changed, file.name);
  }
  struct stat now;
  if (::fstat(file.reader.fd, &now) != 0) stop_run(failure_cause::changed, file.name);
  const struct stat& then = file.locked_as;
  bool unchanged = same_file(named, then) && now.st_size == then.st_size &&
                   now.st_mtim.tv_sec == then.st_mtim.tv_sec &&
                   now.st_mtim.tv_nsec == then.st_mtim.tv_nsec;
  if (!unchanged) stop_run(failure_cause::changed, file.name, 0);
}

lease_state lease_request_file(const request_file& file) {
  // A broken lease is told by a signal, SIGIO unless set otherwise, which would end
  // the run: it is blocked, and the break is read from the lease itself.
  sigset_t lease_signal;
  sigemptyset(&lease_signal);
  sigaddset(&lease_signal, SIGIO);
  if (::sigprocmask(SIG_BLOCK, &lease_signal, nullptr) != 0)
    stop_run(failure_cause::delete_failed, file.name);
  if (::fcntl(file.reader.fd, F_SETLEASE, F_RDLCK) == 0) return lease_state::held;
  // EACCES: neither the owner nor CAP_LEASE; EINVAL, ENOLCK: no leases on this file
  // system. The run goes on as it would without leases.
  if (errno == EACCES || errno == EINVAL || errno == ENOLCK) return lease_state::unavailable;
  if (errno == EAGAIN) stop_run(failure_cause::being_written, file.name, 0);
  stop_run(failure_cause::delete_failed, file.name);
}

void release_request_file(const request_file& file) {
  ::fcntl(file.reader.fd, F_SETLEASE, F_UNLCK);
}

delete_outcome delete_request_file(const request_file& file, lease_state lease) {
  bool leased = lease == lease_state::held;
  // A writer whose open began while the lease was held waits in open() and has broken
  // it: the file stays for a later run to answer whole.
  if (leased && !lease_unbroken(file.reader.fd)) {
    release_request_file(file);
    stop_run(failure_cause::being_written, file.name, 0);
  }
  if (::unlink(file.entry.c_str()) != 0 && errno != ENOENT)
    stop_run(failure_cause::delete_failed, file.name);
  bool late = leased && !lease_unbroken(file.reader.fd);
  if (leased) release_request_file(file);
  return late ? delete_outcome::late_writer : delete_outcome::deleted;
}

void check_deletable(const request_file& file) {
  const char* name = file.name;
  if (::faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) != 0)
    stop_run(failure_cause::delete_failed, name);
  struct stat directory, entry;
  if (::stat(".", &directory) != 0 || ::lstat(file.entry.c_str(), &entry) != 0)
    stop_run(failure_cause::delete_failed, name);
  // In a sticky directory only the owner of the file or of the directory may delete.
  uid_t me = ::geteuid();
  if ((directory.st_mode & S_ISVTX) && me != 0 && me != directory.st_uid && me != entry.st_uid)
    stop_run(failure_cause::delete_failed, name, EPERM);
}
