// Arithmetic in GF(p), p = 2^255 - 19, on four 64-bit words: fewer
// multiplications and carries than the five 51-bit limbs of field.h, for the
// fixed-base path on processors with mulx (group.cpp picks it at load). Like
// field.h, everything runs in the same time for every value: carries are
// added as numbers, never tested.
//
// An element is any value below 2^256 and stands for itself modulo p;
// 2^256 = 38 (mod p) folds every carry out of the top word back in.
#ifndef JWTLENS_ED25519_FIELD64_H
#define JWTLENS_ED25519_FIELD64_H

// Every function is forced inline: the word path is one flattened function
// per caller, and a call would cost more than most of them.
#define JWTLENS_FW inline __attribute__((always_inline))

#include <x86intrin.h>

#include "ed25519/field.h"

namespace jwtlens::ed25519 {

using Fw = std::array<uint64_t, 4>;

// Carry chains through the processor's carry flag.
JWTLENS_FW uint8_t adc(uint8_t c, uint64_t a, uint64_t b, uint64_t &out) {
  unsigned long long r;
  c = _addcarry_u64(c, a, b, &r);
  out = r;
  return c;
}
JWTLENS_FW uint8_t sbb(uint8_t c, uint64_t a, uint64_t b, uint64_t &out) {
  unsigned long long r;
  c = _subborrow_u64(c, a, b, &r);
  out = r;
  return c;
}

// v + 38 c for words v (value below 2^256) and c < 2^58: below 2^256 again.
// A second carry comes only when the sum wrapped to below 38 c, so adding
// 38 for it cannot carry.
JWTLENS_FW Fw fw_fold(const Fw &v, uint64_t c) {
  Fw r;
  uint8_t k = adc(0, v[0], 38 * c, r[0]);
  k = adc(k, v[1], 0, r[1]);
  k = adc(k, v[2], 0, r[2]);
  k = adc(k, v[3], 0, r[3]);
  r[0] += 38 * uint64_t{k};
  return r;
}

JWTLENS_FW Fw fw_add(const Fw &a, const Fw &b) {
  Fw r;
  uint8_t k = adc(0, a[0], b[0], r[0]);
  k = adc(k, a[1], b[1], r[1]);
  k = adc(k, a[2], b[2], r[2]);
  k = adc(k, a[3], b[3], r[3]);
  return fw_fold(r, k);
}

// A borrow out of the top word took 2^256, which is 38 too many: 38 is taken
// back, and a second borrow comes only when that wrapped to above
// 2^256 - 38, so taking 38 for it cannot borrow.
JWTLENS_FW Fw fw_sub(const Fw &a, const Fw &b) {
  Fw r;
  uint8_t k = sbb(0, a[0], b[0], r[0]);
  k = sbb(k, a[1], b[1], r[1]);
  k = sbb(k, a[2], b[2], r[2]);
  k = sbb(k, a[3], b[3], r[3]);
  k = sbb(0, r[0], 38 * uint64_t{k}, r[0]);
  k = sbb(k, r[1], 0, r[1]);
  k = sbb(k, r[2], 0, r[2]);
  k = sbb(k, r[3], 0, r[3]);
  r[0] -= 38 * uint64_t{k};
  return r;
}

// a b: the eight words of the product, then lo + 2^256 hi = lo + 38 hi, then
// the carry out of that folded back once more. Two carry chains run side by
// side (adcx on the carry flag, adox on the overflow flag), which the
// compiler does not write. Needs BMI2 and ADX: only the path chosen for such
// processors calls it.
JWTLENS_FW Fw fw_mul(const Fw &a, const Fw &b) {
  uint64_t r0, r1, r2, r3, r4, r5, r6, r7, lo, hi, zero;
  __asm__(
      // Row 0: r0..r4 = a0 b.
      "movq 0(%[a]), %%rdx\n\t"
      "mulx 0(%[b]), %[r0], %[r1]\n\t"
      "mulx 8(%[b]), %[lo], %[r2]\n\t"
      "addq %[lo], %[r1]\n\t"
      "mulx 16(%[b]), %[lo], %[r3]\n\t"
      "adcq %[lo], %[r2]\n\t"
      "mulx 24(%[b]), %[lo], %[r4]\n\t"
      "adcq %[lo], %[r3]\n\t"
      "adcq $0, %[r4]\n\t"
      // Row 1: r1..r5 += a1 b; the low halves on one chain, the high on the other.
      "movq 8(%[a]), %%rdx\n\t"
      "xorl %k[zero], %k[zero]\n\t"
      "mulx 0(%[b]), %[lo], %[hi]\n\t"
      "adcx %[lo], %[r1]\n\t"
      "adox %[hi], %[r2]\n\t"
      "mulx 8(%[b]), %[lo], %[hi]\n\t"
      "adcx %[lo], %[r2]\n\t"
      "adox %[hi], %[r3]\n\t"
      "mulx 16(%[b]), %[lo], %[hi]\n\t"
      "adcx %[lo], %[r3]\n\t"
      "adox %[hi], %[r4]\n\t"
      "mulx 24(%[b]), %[lo], %[r5]\n\t"
      "adcx %[lo], %[r4]\n\t"
      "adox %[zero], %[r5]\n\t"
      "adcx %[zero], %[r5]\n\t"
      // Row 2: r2..r6 += a2 b.
      "movq 16(%[a]), %%rdx\n\t"
      "xorl %k[zero], %k[zero]\n\t"
      "mulx 0(%[b]), %[lo], %[hi]\n\t"
      "adcx %[lo], %[r2]\n\t"
      "adox %[hi], %[r3]\n\t"
      "mulx 8(%[b]), %[lo], %[hi]\n\t"
      "adcx %[lo], %[r3]\n\t"
      "adox %[hi], %[r4]\n\t"
      "mulx 16(%[b]), %[lo], %[hi]\n\t"
      "adcx %[lo], %[r4]\n\t"
      "adox %[hi], %[r5]\n\t"
      "mulx 24(%[b]), %[lo], %[r6]\n\t"
      "adcx %[lo], %[r5]\n\t"
      "adox %[zero], %[r6]\n\t"
      "adcx %[zero], %[r6]\n\t"
      // Row 3: r3..r7 += a3 b.
      "movq 24(%[a]), %%rdx\n\t"
      "xorl %k[zero], %k[zero]\n\t"
      "mulx 0(%[b]), %[lo], %[hi]\n\t"
      "adcx %[lo], %[r3]\n\t"
      "adox %[hi], %[r4]\n\t"
      "mulx 8(%[b]), %[lo], %[hi]\n\t"
      "adcx %[lo], %[r4]\n\t"
      "adox %[hi], %[r5]\n\t"
      "mulx 16(%[b]), %[lo], %[hi]\n\t"
      "adcx %[lo], %[r5]\n\t"
      "adox %[hi], %[r6]\n\t"
      "mulx 24(%[b]), %[lo], %[r7]\n\t"
      "adcx %[lo], %[r6]\n\t"
      "adox %[zero], %[r7]\n\t"
      "adcx %[zero], %[r7]\n\t"
      // r0..r3 += 38 r4..r7, the carry word in r4 (below 39).
      "movl $38, %%edx\n\t"
      "xorl %k[zero], %k[zero]\n\t"
      "mulx %[r4], %[lo], %[hi]\n\t"
      "adcx %[lo], %[r0]\n\t"
      "adox %[hi], %[r1]\n\t"
      "mulx %[r5], %[lo], %[hi]\n\t"
      "adcx %[lo], %[r1]\n\t"
      "adox %[hi], %[r2]\n\t"
      "mulx %[r6], %[lo], %[hi]\n\t"
      "adcx %[lo], %[r2]\n\t"
      "adox %[hi], %[r3]\n\t"
      "mulx %[r7], %[lo], %[r4]\n\t"
      "adcx %[lo], %[r3]\n\t"
      "adox %[zero], %[r4]\n\t"
      "adcx %[zero], %[r4]\n\t"
      // Fold 38 r4 in; a carry out of that leaves a tiny value, so the 38
      // added for it cannot carry.
      "imulq $38, %[r4], %[r4]\n\t"
      "addq %[r4], %[r0]\n\t"
      "adcq %[zero], %[r1]\n\t"
      "adcq %[zero], %[r2]\n\t"
      "adcq %[zero], %[r3]\n\t"
      "sbbq %[r4], %[r4]\n\t"
      "andq $38, %[r4]\n\t"
      "addq %[r4], %[r0]\n\t"
      : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4),
        [r5] "=&r"(r5), [r6] "=&r"(r6), [r7] "=&r"(r7), [lo] "=&r"(lo), [hi] "=&r"(hi),
        [zero] "=&r"(zero)
      : [a] "r"(a.data()), [b] "r"(b.data()), "m"(a), "m"(b)
      : "rdx", "cc");
  return Fw{r0, r1, r2, r3};
}

