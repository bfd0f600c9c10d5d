// Ed25519 keys, signing and verification, and the three exports.
#include "ed25519/ed25519.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <span>

#include "ed25519/group.h"
#include "ed25519/scalar.h"
#include "jwt/crypto.h"
#include "jwt/wipe.h"
#include "jwtlens.h"

namespace jwtlens::ed25519 {
namespace {

static_assert(SIZE_MAX >= UINT64_MAX, "message lengths are handed to SHA-512 as size_t");

using Bytes64 = std::array<uint8_t, 64>;

// Bytes that may hold a secret, wiped when they go out of scope.
template <size_t N>
struct Wiped {
  std::array<uint8_t, N> b{};
  Wiped() = default;
  Wiped(const Wiped &) = delete;
  Wiped &operator=(const Wiped &) = delete;
  ~Wiped() { wipe(b.data(), b.size()); }
};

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
  explicit ExpandedSeed(const uint8_t *seed) : ok(sha512(h.b, {std::span(seed, 32)})) {
    h.b[0] &= 0xf8;
    h.b[31] &= 0x7f;
    h.b[31] |= 0x40;
  }
  In32 scalar() const { return In32(h.b.data(), 32); }
  In32 prefix() const { return In32(h.b.data() + 32, 32); }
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
  if (!sha512(rh.b, {e.prefix(), msg})) return -1;
  sc_reduce(r.b, rh.b);

  Bytes32 a_enc, r_enc;
  p3_to_bytes_pair(a_enc, base_mul(e.scalar()), r_enc, base_mul(r.b));
  Bytes32 k;
  if (!challenge(k, r_enc, a_enc, msg)) return -1;
  Bytes32 s;
  sc_muladd(s, e.scalar(), k, r.b);

  std::copy(r_enc.begin(), r_enc.end(), signature_out);
  std::copy(s.begin(), s.end(), signature_out + 32);
  return 0;
}

// Inputs are public: variable time.
int32_t verify(const uint8_t *public_key, const uint8_t *message, uint64_t message_len,
               const uint8_t *signature) {
  if (!public_key || !message || !signature) return -1;
  const In32 r_enc(signature, 32), s(signature + 32, 32), a_enc(public_key, 32);
  if (!encoding_is_canonical(a_enc) || encoding_has_small_order(a_enc)) return BAD_KEY;
  if (!sc_is_canonical(s)) return 0;
  if (!encoding_is_canonical(r_enc) || encoding_has_small_order(r_enc)) return 0;
  P3 a;
  if (!p3_from_bytes_vartime(a, a_enc)) return 0;
  Bytes32 k;
  if (!challenge(k, r_enc, a_enc, std::span(message, static_cast<size_t>(message_len))))
    return NO_HASH;

  // R = S B - k A: R is canonical, so the computed point's encoding must be
  // R's very bytes (x = 0 with the sign bit never is).
  const Bytes32 computed = p2_to_bytes(double_base_mul_vartime(s, a, k));
  return std::equal(computed.begin(), computed.end(), r_enc.begin()) ? 1 : 0;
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
  return r < -1 ? 0 : r;  // the export's contract: no hash or a bad key is not valid
}
