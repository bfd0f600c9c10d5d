// Preloaded into `jwtlens serve` by api_test.py: lets the first
// JWTLENS_TEST_THREADS calls of pthread_create through and fails the rest
// with EAGAIN, as a process at its thread limit sees them.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

typedef int (*create_fn)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

static atomic_long g_started;

int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*run)(void *), void *arg) {
  const char *allowed = getenv("JWTLENS_TEST_THREADS");
  if (allowed && atomic_fetch_add(&g_started, 1) >= atol(allowed)) return EAGAIN;
  create_fn real = NULL;
  void *sym = dlsym(RTLD_NEXT, "pthread_create");
  memcpy(&real, &sym, sizeof real);  // ISO C has no cast from object to function pointer
  return real ? real(thread, attr, run, arg) : EAGAIN;
}
