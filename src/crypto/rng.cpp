/*
 * Turns getrandom, which may return fewer bytes than asked, into an all-or-nothing fill; after -1
 * the buffer may be partly written.
 */
#include "crypto/rng.h"

#include <sys/random.h>

#include <cerrno>

namespace jwtlens {

int jwt_rng(void *, unsigned char *buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    const ssize_t got = getrandom(buf + done, len - done, 0);
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return -1;
    }
  }
  return 0;
}

}  // namespace jwtlens
