#include "ed25519_ref/group.h"

#include <algorithm>
#include <vector>

#include "bignum.h"

namespace jwtlens::ed25519_ref {

static constexpr Fe ONE = fe_int(1);
static constexpr Fe TWO = fe_int(2);

// ---------------------------------------------------------------- encoding

void point_compress(Out32 out, const Point &p) {
  Fe zi, x, y;
  fe_pow(zi, p.Z, p2);
  fe_mul(x, p.X, zi);
  fe_mul(y, p.Y, zi);
  fe_to_le(out, y);
  out[31] |= static_cast<uint8_t>(fe_parity(x) << 7);
}

// x with x^2 = w, or false when w is not a square. w canonical.
static bool square_root(Fe &x, const Fe &w) {
  Fe check;
  fe_pow(x, w, p38);  // w^((p+3)/8): a root of w or of -w
  fe_mul(x, x, w);
  fe_mul(check, x, x);
  if (fe_eq(check, w)) return true;
  Fe i;
  fe_pow(i, TWO, pm14);  // sqrt(-1)
  fe_mul(x, x, i);
  fe_mul(check, x, x);
  return fe_eq(check, w);
}

void point_decompress(Point &out, In32 enc) {
  const int sign = enc[31] >> 7;
  Fe y, y2, u, v, d, w, x;
  fe_from_le(y, enc);

  // x^2 = (y^2 - 1) / (d y^2 + 1)
  fe_mul(y2, y, y);
  fe_sub(u, y2, ONE);
  d_const(d);
  fe_mul(v, d, y2);
  fe_add(v, v, ONE);
  fe_pow(v, v, p2);
  fe_mul(w, u, v);

  if (!square_root(x, w) || (fe_is_zero(x) && sign)) {
    out = Point{};
    return;
  }
  if (fe_parity(x) != sign) fe_neg(x, x);
  out.X = x;
  out.Y = y;
  out.Z = ONE;
  fe_mul(out.T, x, y);
}

bool point_failed(const Point &p) {
  return fe_is_zero(p.X) && fe_is_zero(p.Y) && fe_is_zero(p.Z) && fe_is_zero(p.T);
}

// ---------------------------------------------------------------- addition

void pt_add(Point &out, const Point &a, const Point &b) {
  // Unified addition in extended coordinates; the same formula doubles.
  Fe A, B, C, D, d, s, t;
  fe_sub(s, a.Y, a.X);
  fe_sub(t, b.Y, b.X);
  fe_mul(A, s, t);
  fe_add(s, a.X, a.Y);
  fe_add(t, b.X, b.Y);
  fe_mul(B, s, t);
  d_const(d);
  fe_mul(C, TWO, a.T);
  fe_mul(C, C, b.T);
  fe_mul(C, C, d);
  fe_mul(D, TWO, a.Z);
  fe_mul(D, D, b.Z);

  // Every read of a and b is done: out may be either.
  Fe E, F, G, H;
  fe_sub(E, B, A);
  fe_sub(F, D, C);
  fe_add(G, D, C);
  fe_add(H, A, B);
  fe_mul(out.X, E, F);
  fe_mul(out.Y, G, H);
  fe_mul(out.T, E, H);
  fe_mul(out.Z, F, G);
}

void pt_mul(Point &out, const Point &p, In32 scalar) {
  // Right to left: Q += 2^i p for every set bit i.
  Point q = NEUTRAL;
  Point r = p;
  for (int i = 0; i < 256; i++) {
    if ((scalar[i / 8] >> (i % 8)) & 1) pt_add(q, q, r);
    pt_add(r, r, r);
  }
  out = q;
}

// ---------------------------------------------------------------- modulo L

// out = x mod L.
static void reduce_mod_l(Out32 out, const bignum::Big &x) {
  const std::vector<uint8_t> r = (x % bignum::Big::of_le(L_LE)).le(32);
  std::copy(r.begin(), r.end(), out.begin());
}

void mod_l_full(Out32 out, std::span<const uint8_t, 64> wide) {
  reduce_mod_l(out, bignum::Big::of_le(wide));
}

void mul_add_mod_l(Out32 s, In32 a, In32 k, In32 r) {
  using bignum::Big;
  reduce_mod_l(s, Big::of_le(a) * Big::of_le(k) + Big::of_le(r));
}

}  // namespace jwtlens::ed25519_ref
