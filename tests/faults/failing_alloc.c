/* malloc, calloc and realloc of the whole process, failing on demand. */
#include "failing_alloc.h"

#include <stddef.h>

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
