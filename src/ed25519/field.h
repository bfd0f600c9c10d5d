// Arithmetic in GF(p), p = 2^255 - 19, on five 51-bit limbs in 64-bit words.
// Everything is inline, on the caller's stack, and runs in the same time for
// every value: no branch and no memory index depends on an element.
//
// An element's value is the sum of v[i] * 2^(51 i), never reduced until it
// is encoded. Limb bounds, tracked by the callers:
//   tight  below 2^51 + 2^18: what mul, sq, carry and the constants give;
//   mul and sq take limbs below 2^54;
//   add is the plain limb-wise sum;
//   sub takes a minuend below 2^53 and a subtrahend below 2^53 - 76 and
//   gives limbs below 2^54.
// to_bytes takes any limbs below 2^63.
#ifndef JWTLENS_ED25519_FIELD_H
#define JWTLENS_ED25519_FIELD_H

#include <array>
#include <cstdint>
#include <span>

namespace jwtlens::ed25519 {

__extension__ typedef unsigned __int128 u128;

using Fe = std::array<uint64_t, 5>;
using Bytes32 = std::array<uint8_t, 32>;
using In32 = std::span<const uint8_t, 32>;
using Out32 = std::span<uint8_t, 32>;

inline constexpr uint64_t MASK51 = (uint64_t{1} << 51) - 1;

// Hides a value from the optimiser, so that masks stay masks and are not
// turned back into branches.
inline uint64_t opaque(uint64_t x) {
  __asm__("" : "+r"(x));
  return x;
}

constexpr Fe fe_zero() { return Fe{0, 0, 0, 0, 0}; }
constexpr Fe fe_one() { return Fe{1, 0, 0, 0, 0}; }

// The element of 32 little-endian bytes; bit 255 is ignored, a value in
// [p, 2^255) is kept as it is (it stands for value - p).
constexpr Fe fe_from_bytes(In32 s) {
  auto load = [&](size_t at) {
    uint64_t w = 0;
    for (size_t i = 0; i < 8; i++) w |= uint64_t{s[at + i]} << (8 * i);
    return w;
  };
  return Fe{load(0) & MASK51, (load(6) >> 3) & MASK51, (load(12) >> 6) & MASK51,
            (load(19) >> 1) & MASK51, (load(24) >> 12) & MASK51};
}

// Carries every limb into the next, the top one back as 19 (2^255 = 19):
// any limbs below 2^63 come out tight.
constexpr Fe fe_carry(const Fe &a) {
  Fe r = a;
  uint64_t c = r[0] >> 51;
  r[0] &= MASK51;
  r[1] += c;
  c = r[1] >> 51;
  r[1] &= MASK51;
  r[2] += c;
  c = r[2] >> 51;
  r[2] &= MASK51;
  r[3] += c;
  c = r[3] >> 51;
  r[3] &= MASK51;
  r[4] += c;
  c = r[4] >> 51;
  r[4] &= MASK51;
  r[0] += 19 * c;
  c = r[0] >> 51;
  r[0] &= MASK51;
  r[1] += c;
  return r;
}

constexpr Fe fe_add(const Fe &a, const Fe &b) {
  return Fe{a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3], a[4] + b[4]};
}

// a - b + 4p, limb by limb: never below zero for the bounds above.
constexpr Fe fe_sub(const Fe &a, const Fe &b) {
  constexpr uint64_t P4_0 = 4 * ((uint64_t{1} << 51) - 19), P4_I = 4 * MASK51;
  return Fe{a[0] + P4_0 - b[0], a[1] + P4_I - b[1], a[2] + P4_I - b[2], a[3] + P4_I - b[3],
            a[4] + P4_I - b[4]};
}

constexpr Fe fe_neg(const Fe &a) { return fe_sub(fe_zero(), a); }

// Five 128-bit column sums (each below 2^115) reduced to a tight element.
constexpr Fe fe_reduce_wide(u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) {
  r1 += static_cast<uint64_t>(r0 >> 51);
  r2 += static_cast<uint64_t>(r1 >> 51);
  r3 += static_cast<uint64_t>(r2 >> 51);
  r4 += static_cast<uint64_t>(r3 >> 51);
  const u128 t = static_cast<u128>(static_cast<uint64_t>(r4 >> 51)) * 19 +
                 (static_cast<uint64_t>(r0) & MASK51);
  return Fe{static_cast<uint64_t>(t) & MASK51,
            (static_cast<uint64_t>(r1) & MASK51) + static_cast<uint64_t>(t >> 51),
            static_cast<uint64_t>(r2) & MASK51, static_cast<uint64_t>(r3) & MASK51,
            static_cast<uint64_t>(r4) & MASK51};
}

constexpr Fe fe_mul(const Fe &a, const Fe &b) {
  const uint64_t b1 = 19 * b[1], b2 = 19 * b[2], b3 = 19 * b[3], b4 = 19 * b[4];
  auto m = [](uint64_t x, uint64_t y) { return static_cast<u128>(x) * y; };
  return fe_reduce_wide(
      m(a[0], b[0]) + m(a[1], b4) + m(a[2], b3) + m(a[3], b2) + m(a[4], b1),
      m(a[0], b[1]) + m(a[1], b[0]) + m(a[2], b4) + m(a[3], b3) + m(a[4], b2),
      m(a[0], b[2]) + m(a[1], b[1]) + m(a[2], b[0]) + m(a[3], b4) + m(a[4], b3),
      m(a[0], b[3]) + m(a[1], b[2]) + m(a[2], b[1]) + m(a[3], b[0]) + m(a[4], b4),
      m(a[0], b[4]) + m(a[1], b[3]) + m(a[2], b[2]) + m(a[3], b[1]) + m(a[4], b[0]));
}

