/* jwt_encode on a thread whose 64 KiB stack cannot hold its frame: with
 * stack clash probes the frame meets the guard page and the process dies of
 * SIGSEGV; without them it may jump the guard, write into whatever mapping
 * lies below and answer as if nothing happened. */
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "jwtlens.h"

static void *encode(void *arg) {
  (void)arg;
  puts(jwt_encode("{\"alg\":\"HS256\"}", "{}", "secret", NULL));
  return NULL;
}

enum { PAGE = 4096, STACK = 64 * 1024, BELOW = 128 * 1024 };

/* The thread's stack sits on a guard page with a writable mapping below it,
 * as another thread's stack or a heap arena may lie. */
static int run_small_stack(void) {
  unsigned char *m =
      mmap(NULL, BELOW + PAGE + STACK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED || mprotect(m + BELOW, PAGE, PROT_NONE) != 0) return 3;
  pthread_attr_t attr;
  pthread_t t;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstack(&attr, m + BELOW + PAGE, STACK) != 0 ||
      pthread_create(&t, &attr, encode, NULL) != 0)
    return 3;
  pthread_join(t, NULL);
  return 0;
}

int main(void) {
  fflush(stdout);
  const pid_t child = fork();
  if (child < 0) return 3;
  if (child == 0) _exit(run_small_stack());
  int status = 0;
  if (waitpid(child, &status, 0) != child) return 3;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) {
    puts("stack clash: the guard page stopped the frame");
    return 0;
  }
  printf("FAIL: the frame did not meet the guard page (status %d)\n", status);
  return 1;
}
