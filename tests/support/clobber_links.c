// A tosser that takes the gateway's numbers, preloaded into a pass: right after each of
// the first MOLVEK_CLOBBER_COUNT links to an N.msg, it writes over that file in place with
// the bytes of MOLVEK_CLOBBER_WITH, as crashmail's create with O_CREAT|O_TRUNC does.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

// How many links this process has written over: a preloaded library has no caller to
// keep the count for it.
static int clobbered;

static int numbered_message(const char* name) {
  const char* dot = strchr(name, '.');
  if (!dot || dot == name || strcmp(dot, ".msg") != 0) return 0;
  for (const char* c = name; c < dot; ++c)
    if (*c < '0' || *c > '9') return 0;
  return 1;
}

static void write_over(int dir, const char* name) {
  const char* with = getenv("MOLVEK_CLOBBER_WITH");
  int from = with ? open(with, O_RDONLY) : -1;
  int to = openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  char bytes[4096];
  ssize_t got;
  while (from >= 0 && to >= 0 && (got = read(from, bytes, sizeof bytes)) > 0)
    if (write(to, bytes, (size_t)got) != got) break;
  if (from >= 0) close(from);
  if (to >= 0) close(to);
}

int linkat(int olddir, const char* oldpath, int newdir, const char* newpath, int flags) {
  int result = (int)syscall(SYS_linkat, olddir, oldpath, newdir, newpath, flags);
  const char* count = getenv("MOLVEK_CLOBBER_COUNT");
  if (result == 0 && count && clobbered < atoi(count) && numbered_message(newpath)) {
    ++clobbered;
    write_over(newdir, newpath);
  }
  return result;
}
