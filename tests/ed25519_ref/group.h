// Points of the twisted Edwards curve -x^2 + y^2 = 1 + d x^2 y^2 over GF(p),
// their 32-byte encoding, addition and scalar multiplication; and the
// reductions modulo the group order L.
#ifndef JWTLENS_TESTS_ED25519_REF_GROUP_H
#define JWTLENS_TESTS_ED25519_REF_GROUP_H

#include "ed25519_ref/field.h"

namespace jwtlens::ed25519_ref {

// Extended coordinates: x = X/Z, y = Y/Z, x*y = T/Z. X, Z, T canonical; Y
// too, except in a point decoded from an encoding of y in [p, 2^255).
struct Point {
  Fe X, Y, Z, T;
};

inline constexpr Point NEUTRAL = {fe_int(0), fe_int(1), fe_int(1), fe_int(0)};

// B: y = 4/5, x even.
inline constexpr Bytes32 BASE_ENC = {
    0x58, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
    0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66};

// L = 2^252 + 27742317777372353535851937790883648493, little-endian.
inline constexpr Bytes32 L_LE = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                 0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// y little-endian in bits 0..254, the low bit of x in bit 255.
void point_compress(Out32 out, const Point &p);

// On failure out is the failure mark (see point_failed). A y in [p, 2^255)
// is kept unreduced; the point is not checked for order or subgroup.
void point_decompress(Point &out, In32 enc);

// The failure mark: all four coordinates zero, which no decoded point has.
bool point_failed(const Point &p);

// out = a + b, doubling included; out may be a or b.
void pt_add(Point &out, const Point &a, const Point &b);

// out = scalar * p, all 256 bits of the little-endian scalar; out may be p.
void pt_mul(Point &out, const Point &p, In32 scalar);

// out = wide mod L (64 bytes in, 32 out, little-endian).
void mod_l_full(Out32 out, std::span<const uint8_t, 64> wide);

// s = (a * k + r) mod L, all little-endian.
void mul_add_mod_l(Out32 s, In32 a, In32 k, In32 r);

}  // namespace jwtlens::ed25519_ref

#endif
