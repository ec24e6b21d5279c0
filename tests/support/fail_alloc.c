// Allocation failure on demand, preloaded into the built program by the memory-fault
// tests: the N-th malloc, calloc or realloc counted from the start of main returns NULL.
//
// Counting starts when main is entered (the library hands __libc_start_main a main of
// its own), so the dynamic loader and the C++ runtime's start-up are never counted and
// the same N names the same allocation in every run. The environment says what to do:
//   FAIL_ALLOC_AT=N       the allocation that fails (none when unset or 0)
//   FAIL_ALLOC_ONWARD=1   every later allocation fails too, as when memory stays short
//   FAIL_ALLOC_TALLY=path at exit, "<allocations counted> <allocations failed>" is written there
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* old, size_t size);

typedef int (*main_function)(int, char**, char**);
typedef int (*start_function)(main_function, int, char**, void (*)(void), void (*)(void),
                              void (*)(void), void*);

// The state of one process, set once when main starts: a preloaded allocator has no
// caller to hand it to.
static struct {
  main_function real_main;
  int counting;
  long fail_at;
  int onward;
  const char* tally_path;
  long counted;
  long failed;
} state;

// Whether the allocation being made now is one that fails.
static int fails_now(void) {
  if (!state.counting) return 0;
  long n = ++state.counted;
  int fails = state.fail_at > 0 && (n == state.fail_at || (state.onward && n > state.fail_at));
  if (fails) {
    ++state.failed;
    errno = ENOMEM;
  }
  return fails;
}

void* malloc(size_t size) { return fails_now() ? NULL : __libc_malloc(size); }

void* calloc(size_t count, size_t size) {
  return fails_now() ? NULL : __libc_calloc(count, size);
}

void* realloc(void* old, size_t size) { return fails_now() ? NULL : __libc_realloc(old, size); }

static int counting_main(int argc, char** argv, char** envp) {
  const char* at = getenv("FAIL_ALLOC_AT");
  const char* onward = getenv("FAIL_ALLOC_ONWARD");
  state.fail_at = at ? strtol(at, NULL, 10) : 0;
  state.onward = onward && strcmp(onward, "1") == 0;
  state.tally_path = getenv("FAIL_ALLOC_TALLY");
  state.counting = 1;
  return state.real_main(argc, argv, envp);
}

int __libc_start_main(main_function main, int argc, char** argv, void (*init)(void),
                      void (*fini)(void), void (*rtld_fini)(void), void* stack_end) {
  state.real_main = main;
  start_function next = (start_function)dlsym(RTLD_NEXT, "__libc_start_main");
  return next(counting_main, argc, argv, init, fini, rtld_fini, stack_end);
}

// Written with system calls and a buffer on the stack: at exit, memory may still be short.
__attribute__((destructor)) static void write_tally(void) {
  if (!state.tally_path) return;
  char text[64];
  int size = snprintf(text, sizeof text, "%ld %ld\n", state.counted, state.failed);
  int fd = open(state.tally_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, text, (size_t)size) != size) unlink(state.tally_path);
  close(fd);
}
