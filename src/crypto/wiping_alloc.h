// The wiping yyjson allocator: every block a parser or writer used is wiped
// before it goes back to the heap, for documents that may hold a secret (a
// private JWK, a request body of the page server). The library, the tool and
// the page server share this one.
#ifndef JWTLENS_CRYPTO_WIPING_ALLOC_H
#define JWTLENS_CRYPTO_WIPING_ALLOC_H

#include <yyjson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/wipe.h"

namespace jwtlens {

// A block carries its size in front of it; the header keeps malloc's
// alignment.
inline constexpr size_t WIPING_BLOCK_HEADER = alignof(std::max_align_t);

inline void *wiping_malloc(void *, size_t size) {
  if (size > SIZE_MAX - WIPING_BLOCK_HEADER) return nullptr;
  auto *p = static_cast<unsigned char *>(std::malloc(size + WIPING_BLOCK_HEADER));
  if (!p) return nullptr;
  std::memcpy(p, &size, sizeof size);
  return p + WIPING_BLOCK_HEADER;
}

inline void wiping_free(void *, void *ptr) {
  if (!ptr) return;
  unsigned char *p = static_cast<unsigned char *>(ptr) - WIPING_BLOCK_HEADER;
  size_t size;
  std::memcpy(&size, p, sizeof size);
  wipe(p, size + WIPING_BLOCK_HEADER);
  std::free(p);
}

// Never in place: the old block is wiped once its bytes have moved.
inline void *wiping_realloc(void *ctx, void *ptr, size_t old_size, size_t size) {
  void *q = wiping_malloc(ctx, size);
  if (!q) return nullptr;
  if (ptr) std::memcpy(q, ptr, old_size < size ? old_size : size);
  wiping_free(ctx, ptr);
  return q;
}

inline constexpr yyjson_alc WIPING_ALLOCATOR = {wiping_malloc, wiping_realloc, wiping_free,
                                                nullptr};

}  // namespace jwtlens

#endif
