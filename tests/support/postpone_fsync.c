// A broken variant of the run for the power-loss test: preloaded, it postpones every
// fsync and fdatasync to the program's exit, so that the reply's sync comes after the delete.
//
// Each call keeps a duplicate of its descriptor (the run closes the reply file right
// after its sync) and returns 0; at exit the duplicates are synced in the order the
// calls were made, so a trace shows the same syncs, only too late.
#define _GNU_SOURCE
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

enum { most_postponed = 64 };

// The descriptors of one process waiting for their sync: a preloaded library has no
// caller to keep them for it.
static struct {
  int fds[most_postponed];
  int count;
} postponed;

static int postpone(int fd) {
  if (postponed.count == most_postponed) return (int)syscall(SYS_fsync, fd);
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return -1;
  postponed.fds[postponed.count++] = copy;
  return 0;
}

int fsync(int fd) { return postpone(fd); }

int fdatasync(int fd) { return postpone(fd); }

__attribute__((destructor)) static void sync_postponed(void) {
  for (int i = 0; i < postponed.count; ++i) {
    syscall(SYS_fsync, postponed.fds[i]);
    close(postponed.fds[i]);
  }
}