JWTLENS_FW Fw fw_sq(const Fw &a) { return fw_mul(a, a); }

struct FwOps {
  JWTLENS_FW static Fw sq(const Fw &a) { return fw_sq(a); }
  JWTLENS_FW static Fw mul(const Fw &a, const Fw &b) { return fw_mul(a, b); }
};

// From five limbs below 2^63 (any of field.h's bounds): the same value
// modulo p, every limb but the top one carried below 2^51 first.
constexpr Fw fw_from_fe(const Fe &a) {
  Fe t = fe_carry(a);
  for (size_t i = 1; i < 4; i++) {
    t[i + 1] += t[i] >> 51;
    t[i] &= MASK51;
  }
  return Fw{t[0] | t[1] << 51, t[1] >> 13 | t[2] << 38, t[2] >> 26 | t[3] << 25,
            t[3] >> 39 | t[4] << 12};
}

// To five limbs, tight.
constexpr Fe fe_from_fw(const Fw &a) {
  return fe_carry(Fe{a[0] & MASK51, (a[0] >> 51 | a[1] << 13) & MASK51,
                     (a[1] >> 38 | a[2] << 26) & MASK51, (a[2] >> 25 | a[3] << 39) & MASK51,
                     a[3] >> 12});
}

}  // namespace jwtlens::ed25519

#endif
