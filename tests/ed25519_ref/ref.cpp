// The reference engine: the library's first Ed25519, exact and slow, kept to
// compare the engine with. Verification keeps its own acceptance rule: S is
// tested only for its top bit, never against L. SHA-512 and wiping are the
// crypto layer's; the arithmetic is its own (group.h).
#include "ed25519_ref/ref.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/crypto.h"
#include "crypto/wipe.h"
#include "ed25519_ref/group.h"

namespace jwtlens::ed25519_ref {
namespace {

static_assert(SIZE_MAX >= UINT64_MAX, "message lengths are handed to SHA-512 as size_t");

using Bytes64 = std::array<uint8_t, 64>;

std::span<const uint8_t> message_span(const uint8_t *message, uint64_t len) {
  return {message, static_cast<size_t>(len)};
}

// ---------------------------------------------------------------- hashing

// h = SHA-512(seed); the secret scalar a is h[0..31] clamped (a multiple of
// 8 in [2^254, 2^255), never reduced mod L), the prefix is h[32..63].
struct ExpandedSeed {
  Wiped<64> h;
  bool hashed;
  explicit ExpandedSeed(const uint8_t *seed)
      : hashed(crypto::sha512_parts({std::span(seed, 32)}, std::span(h.bytes))) {
    h.bytes[0] &= 0xf8;
    h.bytes[31] &= 0x7f;
    h.bytes[31] |= 0x40;
  }
  In32 scalar() const { return In32(h.bytes.data(), 32); }
  In32 prefix() const { return In32(h.bytes.data() + 32, 32); }
};

// k = SHA-512(R || A || message) mod L; false if hashing failed.
bool challenge(Out32 k, In32 r_enc, In32 a_enc, const uint8_t *message, uint64_t len) {
  Bytes64 h;
  if (!crypto::sha512_parts({r_enc, a_enc, message_span(message, len)}, h)) return false;
  mod_l_full(k, h);
  return true;
}

// ---------------------------------------------------------------- scalars

// The encoding of s * B, with B decoded afresh.
void base_mul_encoded(Out32 out, In32 s) {
  Point b, p;
  point_decompress(b, BASE_ENC);
  pt_mul(p, b, s);
  point_compress(out, p);
}

}  // namespace

int32_t public_key(const uint8_t *seed, uint8_t *public_key_out) {
  if (!seed || !public_key_out) return -1;
  const ExpandedSeed e(seed);
  if (!e.hashed) return -1;
  base_mul_encoded(Out32(public_key_out, 32), e.scalar());
  return 0;
}

int32_t sign(const uint8_t *seed, const uint8_t *message, uint64_t message_len,
             uint8_t *signature_out) {
  if (!seed || !message || !signature_out) return -1;
  const ExpandedSeed e(seed);
  if (!e.hashed) return -1;

  // The nonce r = SHA-512(prefix || message) mod L.
  Wiped<64> rh;
  Wiped<32> r;
  if (!crypto::sha512_parts({e.prefix(), message_span(message, message_len)},
                            std::span(rh.bytes))) {
    return -1;
  }
  mod_l_full(r.bytes, rh.bytes);

  Bytes32 a_enc, r_enc, k, s;
  base_mul_encoded(a_enc, e.scalar());
  base_mul_encoded(r_enc, r.bytes);
  if (!challenge(k, r_enc, a_enc, message, message_len)) return -1;
  mul_add_mod_l(s, e.scalar(), k, r.bytes);

  std::copy(r_enc.begin(), r_enc.end(), signature_out);
  std::copy(s.begin(), s.end(), signature_out + 32);
  return 0;
}

int32_t verify(const uint8_t *public_key, const uint8_t *message, uint64_t message_len,
               const uint8_t *signature) {
  if (!public_key || !message || !signature) return -1;
  // Only the top bit of S is tested: S is not compared with L.
  if (signature[63] & 0x80) return 0;

  const In32 r_enc(signature, 32), s(signature + 32, 32), a_enc(public_key, 32);
  Point r, a;
  point_decompress(r, r_enc);
  point_decompress(a, a_enc);
  if (point_failed(r) || point_failed(a)) return 0;

  Bytes32 k;
  if (!challenge(k, r_enc, a_enc, message, message_len)) return 0;

  // S B = R + k A, without the cofactor, compared through the encodings.
  Bytes32 lhs, rhs;
  base_mul_encoded(lhs, s);
  Point ka;
  pt_mul(ka, a, k);
  pt_add(ka, r, ka);
  point_compress(rhs, ka);
  return lhs == rhs ? 1 : 0;
}

}  // namespace jwtlens::ed25519_ref
