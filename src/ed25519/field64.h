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

#include "ed25519/field.h"

namespace jwtlens::ed25519 {

using Fw = std::array<uint64_t, 4>;

// a + b or a - b: the carry (borrow) out of the top word stands for 2^256,
// that is 38, put back in (taken back out); a second carry (borrow) comes
// only when that wrapped, leaving a value below 38 (above 2^256 - 38), so the
// 38 for it cannot carry (borrow). Masks from sbb, no branch.
// The four words of a op b with the carry chain of op and opc (add/adc or
// sub/sbb), then 38 for a carry out of the top word, twice.
#define JWTLENS_FW_ADDSUB(op, opc)                                                            \
  "movq 0(%[a]), %[r0]\n\t" op                                                                \
  "q 0(%[b]), %[r0]\n\t"                                                                      \
  "movq 8(%[a]), %[r1]\n\t" opc                                                               \
  "q 8(%[b]), %[r1]\n\t"                                                                      \
  "movq 16(%[a]), %[r2]\n\t" opc                                                              \
  "q 16(%[b]), %[r2]\n\t"                                                                     \
  "movq 24(%[a]), %[r3]\n\t" opc                                                              \
  "q 24(%[b]), %[r3]\n\t"                                                                     \
  "sbbq %[t], %[t]\n\t"                                                                       \
  "andq $38, %[t]\n\t" op "q %[t], %[r0]\n\t" opc "q $0, %[r1]\n\t" opc "q $0, %[r2]\n\t" opc \
  "q $0, %[r3]\n\t"                                                                           \
  "sbbq %[t], %[t]\n\t"                                                                       \
  "andq $38, %[t]\n\t" op "q %[t], %[r0]\n\t"

template <bool Add>
JWTLENS_FW Fw fw_add_sub(const Fw &a, const Fw &b) {
  uint64_t r0, r1, r2, r3, t;
  if constexpr (Add)
    __asm__(JWTLENS_FW_ADDSUB("add", "adc")
            : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [t] "=&r"(t)
            : [a] "r"(a.data()), [b] "r"(b.data()), "m"(a), "m"(b)
            : "cc");
  else
    __asm__(JWTLENS_FW_ADDSUB("sub", "sbb")
            : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [t] "=&r"(t)
            : [a] "r"(a.data()), [b] "r"(b.data()), "m"(a), "m"(b)
            : "cc");
  return Fw{r0, r1, r2, r3};
}
#undef JWTLENS_FW_ADDSUB

JWTLENS_FW Fw fw_add(const Fw &a, const Fw &b) { return fw_add_sub<true>(a, b); }
JWTLENS_FW Fw fw_sub(const Fw &a, const Fw &b) { return fw_add_sub<false>(a, b); }

// The tail shared by multiplication and squaring: r0..r7 hold the product;
// r0..r3 += 38 r4..r7, the carry word in r4 (below 39), then 38 r4 folded
// in; a carry out of that leaves a tiny value, so the 38 added for it
// cannot carry.
#define JWTLENS_FW_REDUCE        \
  "movl $38, %%edx\n\t"          \
  "xorl %k[hi], %k[hi]\n\t"      \
  "mulx %[r4], %[lo], %[hi]\n\t" \
  "adcx %[lo], %[r0]\n\t"        \
  "adox %[hi], %[r1]\n\t"        \
  "mulx %[r5], %[lo], %[hi]\n\t" \
  "adcx %[lo], %[r1]\n\t"        \
  "adox %[hi], %[r2]\n\t"        \
  "mulx %[r6], %[lo], %[hi]\n\t" \
  "adcx %[lo], %[r2]\n\t"        \
  "adox %[hi], %[r3]\n\t"        \
  "mulx %[r7], %[lo], %[r4]\n\t" \
  "adcx %[lo], %[r3]\n\t"        \
  "adox %[zero], %[r4]\n\t"      \
  "adcx %[zero], %[r4]\n\t"      \
  "imulq $38, %[r4], %[r4]\n\t"  \
  "addq %[r4], %[r0]\n\t"        \
  "adcq $0, %[r1]\n\t"           \
  "adcq $0, %[r2]\n\t"           \
  "adcq $0, %[r3]\n\t"           \
  "sbbq %[r4], %[r4]\n\t"        \
  "andq $38, %[r4]\n\t"          \
  "addq %[r4], %[r0]\n\t"

// The adcx and adox that end a row add a flag to a word: from this zero in
// memory, which costs no register (the product's assembly needs all but
// one, and a frame pointer may take that).
inline constexpr uint64_t FW_ZERO = 0;

// The outputs and scratch words of the product's assembly.
#define JWTLENS_FW_PRODUCT_OUT                                                                    \
  [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4), [r5] "=&r"(r5), \
      [r6] "=&r"(r6), [r7] "=&r"(r7), [lo] "=&r"(lo), [hi] "=&r"(hi)

// a b: the eight words of the product, then lo + 2^256 hi = lo + 38 hi, then
// the carry out of that folded back once more. Two carry chains run side by
// side (adcx on the carry flag, adox on the overflow flag), which the
// compiler does not write. a and b are read through their pointers, so the
// assembly says it reads memory: operands for their words would take
// registers that a build without optimisation does not have. Needs BMI2 and
// ADX: only the path chosen for such processors calls it.
JWTLENS_FW Fw fw_mul(const Fw &a, const Fw &b) {
  uint64_t r0, r1, r2, r3, r4, r5, r6, r7, lo, hi;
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
      "xorl %k[hi], %k[hi]\n\t"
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
      "xorl %k[hi], %k[hi]\n\t"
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
      "xorl %k[hi], %k[hi]\n\t"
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
      // clang-format off
      JWTLENS_FW_REDUCE
      : JWTLENS_FW_PRODUCT_OUT
      // clang-format on
      : [a] "r"(a.data()), [b] "r"(b.data()), [zero] "m"(FW_ZERO)
      : "rdx", "cc", "memory");
  return Fw{r0, r1, r2, r3};
}

