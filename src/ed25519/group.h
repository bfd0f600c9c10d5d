// Points of the twisted Edwards curve -x^2 + y^2 = 1 + d x^2 y^2 over GF(p):
// their 32-byte encoding, the fixed-base multiplication used with secret
// scalars, and the double multiplication of verification.
//
// The addition formulas are complete on this curve (a = -1 is a square, d is
// not): no input, small-order or neutral included, needs a case of its own.
#ifndef JWTLENS_ED25519_GROUP_H
#define JWTLENS_ED25519_GROUP_H

#include "ed25519/field.h"

namespace jwtlens::ed25519 {

// Projective: x = X/Z, y = Y/Z.
struct P2 {
  Fe X, Y, Z;
};
// Extended: also x y = T/Z.
struct P3 {
  Fe X, Y, Z, T;
};
// Completed, the result of an addition: x = X/Z, y = Y/T.
struct P1P1 {
  Fe X, Y, Z, T;
};
// An affine point prepared for addition: y + x, y - x, 2 d x y.
struct Precomp {
  Fe yplusx, yminusx, xy2d;
};
// A projective point prepared for addition: Y + X, Y - X, Z, 2 d T.
struct Cached {
  Fe YplusX, YminusX, Z, T2d;
};

inline constexpr P3 P3_NEUTRAL = {fe_zero(), fe_one(), fe_one(), fe_zero()};

P3 p1p1_to_p3(const P1P1 &p);
P2 p1p1_to_p2(const P1P1 &p);
Cached p3_to_cached(const P3 &p);
P1P1 p2_dbl(const P2 &p);
P1P1 p3_add(const P3 &p, const Cached &q);
P1P1 p3_sub(const P3 &p, const Cached &q);
P1P1 p3_madd(const P3 &p, const Precomp &q);
P1P1 p3_msub(const P3 &p, const Precomp &q);

// y little-endian in bits 0..254, the low bit of x in bit 255.
Bytes32 p3_to_bytes(const P3 &p);
Bytes32 p2_to_bytes(const P2 &p);

// Decodes an encoding: false when y has no x on the curve, or x = 0 comes
// with the sign bit. A y in [p, 2^255) is taken modulo p; neither the order
// nor the subgroup is checked. Inputs are public: variable time.
bool p3_from_bytes_vartime(P3 &out, In32 s);

// Whether an encoding's y (bit 255 aside) is below p. Public: variable time.
bool encoding_is_canonical(In32 s);

// Whether a canonical encoding is that of a point of order 1, 2, 4 or 8,
// whichever its sign bit. Public: variable time.
bool encoding_has_small_order(In32 s);

// The encoding of s B for a scalar below 2^255, in constant time.
Bytes32 base_mul_bytes(In32 s);

// The encodings of sa B and sb B, for the price of one inversion; constant
// time.
void base_mul_bytes_pair(Out32 a_out, In32 sa, Out32 b_out, In32 sb);

// The fixed-base multiplications take the word path (field64.h, tables read
// with AVX2) where the processor has AVX2, BMI2 and ADX, chosen when the
// library is loaded, and the portable one (field.h) elsewhere. Tests turn
// the word path off to check the portable one as well. Returns whether the
// word path is in use now.
bool fixed_base_use_words(bool wanted);

// s B - k A for s and k below 2^253. Inputs are public: variable time.
P2 double_base_mul_vartime(In32 s, const P3 &a, In32 k);

// The multiples (j + 1) 2^(8 i) A of a public point A, in the shape of the
// base point's table: with it, k A costs additions only, no doubling but
// four. 30 KiB.
struct PointTable {
  Precomp row[32][8];
};

// Fills the table of A. Public input: variable time.
void point_table_build(PointTable &t, const P3 &a);

// s B - k A from A's table, for s and k below 2^253. Inputs are public:
// variable time.
P2 double_base_mul_table_vartime(In32 s, const PointTable &a, In32 k);

}  // namespace jwtlens::ed25519

#endif
