#include "ed25519_ref/field.h"

namespace jwtlens::ed25519_ref {

static constexpr int64_t M26 = (int64_t{1} << 26) - 1;
static constexpr int64_t M21 = (int64_t{1} << 21) - 1;

// 2^255 = 19, 2^260 = 19 * 32 = 608 and 2^520 = 608^2 = 369664 (mod p).
static constexpr int64_t R255 = 19;
static constexpr int64_t R260 = 608;
static constexpr int64_t R520 = 369664;

// ---------------------------------------------------------------- subtraction

// Adds c at limb 0 and carries upwards until nothing is left; l9 keeps
// whatever reaches it.
static void add_low(Fe &l, int64_t c) {
  l[0] += c;
  for (int i = 0; i < 9; i++) {
    const int64_t carry = l[i] >> 26;
    if (carry == 0) return;
    l[i] &= M26;
    l[i + 1] += carry;
  }
}

void fe_sub(Fe &out, const Fe &a, const Fe &b) {
  // Ten 26-bit limbs with borrow: a - b, or a - b + 2^260 when a < b.
  int64_t borrow = 0;
  for (int i = 0; i < 10; i++) {
    const int64_t t = a[i] - b[i] - borrow;
    out[i] = t & M26;
    borrow = t < 0;
  }
  // Take the 2^260 back as 608: the value stays positive, so the borrow
  // stops at l9 at the latest.
  if (borrow) {
    out[0] -= R260;
    for (int i = 0; i < 9 && out[i] < 0; i++) {
      out[i] &= M26;
      out[i + 1] -= 1;
    }
  }
  // Fold bits 255 and up as 19 each. The result is below 2^255 except when
  // b - a > 2^255 - 608 (b near 2^255, a tiny): then it is below 2^255 + 608,
  // l9 at most 2^21, still a valid input of fe_mul, its only consumer.
  const int64_t h = out[9] >> 21;
  out[9] &= M21;
  if (h != 0) add_low(out, R255 * h);
}

// ---------------------------------------------------------------- multiplication

// One sweep of carries over t0..t9, the excess of t9 wrapping to t0 as 608
// (2^260). Returns whether anything moved.
static bool carry_pass(int64_t *t) {
  bool moved = false;
  for (int k = 0; k < 10; k++) {
    const int64_t c = t[k] >> 26;
    if (c == 0) continue;
    t[k] &= M26;
    moved = true;
    if (k < 9) {
      t[k + 1] += c;
    } else {
      t[0] += R260 * c;
    }
  }
  return moved;
}

// t -= p limb by limb, each limb cut to 26 bits; the final borrow says that
// t was below p.
static int64_t sub_p(int64_t *t) {
  int64_t borrow = 0;
  for (int i = 0; i < 10; i++) {
    const int64_t v = t[i] - P[i] - borrow;
    t[i] = v & M26;
    borrow = v < 0;
  }
  return borrow;
}

static void add_p(int64_t *t) {
  int64_t carry = 0;
  for (int i = 0; i < 10; i++) {
    const int64_t v = t[i] + P[i] + carry;
    t[i] = v & M26;
    carry = v >> 26;
  }
}

void fe_mul(Fe &out, const Fe &a, const Fe &b) {
  // Schoolbook: limbs below 2^27 give products below 2^54 and at most ten
  // of them per column, well inside 63 bits.
  int64_t t[21] = {};
  for (int i = 0; i < 10; i++) {
    for (int j = 0; j < 10; j++) t[i + j] += a[i] * b[j];
  }
  for (int k = 0; k < 19; k++) {
    t[k + 1] += t[k] >> 26;
    t[k] &= M26;
  }
  const int64_t c = t[19] >> 26;  // weight 2^520
  t[19] &= M26;

  // Upper half: limb k + 10 weighs 2^260 = 608 times limb k.
  for (int k = 0; k < 9; k++) t[k] += R260 * t[k + 10];
  t[0] += R520 * c;
  t[9] += R260 * t[19];

  for (int pass = 0; pass < 16; pass++) {
    if (!carry_pass(t)) break;
  }

  // Now below 2^260: fold bits 255 and up; t1 may reach 2^26 here, which
  // the canonicalisation below absorbs.
  const int64_t h = t[9] >> 21;
  t[9] &= M21;
  t[0] += R255 * h;
  t[1] += t[0] >> 26;
  t[0] &= M26;

  // Value below 2p: subtract p once, add it back if that went negative.
  if (sub_p(t)) add_p(t);
  for (int i = 0; i < 10; i++) out[i] = t[i];
}

// ---------------------------------------------------------------- negation, addition

void fe_neg(Fe &out, const Fe &a) {
  if (fe_is_zero(a)) {
    out = Fe{};
    return;
  }
  // p - a for canonical a in (0, p): no borrow leaves l9, no fold needed.
  int64_t borrow = 0;
  for (int i = 0; i < 10; i++) {
    const int64_t t = P[i] - a[i] - borrow;
    out[i] = t & M26;
    borrow = t < 0;
  }
}

void fe_add(Fe &out, const Fe &a, const Fe &b) {
  int64_t carry = 0;
  for (int i = 0; i < 9; i++) {
    const int64_t t = a[i] + b[i] + carry;
    out[i] = t & M26;
    carry = t >> 26;
  }
  out[9] = a[9] + b[9] + carry;
}

// ---------------------------------------------------------------- encoding

void fe_to_le(Out32 out, const Fe &a) {
  for (auto &byte : out) byte = 0;
  for (int k = 0; k < 10; k++) {
    for (int j = 0; j < 26; j++) {
      const int n = 26 * k + j;
      if (n < 256 && ((a[k] >> j) & 1)) out[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
    }
  }
}

void fe_from_le(Fe &out, In32 in) {
  out = Fe{};
  for (int n = 0; n < 255; n++) {
    if ((in[n / 8] >> (n % 8)) & 1) out[n / 26] |= int64_t{1} << (n % 26);
  }
}

bool fe_eq(const Fe &a, const Fe &b) { return a == b; }

bool fe_is_zero(const Fe &a) { return a == Fe{}; }

// ---------------------------------------------------------------- exponentiation

void fe_pow(Fe &out, const Fe &base, In32 exponent) {
  // Right to left: result *= base^(2^i) for every set bit i.
  Fe result = fe_int(1);
  Fe square = base;
  for (int i = 0; i < 256; i++) {
    if ((exponent[i / 8] >> (i % 8)) & 1) fe_mul(result, result, square);
    fe_mul(square, square, square);
  }
  out = result;
}

// ---------------------------------------------------------------- curve constant

void d_const(Fe &out) {
  // A function-local static: its first computation is a one-time,
  // thread-safe initialisation; afterwards it is only read.
  static const Fe dd = [] {
    Fe inv, d;
    fe_pow(inv, fe_int(121666), p2);
    fe_mul(d, fe_int(121665), inv);
    fe_neg(d, d);
    return d;
  }();
  out = dd;
}

}  // namespace jwtlens::ed25519_ref