constexpr Fe fe_sq(const Fe &a) {
  const uint64_t d0 = 2 * a[0], d1 = 2 * a[1], d2 = 38 * a[2], d3 = 19 * a[3], d4 = 19 * a[4];
  auto m = [](uint64_t x, uint64_t y) { return static_cast<u128>(x) * y; };
  return fe_reduce_wide(
      m(a[0], a[0]) + m(d1, d4) + m(d2, a[3]), m(d0, a[1]) + m(d2, a[4]) + m(d3, a[3]),
      m(d0, a[2]) + m(a[1], a[1]) + m(2 * d4, a[3]), m(d0, a[3]) + m(d1, a[2]) + m(d4, a[4]),
      m(d0, a[4]) + m(d1, a[3]) + m(a[2], a[2]));
}

// a^(2^n), n >= 1.
constexpr Fe fe_sq_n(Fe a, int n) {
  for (int i = 0; i < n; i++) a = fe_sq(a);
  return a;
}

// The canonical 32 bytes (value in [0, p)) of an element; bit 255 is 0.
constexpr Bytes32 fe_to_bytes(const Fe &a) {
  Fe t = fe_carry(fe_carry(a));  // limbs below 2^51, value below 2^255 + 19
  // q = 1 exactly when the value is at least p: then adding 19 carries out
  // of bit 255.
  uint64_t q = (t[0] + 19) >> 51;
  q = (t[1] + q) >> 51;
  q = (t[2] + q) >> 51;
  q = (t[3] + q) >> 51;
  q = (t[4] + q) >> 51;
  t[0] += 19 * q;
  for (size_t i = 0; i < 4; i++) {
    t[i + 1] += t[i] >> 51;
    t[i] &= MASK51;
  }
  t[4] &= MASK51;
  const uint64_t w[4] = {t[0] | t[1] << 51, t[1] >> 13 | t[2] << 38, t[2] >> 26 | t[3] << 25,
                         t[3] >> 39 | t[4] << 12};
  Bytes32 out{};
  for (size_t i = 0; i < 32; i++) out[i] = static_cast<uint8_t>(w[i / 8] >> (8 * (i % 8)));
  return out;
}

// b must be 0 or 1: a = b ? c : a, without a branch.
inline void fe_cmov(Fe &a, const Fe &c, uint64_t b) {
  const uint64_t m = opaque(0 - b);
  for (size_t i = 0; i < 5; i++) a[i] ^= (a[i] ^ c[i]) & m;
}

// b must be 0 or 1: swaps a and c when b is 1, without a branch.
inline void fe_cswap(Fe &a, Fe &c, uint64_t b) {
  const uint64_t m = opaque(0 - b);
  for (size_t i = 0; i < 5; i++) {
    const uint64_t x = (a[i] ^ c[i]) & m;
    a[i] ^= x;
    c[i] ^= x;
  }
}

// Bit 0 of the canonical value (the "sign" of x in a point encoding).
constexpr uint64_t fe_is_negative(const Fe &a) { return fe_to_bytes(a)[0] & 1; }

// 1 if the value is 0 modulo p, else 0, without a branch.
constexpr uint64_t fe_is_zero(const Fe &a) {
  const Bytes32 s = fe_to_bytes(a);
  uint64_t acc = 0;
  for (uint8_t b : s) acc |= b;
  return (acc - 1) >> 63;
}

// The square root's addition chain raises to 2^250 - 1 first, from z and
// z^11.
struct Pow250 {
  Fe z11, z_250_0;
};
constexpr Pow250 fe_pow_2_250_1(const Fe &z) {
  const Fe z2 = fe_sq(z);
  const Fe z9 = fe_mul(fe_sq_n(z2, 2), z);
  const Fe z11 = fe_mul(z9, z2);
  const Fe z_5_0 = fe_mul(fe_sq(z11), z9);  // z^(2^5 - 1)
  const Fe z_10_0 = fe_mul(fe_sq_n(z_5_0, 5), z_5_0);
  const Fe z_20_0 = fe_mul(fe_sq_n(z_10_0, 10), z_10_0);
  const Fe z_40_0 = fe_mul(fe_sq_n(z_20_0, 20), z_20_0);
  const Fe z_50_0 = fe_mul(fe_sq_n(z_40_0, 10), z_10_0);
  const Fe z_100_0 = fe_mul(fe_sq_n(z_50_0, 50), z_50_0);
  const Fe z_200_0 = fe_mul(fe_sq_n(z_100_0, 100), z_100_0);
  return {z11, fe_mul(fe_sq_n(z_200_0, 50), z_50_0)};
}

// 1/z (and 0 for 0), in constant time (invert.cpp).
Fe fe_invert(const Fe &z);

// z^((p - 5) / 8) = z^(2^252 - 3), the core of the square root.
constexpr Fe fe_pow_2_252_3(const Fe &z) {
  return fe_mul(fe_sq_n(fe_pow_2_250_1(z).z_250_0, 2), z);
}

// Constants, checked by the tests against their definitions.
// d = -121665/121666, 2d, and sqrt(-1) = 2^((p - 1) / 4).
inline constexpr Fe D = {0x34dca135978a3, 0x1a8283b156ebd, 0x5e7a26001c029, 0x739c663a03cbb,
                         0x52036cee2b6ff};
inline constexpr Fe D2 = {0x69b9426b2f159, 0x35050762add7a, 0x3cf44c0038052, 0x6738cc7407977,
                          0x2406d9dc56dff};
inline constexpr Fe SQRTM1 = {0x61b274a0ea0b0, 0x0d5a5fc8f189d, 0x7ef5e9cbd0c60, 0x78595a6804c9e,
                              0x2b8324804fc1d};

}  // namespace jwtlens::ed25519

#endif
