/* malloc, calloc and realloc of the whole process, and the library's own
   mmap of per-thread pages, failing on demand. */
#define _GNU_SOURCE
#include "failing_alloc.h"

#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/types.h>

#if defined(__SANITIZE_ADDRESS__)
/* Under AddressSanitizer the blocks come from its allocator, which frees
   them and checks their use. */
void *__interceptor_malloc(size_t n);
void *__interceptor_calloc(size_t count, size_t size);
void *__interceptor_realloc(void *p, size_t n);
#define REAL(f) __interceptor_##f
#else
void *__libc_malloc(size_t n);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t n);
#define REAL(f) __libc_##f
#endif

static long g_left = -1; /* allocations that still succeed; -1: never fail */
static int g_once;
static int g_failed;

void alloc_fail_after(long n, int once) {
  g_failed = 0;
  g_once = once;
  g_left = n;
}

int alloc_disarm(void) {
  g_left = -1;
  return g_failed;
}

static int fail_now(void) {
  if (g_left < 0) return 0;
  if (g_left > 0) {
    --g_left;
    return 0;
  }
  g_failed = 1;
  if (g_once) g_left = -1;
  return 1;
}

void *malloc(size_t n) { return fail_now() ? NULL : REAL(malloc)(n); }
void *calloc(size_t count, size_t size) { return fail_now() ? NULL : REAL(calloc)(count, size); }
void *realloc(void *p, size_t n) { return fail_now() ? NULL : REAL(realloc)(p, n); }

/* glibc's own mappings (malloc's, thread stacks) do not come through here. */
void *mmap(void *addr, size_t len, int prot, int flags, int fd, off_t off) {
  typedef void *(*mmap_fn)(void *, size_t, int, int, int, off_t);
  static mmap_fn real;
  if (!real) *(void **)&real = dlsym(RTLD_NEXT, "mmap"); /* as POSIX shows for dlsym */
  if (fail_now()) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return real(addr, len, prot, flags, fd, off);
}
