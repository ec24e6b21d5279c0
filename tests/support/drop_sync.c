// A broken variant of a program for the power-loss tests: preloaded with
// MOLVEK_DROP_SYNC=N, its N-th sync (fsync, fdatasync or syncfs) returns 0 unsynced.
//
// The library takes itself out of the environment as it starts, so that the programs
// this one runs (molvek, under the gateway) sync as they were built to.
#define _GNU_SOURCE
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

// The sync to drop and the syncs so far, of this process: a preloaded library has no
// caller to keep them for it.
static struct {
  long drop;
  long made;
} syncs;

__attribute__((constructor)) static void take_the_number(void) {
  const char* number = getenv("MOLVEK_DROP_SYNC");
  syncs.drop = number ? atol(number) : 0;
  unsetenv("LD_PRELOAD");
}

static int dropped(void) { return ++syncs.made == syncs.drop; }

int fsync(int fd) { return dropped() ? 0 : (int)syscall(SYS_fsync, fd); }

int fdatasync(int fd) { return dropped() ? 0 : (int)syscall(SYS_fdatasync, fd); }

int syncfs(int fd) { return dropped() ? 0 : (int)syscall(SYS_syncfs, fd); }
