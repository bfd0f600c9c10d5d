// Arithmetic in GF(p), p = 2^255 - 19, on ten 26-bit limbs held in signed
// 64-bit words. Everything lives on the caller's stack; nothing allocates.
//
// A field element's value is the sum of l[i] * 2^(26 i). Three forms occur:
//   canonical  l0..l8 < 2^26, l9 < 2^21, value in [0, p)
//   reduced    the same limbs, value in [0, 2^255), possibly >= p
//   sum        l0..l8 < 2^26, l9 < 2^22, value below 2^256
// fe_mul takes any of them (limbs below 2^27); fe_sub takes the first two;
// fe_neg and fe_to_le take canonical elements only.
#ifndef JWTLENS_TESTS_ED25519_REF_FIELD_H
#define JWTLENS_TESTS_ED25519_REF_FIELD_H

#include <array>
#include <cstdint>
#include <span>

namespace jwtlens::ed25519_ref {

using Fe = std::array<int64_t, 10>;
using Bytes32 = std::array<uint8_t, 32>;
using Out32 = std::span<uint8_t, 32>;
using In32 = std::span<const uint8_t, 32>;

// An element from a small integer (below 2^26).
constexpr Fe fe_int(int64_t v) { return Fe{v, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }

// p itself, limb by limb.
inline constexpr Fe P = {0x3ffffed, 0x3ffffff, 0x3ffffff, 0x3ffffff, 0x3ffffff,
                         0x3ffffff, 0x3ffffff, 0x3ffffff, 0x3ffffff, 0x1fffff};

// Exponents, 32 bytes little-endian.
constexpr Bytes32 exponent_bytes(uint8_t low, uint8_t high) {
  Bytes32 e{};
  for (auto &b : e) b = 0xff;
  e[0] = low;
  e[31] = high;
  return e;
}
inline constexpr Bytes32 p2 = exponent_bytes(0xeb, 0x7f);    // p - 2: x^(p-2) = 1/x
inline constexpr Bytes32 p38 = exponent_bytes(0xfd, 0x0f);   // (p - 5) / 8: square roots
inline constexpr Bytes32 pm14 = exponent_bytes(0xfb, 0x1f);  // (p - 1) / 4: 2^that = sqrt(-1)

// out = a - b (mod p), reduced form. out may be a or b.
void fe_sub(Fe &out, const Fe &a, const Fe &b);

// out = a * b mod p, canonical. out may be a or b (squaring in place).
void fe_mul(Fe &out, const Fe &a, const Fe &b);

// out = -a mod p, canonical; zero stays zero. out may be a.
void fe_neg(Fe &out, const Fe &a);

// out = a + b limb by limb with carry, no reduction: two elements below
// 2^255 give the sum form. out may be a or b.
void fe_add(Fe &out, const Fe &a, const Fe &b);

// 32 bytes little-endian of a canonical element; bit 255 is 0.
void fe_to_le(Out32 out, const Fe &a);

// The low 255 bits of 32 little-endian bytes, unreduced (reduced form).
void fe_from_le(Fe &out, In32 in);

// out = base^exponent mod p, canonical; exponent 32 bytes little-endian.
void fe_pow(Fe &out, const Fe &base, In32 exponent);

// Limb-wise equality, meaningful for canonical elements.
bool fe_eq(const Fe &a, const Fe &b);
bool fe_is_zero(const Fe &a);

// Bit 0 of the encoding of a canonical element (the "sign" of x).
inline int fe_parity(const Fe &a) { return static_cast<int>(a[0] & 1); }

// The curve constant d = -121665/121666 mod p, computed once.
void d_const(Fe &out);

}  // namespace jwtlens::ed25519_ref

#endif