// a^2: the six cross products once, doubled, then the four squares added
// (mulx leaves the flags alone, so the carry chain runs through it).
JWTLENS_FW Fw fw_sq(const Fw &a) {
  uint64_t r0, r1, r2, r3, r4, r5, r6, r7, lo, hi;
  __asm__(
      // r1..r4 = a0 (a1, a2, a3).
      "movq 0(%[a]), %%rdx\n\t"
      "mulx 8(%[a]), %[r1], %[r2]\n\t"
      "mulx 16(%[a]), %[lo], %[r3]\n\t"
      "addq %[lo], %[r2]\n\t"
      "mulx 24(%[a]), %[lo], %[r4]\n\t"
      "adcq %[lo], %[r3]\n\t"
      "adcq $0, %[r4]\n\t"
      // r3..r5 += a1 (a2, a3): the two words of weight 4 summed first.
      "movq 8(%[a]), %%rdx\n\t"
      "mulx 16(%[a]), %[lo], %[hi]\n\t"
      "mulx 24(%[a]), %[r6], %[r5]\n\t"
      "addq %[r6], %[hi]\n\t"
      "adcq $0, %[r5]\n\t"
      "addq %[lo], %[r3]\n\t"
      "adcq %[hi], %[r4]\n\t"
      "adcq $0, %[r5]\n\t"
      // r5..r6 += a2 a3.
      "movq 16(%[a]), %%rdx\n\t"
      "mulx 24(%[a]), %[lo], %[r6]\n\t"
      "addq %[lo], %[r5]\n\t"
      "adcq $0, %[r6]\n\t"
      // Doubled, into r1..r7.
      "xorl %k[r7], %k[r7]\n\t"
      "addq %[r1], %[r1]\n\t"
      "adcq %[r2], %[r2]\n\t"
      "adcq %[r3], %[r3]\n\t"
      "adcq %[r4], %[r4]\n\t"
      "adcq %[r5], %[r5]\n\t"
      "adcq %[r6], %[r6]\n\t"
      "adcq $0, %[r7]\n\t"
      // The squares a_i^2 at words 2i and 2i + 1.
      "movq 0(%[a]), %%rdx\n\t"
      "mulx %%rdx, %[r0], %[lo]\n\t"
      "addq %[lo], %[r1]\n\t"
      "movq 8(%[a]), %%rdx\n\t"
      "mulx %%rdx, %[lo], %[hi]\n\t"
      "adcq %[lo], %[r2]\n\t"
      "adcq %[hi], %[r3]\n\t"
      "movq 16(%[a]), %%rdx\n\t"
      "mulx %%rdx, %[lo], %[hi]\n\t"
      "adcq %[lo], %[r4]\n\t"
      "adcq %[hi], %[r5]\n\t"
      "movq 24(%[a]), %%rdx\n\t"
      "mulx %%rdx, %[lo], %[hi]\n\t"
      "adcq %[lo], %[r6]\n\t"
      "adcq %[hi], %[r7]\n\t"
      // clang-format off
      JWTLENS_FW_REDUCE
      : JWTLENS_FW_PRODUCT_OUT
      // clang-format on
      : [a] "r"(a.data()), [zero] "m"(FW_ZERO)
      : "rdx", "cc", "memory");
  return Fw{r0, r1, r2, r3};
}
#undef JWTLENS_FW_REDUCE
#undef JWTLENS_FW_PRODUCT_OUT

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
