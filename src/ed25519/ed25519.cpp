// Ed25519 keys, signing and verification, and the three exports.
#include "ed25519/ed25519.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <span>

#include "crypto/crypto.h"
#include "crypto/wipe.h"
#include "ed25519/group.h"
#include "ed25519/scalar.h"
#include "jwtlens.h"

namespace jwtlens::ed25519 {
namespace {

static_assert(SIZE_MAX >= UINT64_MAX, "message lengths are handed to SHA-512 as size_t");

using Bytes64 = std::array<uint8_t, 64>;

// SHA-512 of the parts in order, from the crypto backend behind the token
// layer's seam. It may fail (OpenSSL's takes memory): a signature is then
// never made from a hash that was not computed.
bool sha512(std::span<uint8_t, 64> out, std::initializer_list<std::span<const uint8_t>> parts) {
  return crypto::sha512_parts(parts, out);
}

// h = SHA-512(seed); the secret scalar a is h[0..31] clamped (a multiple of
// 8 in [2^254, 2^255), not reduced mod L), the prefix is h[32..63].
struct ExpandedSeed {
  Wiped<64> h;
  bool ok;
  explicit ExpandedSeed(const uint8_t *seed) : ok(sha512(h.bytes, {std::span(seed, 32)})) {
    h.bytes[0] &= 0xf8;
    h.bytes[31] &= 0x7f;
    h.bytes[31] |= 0x40;
  }
  In32 scalar() const { return In32(h.bytes.data(), 32); }
  In32 prefix() const { return In32(h.bytes.data() + 32, 32); }
};

// k = SHA-512(R || A || message) mod L.
bool challenge(Bytes32 &k, In32 r_enc, In32 a_enc, std::span<const uint8_t> message) {
  Bytes64 h;
  if (!sha512(h, {r_enc, a_enc, message})) return false;
  sc_reduce(k, h);
  return true;
}

}  // namespace

int32_t public_key(const uint8_t *seed, uint8_t *public_key_out) {
  if (!seed || !public_key_out) return -1;
  const ExpandedSeed e(seed);
  if (!e.ok) return -1;
  const Bytes32 a = p3_to_bytes(base_mul(e.scalar()));
  std::copy(a.begin(), a.end(), public_key_out);
  return 0;
}

int32_t sign(const uint8_t *seed, const uint8_t *message, uint64_t message_len,
             uint8_t *signature_out) {
  if (!seed || !message || !signature_out) return -1;
  const std::span<const uint8_t> msg(message, static_cast<size_t>(message_len));
  const ExpandedSeed e(seed);
  if (!e.ok) return -1;

  // The nonce r = SHA-512(prefix || message) mod L.
  Wiped<64> rh;
  Wiped<32> r;
  if (!sha512(rh.bytes, {e.prefix(), msg})) return -1;
  sc_reduce(r.bytes, rh.bytes);

  Bytes32 a_enc, r_enc;
  p3_to_bytes_pair(a_enc, base_mul(e.scalar()), r_enc, base_mul(r.bytes));
  Bytes32 k;
  if (!challenge(k, r_enc, a_enc, msg)) return -1;
  Bytes32 s;
  sc_muladd(s, e.scalar(), k, r.bytes);

  std::copy(r_enc.begin(), r_enc.end(), signature_out);
  std::copy(s.begin(), s.end(), signature_out + 32);
  return 0;
}

// Inputs are public: variable time.
int32_t verify(const uint8_t *public_key, const uint8_t *message, uint64_t message_len,
               const uint8_t *signature) {
  if (!public_key || !message || !signature) return -1;
  const In32 r_enc(signature, 32), s(signature + 32, 32), a_enc(public_key, 32);
  if (!sc_is_canonical(s)) return 0;
  P3 a;
  if (!p3_from_bytes_vartime(a, a_enc)) return 0;
  Bytes32 k;
  if (!challenge(k, r_enc, a_enc, std::span(message, static_cast<size_t>(message_len))))
    return NO_HASH;

  // R = S B - k A as group elements: the canonical encoding of the computed
  // point against R's y taken modulo p and R's sign bit. They agree exactly
  // when R decodes to that point (x = 0 with the sign bit never agrees).
  const Bytes32 computed = p2_to_bytes(double_base_mul_vartime(s, a, k));
  Bytes32 expected = fe_to_bytes(fe_from_bytes(r_enc));
  expected[31] = static_cast<uint8_t>(expected[31] | (r_enc[31] & 0x80));
  return computed == expected ? 1 : 0;
}

}  // namespace jwtlens::ed25519

// ---------------------------------------------------------------- exports

extern "C" JWTLENS_API int32_t ed25519_public_key(const uint8_t *seed, uint8_t *public_key_out) {
  return jwtlens::ed25519::public_key(seed, public_key_out);
}

extern "C" JWTLENS_API int32_t ed25519_sign(const uint8_t *seed, const uint8_t *message,
                                            uint64_t message_len, uint8_t *signature_out) {
  return jwtlens::ed25519::sign(seed, message, message_len, signature_out);
}

extern "C" JWTLENS_API int32_t ed25519_verify(const uint8_t *public_key, const uint8_t *message,
                                              uint64_t message_len, const uint8_t *signature) {
  const int32_t r = jwtlens::ed25519::verify(public_key, message, message_len, signature);
  return r == jwtlens::ed25519::NO_HASH ? 0 : r;  // the export's contract: not valid
}
