/*
 * Runs field operations on ten-limb elements and checks the results against the same arithmetic
 * done with big numbers modulo p. Operands come from random_fe, which covers the limb ranges the
 * operations accept, and from edge_values; value turns limbs into a big number and limbs_of goes
 * back. The random sources have fixed seeds, so every run sees the same operands. Many checks
 * repeat an operation with its output over an input, as the group code calls it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <random>
#include <thread>
#include <vector>

#include "ed25519_ref/field.h"
#include "ed25519_testing.h"

// The reference engine's field arithmetic against big numbers.
namespace jwtlens::ed25519_ref {
namespace {

using ed25519_testing::Big;
using ed25519_testing::to_hex;

Fe limbs_of(const Big &v) { return ed25519_testing::limbs_of<26, Fe>(v); }

const Big kP = ed25519_testing::field_prime();

Big value(const Fe &a) { return Big::of_limbs<26>(a); }

// Limbs in [0, 2^bits) for l0..l8 and [0, 2^top) for l9.
bool limbs_within(const Fe &a, int bits, int top) {
  for (size_t i = 0; i < 10; i++) {
    if (a[i] < 0 || a[i] >= (int64_t{1} << (i < 9 ? bits : top))) return false;
  }
  return true;
}

// Nine limbs of 26 bits and one of 21 make 255 bits, which still admits p to 2^255 - 1, so the
// value is compared with p as well.
bool canonical(const Fe &a) { return limbs_within(a, 26, 21) && value(a) < kP; }

// The forms fe_mul accepts; fe_sub takes the first two.
enum class Form { kCanonical, kReduced, kSum, kWide };

Fe random_fe(std::mt19937_64 &rng, Form form) {
  // Half the kReduced draws are p + 0 to p + 18, the 19 values up to 2^255 - 1 that uniform draws
  // would practically never hit.
  if (form == Form::kReduced && rng() % 2)
    return limbs_of(kP + Big(static_cast<int64_t>(rng() % 19)));
  const int bits = form == Form::kWide ? 27 : 26;
  // Two 21-bit top limbs and a carry of one add up to at most 2^22 - 1, hence 22 bits for kSum.
  const int top = form == Form::kWide ? 27 : form == Form::kSum ? 22 : 21;
  Fe a;
  for (size_t i = 0; i < 10; i++) a[i] = static_cast<int64_t>(rng() >> (64 - (i < 9 ? bits : top)));
  return a;
}

// Values where carries, borrows and folds change course.
std::vector<Fe> edge_values() {
  // 2^260, the weight just past ten 26-bit limbs, is 32 * 19 = 608 modulo p. 2^26 is the first
  // value to need limb 1, and 2^255 - 1 = p + 18 is the largest reduced one.
  std::vector<Big> v = {Big(0),
                        Big(1),
                        Big(2),
                        Big(607),
                        Big(608),
                        Big((1 << 26) - 1),
                        Big(1 << 26),
                        kP - Big(81),
                        kP - Big(1),
                        kP,
                        kP + Big(1),
                        (Big(1) << 255) - Big(1),
                        (Big(1) << 255) - Big(608),
                        (Big(1) << 255) - Big(609)};
  std::vector<Fe> out;
  for (const Big &b : v) out.push_back(limbs_of(b));
  return out;
}

Fe all_limbs(int64_t low, int64_t top) {
  Fe a;
  a.fill(low);
  a[9] = top;
  return a;
}

void check_mul(const Fe &a, const Fe &b) {
  Fe out;
  fe_mul(out, a, b);
  EXPECT_TRUE(canonical(out)) << value(a) << " * " << value(b);
  EXPECT_EQ(value(out), value(a) * value(b) % kP) << value(a) << " * " << value(b);
  // Repeats the product with the output over the first operand, then over the second. Comparing
  // limbs is enough because a canonical value has one limb form.
  Fe x = a, y = b;
  fe_mul(x, x, b);
  fe_mul(y, a, y);
  EXPECT_EQ(x, out);
  EXPECT_EQ(y, out);
}

// ---------------------------------------------------------------- multiplication

TEST(Ed25519RefField, MulMatchesBigNumbersInEveryForm) {
  std::mt19937_64 rng(25519);
  // n % 4 and n / 4 % 4 run through all 16 pairs of forms, 250 products each.
  for (int n = 0; n < 4000; n++) {
    check_mul(random_fe(rng, static_cast<Form>(n % 4)),
              random_fe(rng, static_cast<Form>(n / 4 % 4)));
  }
  std::vector<Fe> edges = edge_values();
  edges.push_back(all_limbs((1 << 26) - 1, (1 << 22) - 1));  // largest sum form
  edges.push_back(all_limbs((1 << 27) - 1, (1 << 27) - 1));  // largest accepted limbs
  for (const Fe &a : edges) {
    for (const Fe &b : edges) check_mul(a, b);
  }
}

TEST(Ed25519RefField, MulEdgeCases) {
  const Fe pm1 = limbs_of(kP - Big(1));
  Fe out;
  fe_mul(out, pm1, pm1);
  EXPECT_EQ(out, fe_int(1));
  Fe sq = pm1;
  fe_mul(sq, sq, sq);
  EXPECT_EQ(sq, fe_int(1));
  fe_mul(out, fe_int(0), limbs_of(kP + Big(5)));
  EXPECT_EQ(out, fe_int(0));
}

// ---------------------------------------------------------------- subtraction

TEST(Ed25519RefField, SubMatchesBigNumbers) {
  std::mt19937_64 rng(608);
  std::vector<std::pair<Fe, Fe>> cases;
  const std::vector<Fe> edges = edge_values();
  for (const Fe &a : edges) {
    for (const Fe &b : edges) cases.emplace_back(a, b);
  }
  for (int n = 0; n < 4000; n++) {
    cases.emplace_back(random_fe(rng, static_cast<Form>(n % 2)),
                       random_fe(rng, static_cast<Form>(n / 2 % 2)));
  }
  // Limb 9 starts at bit 234, so a value that spills past 2^255 has limb 9 equal to 2^21, one more
  // than 21 bits hold.
  const Big bound = (Big(1) << 255) + Big(608);
  for (const auto &[a, b] : cases) {
    Fe out;
    fe_sub(out, a, b);
    // 2p is added because b can be p + 18: with a = 0, a single p would leave -18.
    EXPECT_EQ(value(out) % kP, (value(a) + kP + kP - value(b)) % kP)
        << value(a) << " - " << value(b);
    // An input of fe_mul, below 2^255 but for a spill of under 608.
    EXPECT_TRUE(limbs_within(out, 26, 22) && out[9] <= (1 << 21) && value(out) < bound)
        << value(a) << " - " << value(b);
    Fe x = a, y = b;
    fe_sub(x, x, b);
    fe_sub(y, a, y);
    EXPECT_EQ(x, out);
    EXPECT_EQ(y, out);
  }
}

TEST(Ed25519RefField, SubEdgeCases) {
  Fe out;
  // 0 - (p - 1) is 1 modulo p, and fe_sub returns it as p + 1; the multiplication by 1 brings it
  // to canonical form.
  fe_sub(out, fe_int(0), limbs_of(kP - Big(1)));
  EXPECT_EQ(out, limbs_of(kP + Big(1)));  // reduced, not canonical
  fe_mul(out, out, fe_int(1));
  EXPECT_EQ(out, fe_int(1));

  const Fe a = limbs_of(kP - Big(12345));
  fe_sub(out, a, a);
  EXPECT_EQ(out, fe_int(0));
  fe_sub(out, fe_int(1), fe_int(0));
  EXPECT_EQ(out, fe_int(1));
}

// ---------------------------------------------------------------- negation, addition, bytes

TEST(Ed25519RefField, NegAddAndBytes) {
  Fe out;
  fe_neg(out, fe_int(0));
  EXPECT_EQ(out, fe_int(0));
  // -1 is p - 1 = 2^255 - 20: the low byte is 256 - 20 = 0xec and the top byte 0x7f.
  fe_neg(out, fe_int(1));
  Bytes32 enc;
  fe_to_le(enc, out);
  EXPECT_EQ(to_hex(enc), "ec" + std::string(60, 'f') + "7f");

  std::mt19937_64 rng(19);
  for (int n = 0; n < 500; n++) {
    const Fe a = random_fe(rng, Form::kCanonical);
    const Fe b = random_fe(rng, n % 2 ? Form::kReduced : Form::kCanonical);
    Fe neg = a;
    fe_neg(neg, neg);
    EXPECT_TRUE(canonical(neg));
    EXPECT_EQ((value(a) + value(neg)) % kP, Big(0));

    Fe sum = a;
    fe_add(sum, sum, b);
    EXPECT_TRUE(limbs_within(sum, 26, 22));
    // Compared without a reduction: fe_add may carry between limbs but must not subtract p.
    EXPECT_EQ(value(sum), value(a) + value(b));

    fe_to_le(enc, a);
    EXPECT_EQ(to_hex(enc), to_hex(value(a).le(32)));

    Bytes32 raw;
    for (auto &c : raw) c = static_cast<uint8_t>(rng());
    Fe back;
    fe_from_le(back, raw);
    // Masked only after the decoding, so fe_from_le is given the bit it has to ignore.
    raw[31] &= 0x7f;  // bit 255 is not part of the value
    EXPECT_TRUE(limbs_within(back, 26, 21));
    EXPECT_EQ(value(back), Big::of_le(raw));
  }
}

// ---------------------------------------------------------------- exponentiation

TEST(Ed25519RefField, PowExponentsAndInverses) {
  // The exponents are p - 2, (p - 5) / 8 and (p - 1) / 4, checked by multiplying back.
  EXPECT_EQ(Big::of_le(p2), kP - Big(2));
  EXPECT_EQ(Big(8) * Big::of_le(p38) + Big(5), kP);
  EXPECT_EQ(Big(4) * Big::of_le(pm14) + Big(1), kP);

  std::mt19937_64 rng(121666);
  Fe out, check;
  for (int n = 0; n < 20; n++) {
    const Fe x = n == 0 ? fe_int(1) : random_fe(rng, Form::kCanonical);
    // x^(p-2) * x = x^(p-1) = 1 for nonzero x, by Fermat's little theorem.
    fe_pow(out, x, p2);
    fe_mul(check, out, x);
    EXPECT_EQ(check, fe_int(1)) << value(x);

    const Fe base = random_fe(rng, static_cast<Form>(n % 4));
    Bytes32 e;
    for (auto &c : e) c = static_cast<uint8_t>(rng());
    Fe pw = base;
    fe_pow(pw, pw, e);
    EXPECT_TRUE(canonical(pw));
    EXPECT_EQ(value(pw), value(base).pow_mod(Big::of_le(e), kP));
  }
  fe_pow(out, fe_int(0), p2);
  EXPECT_EQ(out, fe_int(0));

  // 2 is not a square modulo p, so 2^((p-1)/2) is -1 and 2^((p-1)/4) is a square root of -1.
  fe_pow(out, fe_int(2), pm14);
  fe_mul(out, out, out);
  EXPECT_EQ(out, limbs_of(kP - Big(1)));
}

// ---------------------------------------------------------------- curve constant

// In a fresh process, so that these really are the first calls.
TEST(Ed25519RefFieldDeathTest, DConstConcurrentFirstCalls) {
  // The threadsafe style starts the test binary again and runs this body up to the death
  // statement, so d_const must not be called above it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Big d = (kP - Big(121665)) * Big(121666).inv_mod(kP) % kP;
  EXPECT_EXIT(
      {
        constexpr int kThreads = 8;
        std::latch start(kThreads);
        std::vector<Fe> got(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; i++) {
          threads.emplace_back([&, i] {
            start.arrive_and_wait();
            d_const(got[static_cast<size_t>(i)]);
          });
        }
        for (auto &t : threads) t.join();
        bool same = true;
        for (const Fe &g : got) same = same && g == limbs_of(d);
        std::exit(same ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  Fe again;
  d_const(again);
  EXPECT_EQ(again, limbs_of(d));
}

}  // namespace
}  // namespace jwtlens::ed25519_ref
