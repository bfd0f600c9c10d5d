// The reference engine: the library's first Ed25519, exact and slow, kept to
// compare the engine with. Verification keeps its own acceptance rule: S is
// tested only for its top bit, never against L.
#include "ed25519_ref/ref.h"

#include <mbedtls/platform_util.h>
#include <mbedtls/sha512.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "ed25519_ref/group.h"

namespace jwtlens::ed25519_ref {
namespace {

static_assert(SIZE_MAX >= UINT64_MAX, "message lengths are handed to SHA-512 as size_t");

using Bytes64 = std::array<uint8_t, 64>;

// Secret bytes, wiped when they go out of scope.
template <size_t N>
struct Secret {
  std::array<uint8_t, N> b{};
  Secret() = default;
  Secret(const Secret &) = delete;
  Secret &operator=(const Secret &) = delete;
  ~Secret() { mbedtls_platform_zeroize(b.data(), b.size()); }
};

// ---------------------------------------------------------------- hashing

// SHA-512 over several parts. The software hash cannot fail with these
// arguments, so its results are not examined.
class Sha512 {
 public:
  Sha512() {
    mbedtls_sha512_init(&ctx_);
    (void)mbedtls_sha512_starts(&ctx_, 0);
  }
  Sha512(const Sha512 &) = delete;
  Sha512 &operator=(const Sha512 &) = delete;
  ~Sha512() { mbedtls_sha512_free(&ctx_); }

  Sha512 &add(const uint8_t *p, uint64_t n) {
    (void)mbedtls_sha512_update(&ctx_, p, static_cast<size_t>(n));
    return *this;
  }
  Sha512 &add(In32 part) { return add(part.data(), part.size()); }
  void finish(std::span<uint8_t, 64> out) { (void)mbedtls_sha512_finish(&ctx_, out.data()); }

 private:
  mbedtls_sha512_context ctx_;
};

// h = SHA-512(seed); the secret scalar a is h[0..31] clamped (a multiple of
// 8 in [2^254, 2^255), never reduced mod L), the prefix is h[32..63].
struct ExpandedSeed {
  Secret<64> h;
  explicit ExpandedSeed(const uint8_t *seed) {
    (void)mbedtls_sha512(seed, 32, h.b.data(), 0);
    h.b[0] &= 0xf8;
    h.b[31] &= 0x7f;
    h.b[31] |= 0x40;
  }
  In32 scalar() const { return In32(h.b.data(), 32); }
  In32 prefix() const { return In32(h.b.data() + 32, 32); }
};

// k = SHA-512(R || A || message) mod L; 0 or -1.
int challenge(Out32 k, In32 r_enc, In32 a_enc, const uint8_t *message, uint64_t len) {
  Bytes64 h;
  Sha512().add(r_enc).add(a_enc).add(message, len).finish(h);
  return mod_l_full(k, h);
}

// ---------------------------------------------------------------- scalars

// The encoding of s * B, with B decoded afresh.
void base_mul_encoded(Out32 out, In32 s) {
  Point b, p;
  point_decompress(b, BASE_ENC);
  pt_mul(p, b, s);
  point_compress(out, p);
}

// s = (a * k + r) mod L; 0 or -1.
int mul_add_mod_l(Out32 s, In32 a, In32 k, In32 r) {
  Mpi ma, mk, mr, ml, t, ms;
  if (mbedtls_mpi_read_binary_le(ma.get(), a.data(), a.size()) != 0 ||
      mbedtls_mpi_read_binary_le(mk.get(), k.data(), k.size()) != 0 ||
      mbedtls_mpi_read_binary_le(mr.get(), r.data(), r.size()) != 0 ||
      mbedtls_mpi_read_binary_le(ml.get(), L_LE.data(), L_LE.size()) != 0 ||
      mbedtls_mpi_mul_mpi(t.get(), ma.get(), mk.get()) != 0 ||
      mbedtls_mpi_add_mpi(t.get(), t.get(), mr.get()) != 0 ||
      mbedtls_mpi_mod_mpi(ms.get(), t.get(), ml.get()) != 0 ||
      mbedtls_mpi_write_binary_le(ms.get(), s.data(), s.size()) != 0) {
    return -1;
  }
  return 0;
}

}  // namespace

int32_t public_key(const uint8_t *seed, uint8_t *public_key_out) {
  if (!seed || !public_key_out) return -1;
  const ExpandedSeed e(seed);
  base_mul_encoded(Out32(public_key_out, 32), e.scalar());
  return 0;
}

int32_t sign(const uint8_t *seed, const uint8_t *message, uint64_t message_len,
             uint8_t *signature_out) {
  if (!seed || !message || !signature_out) return -1;
  const ExpandedSeed e(seed);

  // The nonce r = SHA-512(prefix || message) mod L.
  Secret<64> rh;
  Secret<32> r;
  Sha512().add(e.prefix()).add(message, message_len).finish(rh.b);
  if (mod_l_full(r.b, rh.b) != 0) return -1;

  Bytes32 a_enc, r_enc, k, s;
  base_mul_encoded(a_enc, e.scalar());
  base_mul_encoded(r_enc, r.b);
  if (challenge(k, r_enc, a_enc, message, message_len) != 0) return -1;
  if (mul_add_mod_l(s, e.scalar(), k, r.b) != 0) return -1;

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
  if (challenge(k, r_enc, a_enc, message, message_len) != 0) return 0;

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
