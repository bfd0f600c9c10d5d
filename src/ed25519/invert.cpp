// Inversion in GF(p) by Bernstein and Yang's constant-time divsteps
// ("Fast constant-time gcd computation and modular inversion", 2019): half
// the time of the 254 squarings of z^(p - 2).
//
// Numbers are signed, in five limbs of 62 bits (int64_t each, the top one
// signed): v = sum of v[i] 2^(62 i). Every step is the same for every input:
// conditions become masks, loops have constant bounds.
#include <cstddef>
#include <cstdint>

#include "crypto/wipe.h"
#include "ed25519/field.h"

namespace jwtlens::ed25519 {
namespace {

__extension__ typedef __int128 i128;

using S62 = std::array<int64_t, 5>;
constexpr uint64_t M62 = UINT64_MAX >> 2;

// p = 2^255 - 19 as (-19, 0, 0, 0, 2^7), and 1/p modulo 2^62.
constexpr S62 MODULUS = {-19, 0, 0, 0, 128};
constexpr uint64_t MODULUS_INV62 = 0x39435e50d79435e5;

// The 2x2 matrix of 59 divsteps, scaled by 2^62.
struct Trans {
  int64_t u, v, q, r;
};

// 59 divsteps on the low words of f and g (f odd), zeta = -(delta + 1/2):
// their matrix times 2^62 (it starts from 8 and doubles 59 times), and the
// new zeta. The two conditions of a divstep, zeta < 0 and g odd, are masks.
int64_t divsteps_59(int64_t zeta, uint64_t f0, uint64_t g0, Trans &t) {
  uint64_t u = 8, v = 0, q = 0, r = 8, f = f0, g = g0;
  for (int i = 3; i < 62; ++i) {
    uint64_t c1 = opaque(static_cast<uint64_t>(zeta >> 63));
    const uint64_t c2 = opaque(0 - (g & 1));
    // f, u, v negated when zeta < 0, then added to g, q, r when g is odd.
    const uint64_t x = (f ^ c1) - c1, y = (u ^ c1) - c1, z = (v ^ c1) - c1;
    g += x & c2;
    q += y & c2;
    r += z & c2;
    // Both conditions: zeta becomes -zeta - 2, and f, u, v take g, q, r.
    c1 &= c2;
    zeta = (zeta ^ static_cast<int64_t>(c1)) - 1;
    f += g & c1;
    u += q & c1;
    v += r & c1;
    g >>= 1;
    u <<= 1;
    v <<= 1;
  }
  t = {static_cast<int64_t>(u), static_cast<int64_t>(v), static_cast<int64_t>(q),
       static_cast<int64_t>(r)};
  return zeta;
}

// (x, y) = (t (x, y) + p (mx, my)) / 2^62, for mx, my that make the low
// 62 bits vanish (0 for f and g, whose are zero already).
__attribute__((always_inline)) inline void apply(S62 &x, S62 &y, const Trans &t, int64_t mx,
                                                 int64_t my) {
  i128 cx = 0, cy = 0;
  for (size_t i = 0; i < 5; i++) {
    cx += static_cast<i128>(t.u) * x[i] + static_cast<i128>(t.v) * y[i] +
          static_cast<i128>(MODULUS[i]) * mx;
    cy += static_cast<i128>(t.q) * x[i] + static_cast<i128>(t.r) * y[i] +
          static_cast<i128>(MODULUS[i]) * my;
    if (i) {
      x[i - 1] = static_cast<int64_t>(static_cast<uint64_t>(cx) & M62);
      y[i - 1] = static_cast<int64_t>(static_cast<uint64_t>(cy) & M62);
    }
    cx >>= 62;
    cy >>= 62;
  }
  x[4] = static_cast<int64_t>(cx);
  y[4] = static_cast<int64_t>(cy);
}

// (d, e) = t (d, e) / 2^62 modulo p: the multiples of p are chosen from the
// low 62 bits, with 1/p, so that the division is exact; d and e stay in
// (-2p, p).
void update_de(S62 &d, S62 &e, const Trans &t) {
  const int64_t sd = d[4] >> 63, se = e[4] >> 63;
  int64_t md = (t.u & sd) + (t.v & se), me = (t.q & sd) + (t.r & se);
  const uint64_t low_d = static_cast<uint64_t>(t.u) * static_cast<uint64_t>(d[0]) +
                         static_cast<uint64_t>(t.v) * static_cast<uint64_t>(e[0]);
  const uint64_t low_e = static_cast<uint64_t>(t.q) * static_cast<uint64_t>(d[0]) +
                         static_cast<uint64_t>(t.r) * static_cast<uint64_t>(e[0]);
  md -= static_cast<int64_t>((MODULUS_INV62 * low_d + static_cast<uint64_t>(md)) & M62);
  me -= static_cast<int64_t>((MODULUS_INV62 * low_e + static_cast<uint64_t>(me)) & M62);
  apply(d, e, t, md, me);
}

// Limbs below 2^62 again, all but the top one, which keeps the sign.
void carry(S62 &r) {
  for (size_t i = 0; i < 4; i++) {
    r[i + 1] += r[i] >> 62;
    r[i] &= static_cast<int64_t>(M62);
  }
}

// r + p when r (carried) is negative, by the mask of its top limb.
void add_p_if_negative(S62 &r) {
  const auto neg = static_cast<int64_t>(opaque(static_cast<uint64_t>(r[4] >> 63)));
  for (size_t i = 0; i < 5; i++) r[i] += MODULUS[i] & neg;
  carry(r);
}

}  // namespace

Fe fe_invert(const Fe &z) {
  // g = z, canonical: 255 bits into 62-bit limbs.
  Bytes32 zb = fe_to_bytes(z);
  uint64_t w[4] = {};
  for (size_t i = 0; i < 32; i++) w[i / 8] |= uint64_t{zb[i]} << (8 * (i % 8));
  S62 g = {static_cast<int64_t>(w[0] & M62), static_cast<int64_t>((w[0] >> 62 | w[1] << 2) & M62),
           static_cast<int64_t>((w[1] >> 60 | w[2] << 4) & M62),
           static_cast<int64_t>((w[2] >> 58 | w[3] << 6) & M62), static_cast<int64_t>(w[3] >> 56)};
  S62 d = {0, 0, 0, 0, 0}, e = {1, 0, 0, 0, 0}, f = MODULUS;
  int64_t zeta = -1;
  Trans t;
  // 590 divsteps suffice for a modulus and an input below 2^256.
  for (int i = 0; i < 10; i++) {
    zeta = divsteps_59(zeta, static_cast<uint64_t>(f[0]), static_cast<uint64_t>(g[0]), t);
    update_de(d, e, t);
    apply(f, g, t, 0, 0);
  }
  // g is 0 and f is +1 or -1: d is the inverse times f, in (-2p, p).
  add_p_if_negative(d);  // (-p, p)
  const auto neg = static_cast<int64_t>(opaque(static_cast<uint64_t>(f[4] >> 63)));
  for (size_t i = 0; i < 5; i++) d[i] = (d[i] ^ neg) - neg;
  carry(d);
  add_p_if_negative(d);  // [0, p)
  uint64_t u[4] = {static_cast<uint64_t>(d[0]) | static_cast<uint64_t>(d[1]) << 62,
                   static_cast<uint64_t>(d[1]) >> 2 | static_cast<uint64_t>(d[2]) << 60,
                   static_cast<uint64_t>(d[2]) >> 4 | static_cast<uint64_t>(d[3]) << 58,
                   static_cast<uint64_t>(d[3]) >> 6 | static_cast<uint64_t>(d[4]) << 56};
  Bytes32 out;
  for (size_t i = 0; i < 32; i++) out[i] = static_cast<uint8_t>(u[i / 8] >> (8 * (i % 8)));
  const Fe r = fe_from_bytes(out);
  wipe(d.data(), sizeof d);
  wipe(e.data(), sizeof e);
  wipe(f.data(), sizeof f);
  wipe(g.data(), sizeof g);
  // z, its inverse and the steps' choices, which encode z's bits.
  wipe(zb.data(), sizeof zb);
  wipe(w, sizeof w);
  wipe(u, sizeof u);
  wipe(out.data(), sizeof out);
  wipe(&t, sizeof t);
  wipe(&zeta, sizeof zeta);
  return r;
}

}  // namespace jwtlens::ed25519
