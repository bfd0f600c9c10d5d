// HMAC (RFC 2104) as both crypto backends compute it: the padded key and two
// SHA-2 runs over a digest in pieces that the backend supplies. Nothing here
// allocates; the padded key and the inner digest live in wiping buffers.
#ifndef JWTLENS_CRYPTO_HMAC_H
#define JWTLENS_CRYPTO_HMAC_H

#include <cstring>
#include <span>

#include "crypto/crypto.h"
#include "crypto/wipe.h"

namespace jwtlens::crypto {

// The largest SHA-2 block (SHA-384 and SHA-512); SHA-256's is 64 bytes.
inline constexpr size_t SHA2_BLOCK_MAX = 128;

constexpr size_t block_size(Hash h) { return h == Hash::sha256 ? 64 : SHA2_BLOCK_MAX; }

// `Sha2` runs one digest at a time: start(h), update(bytes) any number of
// times, finish(out) writing hash_size(h) bytes; each false on failure. It
// leaves no state of what it hashed behind once it is destroyed.
template <class Sha2>
bool hmac_with(Sha2 &sha, Hash h, std::span<const uint8_t> key, std::span<const uint8_t> input,
               Digest &out) {
  out.len = 0;
  const size_t n = hash_size(h);
  if (n == 0) return false;
  const size_t block = block_size(h);
  Wiped<SHA2_BLOCK_MAX> pad;
  Wiped<DIGEST_CAPACITY> inner;
  pad.bytes.fill(0);
  bool ok = true;
  if (key.size() > block) {
    ok = sha.start(h) && sha.update(key) && sha.finish(pad.span().first(n));
  } else if (!key.empty()) {
    std::memcpy(pad.data(), key.data(), key.size());
  }
  const std::span<const uint8_t> padded(pad.data(), block);
  for (size_t i = 0; i < block; i++) pad.bytes[i] ^= 0x36;
  ok = ok && sha.start(h) && sha.update(padded) && sha.update(input) &&
       sha.finish(inner.span().first(n));
  for (size_t i = 0; i < block; i++) pad.bytes[i] ^= 0x36 ^ 0x5c;
  ok = ok && sha.start(h) && sha.update(padded) && sha.update(inner.span().first(n)) &&
       sha.finish(std::span(out.bytes).first(n));
  if (ok) out.len = n;
  return ok;
}

// The depth an HMAC over `h` may reach below its caller.
constexpr size_t hmac_stack(Hash h) { return h == Hash::sha256 ? HMAC_SHA256_STACK : HMAC_STACK; }

// scrub_stack over hmac_stack(h), from the frame that made the HMAC.
[[gnu::always_inline]] inline void scrub_hmac_stack(Hash h) {
  if (h == Hash::sha256)
    scrub_stack<HMAC_SHA256_STACK>();
  else
    scrub_stack<HMAC_STACK>();
}

}  // namespace jwtlens::crypto

#endif
