// The engine's field, scalar and table code against the tests' big numbers
// (bignum.h) and the group law.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ed25519/base_tables.h"
#include "ed25519/ed25519.h"
#include "ed25519/field.h"
#if defined(__x86_64__)
#include "ed25519/field64.h"
#endif
#include "ed25519/group.h"
#include "ed25519/scalar.h"
#include "ed25519_ref/group.h"
#include "ed25519_ref/ref.h"
#include "ed25519_testing.h"

namespace jwtlens::ed25519 {
namespace {

using ed25519_testing::Big;
using ed25519_testing::Bytes;
using ed25519_testing::decoding_cases;
using ed25519_testing::DecodingCase;
using ed25519_testing::from_hex;
using ed25519_testing::msg_ptr;
using ed25519_testing::rfc_vectors;
using ed25519_testing::run_seed;
using ed25519_testing::to_hex;

const Big kP = ed25519_testing::field_prime();
const Big kL = ed25519_testing::group_order();

// The sum of limb i times 2^(51 i), not reduced: it may be p or more, so checks that only care
// about the residue take % kP themselves.
Big value(const Fe &a) { return Big::of_limbs<51>(a); }
Fe limbs_of(const Big &v) { return ed25519_testing::limbs_of<51, Fe>(v); }
// Reads the bytes as they are. Comparing the result with something already taken % kP therefore
// also demands that the encoder wrote the one value below p.
Big canon(const Bytes32 &b) { return Big::of_le(b); }

// Limbs below 2^bits each.
Fe random_fe(std::mt19937_64 &rng, int bits) {
  Fe a;
  // Keeps the top bits of each draw. bits must be 1 to 64, since 0 would shift by the whole word
  // width. With 54 the limbs overlap the next limb's weight, so the value can exceed 2^255.
  for (auto &l : a) l = rng() >> (64 - bits);
  return a;
}

Fe all_limbs(uint64_t v) { return Fe{v, v, v, v, v}; }

// Values where carries and the final reduction change course.
std::vector<Fe> edge_values() {
  std::vector<Fe> out;
  // p + 18 is 2^255 - 1, the largest value that fills five 51-bit limbs exactly. 2^51 and 2^204
  // (51 * 4) put a lone 1 in limb 1 and limb 4.
  for (const Big &b :
       {Big(0), Big(1), Big(2), Big(18), Big(19), kP - Big(1), kP, kP + Big(1), kP + Big(18),
        (Big(1) << 255) - Big(1), (Big(1) << 51) - Big(1), Big(1) << 51, Big(1) << 204})
    out.push_back(limbs_of(b));
  out.push_back(all_limbs(MASK51));
  // The largest limb that check_ops lets fe_mul and fe_carry return, so this edge feeds later
  // operations the worst output of an earlier one.
  out.push_back(all_limbs((uint64_t{1} << 51) + (1 << 18) - 1));  // the tight bound
  return out;
}

std::string text(const Fe &a) {
  std::string s;
  for (uint64_t l : a) s += std::to_string(l) + " ";
  return s;
}

// Every operation on one pair, within the bounds it documents.
void check_ops(const Fe &a, const Fe &b, bool tight) {
  const Big va = value(a), vb = value(b);
  SCOPED_TRACE(text(a) + "/ " + text(b));
  EXPECT_EQ(value(fe_mul(a, b)) % kP, va * vb % kP);
  EXPECT_EQ(value(fe_sq(a)) % kP, va * va % kP);
  const Bytes32 enc = fe_to_bytes(a);
  EXPECT_EQ(canon(enc), va % kP);
  EXPECT_EQ(enc[31] >> 7, 0);
  // The sign is bit 0 of the reduced value, not of limb 0: p + 1 is even as it stands but reduces
  // to 1, so it must count as negative.
  EXPECT_EQ(fe_is_negative(a), (va % kP).le(32)[0] & 1u);
  // p itself must count as zero too; edge_values supplies it in unreduced form.
  EXPECT_EQ(fe_is_zero(a), va % kP == Big(0) ? 1u : 0u);
  const Fe c = fe_carry(a);
  EXPECT_EQ(value(c) % kP, va % kP);
  for (uint64_t l : fe_mul(a, b)) EXPECT_LT(l, (uint64_t{1} << 51) + (1 << 18));
  for (uint64_t l : c) EXPECT_LT(l, (uint64_t{1} << 51) + (1 << 18));
  if (tight) {
    // The sum is compared exactly below, because fe_add neither carries nor reduces. diff is 2a -
    // b, which gives fe_sub an uncarried sum as its first operand.
    const Fe sum = fe_add(a, b), diff = fe_sub(fe_add(a, a), b);
    EXPECT_EQ(value(sum), va + vb);
    // Adding 3p first keeps the difference from going below zero: b with tight limbs is only
    // slightly above 2^255 at most, well under 2p.
    EXPECT_EQ(value(diff) % kP, (va + va + kP + kP + kP - vb) % kP);
    // Limbs below 2^54 are what fe_mul is tried with in the loose rounds, so an uncarried
    // difference can be multiplied directly.
    for (uint64_t l : diff) EXPECT_LT(l, uint64_t{1} << 54);
    EXPECT_EQ(value(fe_neg(a)) % kP, (kP * Big(2) - va % kP) % kP);
  }
}

TEST(Ed25519EngineField, MatchesBigNumbers) {
  const uint64_t seed = ed25519_testing::run_seed();
  SCOPED_TRACE("JWTLENS_TEST_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  for (int n = 0; n < 2000; n++) {
    // Even rounds use 51-bit limbs and also check addition, subtraction and negation. Odd rounds
    // use 54-bit limbs, which only the multiplying, encoding and carrying operations accept here.
    const bool tight = n % 2 == 0;
    check_ops(random_fe(rng, tight ? 51 : 54), random_fe(rng, tight ? 51 : 54), tight);
  }
  const std::vector<Fe> edges = edge_values();
  for (const Fe &a : edges) {
    for (const Fe &b : edges) check_ops(a, b, true);
  }
  check_ops(all_limbs((uint64_t{1} << 54) - 1), all_limbs((uint64_t{1} << 54) - 1), false);
  // to_bytes and carry take any limbs below 2^63.
  const Fe big = all_limbs((uint64_t{1} << 63) - 1);
  EXPECT_EQ(canon(fe_to_bytes(big)), value(big) % kP);
}

TEST(Ed25519EngineField, InversionRootsAndBytes) {
  const uint64_t seed = ed25519_testing::run_seed();
  SCOPED_TRACE("JWTLENS_TEST_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  // By Fermat, x^(p-2) is 1/x for nonzero x and 0 for x = 0, so fe_invert must map zero to zero.
  // The second exponent is (p - 5) / 8, that is (2^255 - 24) / 8 = 2^252 - 3.
  const Big e_inv = kP - Big(2), e_root = ((Big(1) << 252) - Big(3));
  // Inversion (divsteps, not the power) also on values next to 0, p and
  // 2^255, and on unreduced limbs; the random ones below add more.
  for (const Fe &x : edge_values())
    EXPECT_EQ(canon(fe_to_bytes(fe_invert(x))), value(x).pow_mod(e_inv, kP)) << text(x);
  for (const Big &b : {Big(2), kP - Big(2), (kP - Big(1)) / Big(2), Big(1) << 254, Big(121666)})
    EXPECT_EQ(canon(fe_to_bytes(fe_invert(limbs_of(b)))), b.pow_mod(e_inv, kP)) << b;
  for (int n = 0; n < 400; n++) {
    const Fe x = random_fe(rng, 54);
    EXPECT_EQ(canon(fe_to_bytes(fe_invert(x))), value(x).pow_mod(e_inv, kP)) << text(x);
  }
  for (int n = 0; n < 50; n++) {
    const Fe x = n == 0 ? fe_zero() : n == 1 ? limbs_of(kP - Big(1)) : random_fe(rng, 54);
    EXPECT_EQ(canon(fe_to_bytes(fe_invert(x))), value(x).pow_mod(e_inv, kP)) << text(x);
    EXPECT_EQ(canon(fe_to_bytes(fe_pow_2_252_3(x))), value(x).pow_mod(e_root, kP)) << text(x);

    Bytes32 raw;
    for (auto &c : raw) c = static_cast<uint8_t>(rng());
    if (n == 2) {  // p + 1, with the sign bit
      raw.fill(0xff);
      raw[0] = 0xee;
    }
    const Fe back = fe_from_bytes(raw);
    raw[31] &= 0x7f;  // bit 255 is not part of the value; y >= p stays as it is
    // Compared without % kP on purpose: decoding must not reduce. In round 2 the bytes hold p + 1
    // once bit 255 is cleared, and p + 1 is expected back, not 1.
    EXPECT_EQ(value(back), Big::of_le(raw));
    for (uint64_t l : back) EXPECT_LE(l, MASK51);
  }
  for (uint64_t i = 0; i < 2; i++) {
    Fe a = limbs_of(Big(5)), b = limbs_of(kP - Big(7));
    const Fe a0 = a, b0 = b;
    fe_cmov(a, b, i);
    EXPECT_EQ(a, i ? b0 : a0);
    // After a move with i = 1, a equals b, and a swap could not be told from doing nothing. b
    // needs no reset; the checks after the swap would show it if the move had changed it.
    a = a0;
    fe_cswap(a, b, i);
    EXPECT_EQ(a, i ? b0 : a0);
    EXPECT_EQ(b, i ? a0 : b0);
  }
}

TEST(Ed25519EngineField, Constants) {
  // d is -121665/121666, with the minus written as p - 121665 to stay non-negative. The constants
  // are compared without reduction, so they must be stored below p.
  const Big d = (kP - Big(121665)) * Big(121666).inv_mod(kP) % kP;
  EXPECT_EQ(value(D), d);
  EXPECT_EQ(value(D2), d * Big(2) % kP);
  // p is 5 mod 8, so 2 is not a square and 2^((p-1)/2) is -1. Half that exponent, (p-1)/4, gives a
  // square root of -1.
  EXPECT_EQ(value(SQRTM1), Big(2).pow_mod((kP - Big(1)) / Big(4), kP));
  EXPECT_EQ(value(SQRTM1) * value(SQRTM1) % kP, kP - Big(1));
}

// ---------------------------------------------------------------- scalars

TEST(Ed25519EngineScalar, ReduceAndMulAddMatchBigNumbers) {
  const uint64_t seed = ed25519_testing::run_seed();
  SCOPED_TRACE("JWTLENS_TEST_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  std::vector<Big> wide = {Big(0),
                           kL - Big(1),
                           kL,
                           kL + Big(1),
                           kL * kL,
                           kL * kL - Big(1),
                           (Big(1) << 512) - Big(1),
                           (Big(1) << 252) - Big(1)};
  // Multiples of L and their neighbours, whose remainders are L - 1, 0 and 1, where a quotient
  // estimate is most easily off by one. The last q is 15 * 16 = 240, as 2^256 / L rounds down to
  // 15; the middle one brings the product to just above 2^511.
  for (const Big &q : {Big(2), (Big(1) << 259) - Big(1), (Big(1) << 256) / kL * Big(16)})
    for (int delta : {-1, 0, 1}) {
      const Big m = kL * q;
      wide.push_back(delta < 0 ? m - Big(1) : delta > 0 ? m + Big(1) : m);
    }
  for (int n = 0; n < 2000; n++) {
    Bytes b(64);
    for (auto &c : b) c = static_cast<uint8_t>(rng());
    // keep runs from 0 to 64 and the bytes from there up are cleared, so 0 gives the value zero
    // and 64 leaves all bytes random.
    const int keep = static_cast<int>(rng() % 65);  // short values too
    for (int i = keep; i < 64; i++) b[static_cast<size_t>(i)] = 0;
    wide.push_back(Big::of_le(b));
  }
  for (const Big &x : wide) {
    if (!(x < (Big(1) << 512))) continue;
    const Bytes in = x.le(64);
    Bytes32 out;
    sc_reduce(out, std::span<const uint8_t, 64>(in.data(), 64));
    EXPECT_EQ(Big::of_le(out), x % kL) << x;
  }

  std::vector<Big> narrow = {
      Big(0), Big(1), kL - Big(1), kL, (Big(1) << 256) - Big(1), (Big(1) << 255) - Big(1)};
  for (int n = 0; n < 60; n++) {
    Bytes b(32);
    for (auto &c : b) c = static_cast<uint8_t>(rng());
    narrow.push_back(Big::of_le(b));
  }
  for (size_t i = 0; i < narrow.size(); i++) {
    for (size_t j = 0; j < narrow.size(); j += 3) {
      // The operands need not be below L. Even with all three at 2^256 - 1, a * b + c is 2^512 -
      // 2^256, which still fits in 64 bytes. The index of c wraps: i = 65 and j = 3 take entry 68
      // % 66 = 2, L - 1.
      const Big &a = narrow[i], &b = narrow[j], &c = narrow[(i + j) % narrow.size()];
      const Bytes ab = a.le(32), bb = b.le(32), cb = c.le(32);
      Bytes32 out;
      sc_muladd(out, In32(ab.data(), 32), In32(bb.data(), 32), In32(cb.data(), 32));
      EXPECT_EQ(Big::of_le(out), (a * b + c) % kL) << a << " " << b << " " << c;
    }
  }

  // L lies a little above 2^252, so 2^252 is canonical although bit 252 is set, and 2^253 - 1 is
  // not although it has no higher bit. A test of the top bits alone would get one of them wrong.
  for (const Big &s : {Big(0), kL - Big(1), kL, kL + Big(1), (Big(1) << 253) - Big(1),
                       (Big(1) << 256) - Big(1), Big(1) << 252}) {
    const Bytes sb = s.le(32);
    EXPECT_EQ(sc_is_canonical(In32(sb.data(), 32)), s < kL) << s;
  }
}

// ---------------------------------------------------------------- points

Bytes32 base_bytes() {
  // The little-endian y of B. Five times this number is 2^257 - 72 = 4(p + 1), which is 4 mod p,
  // so y = 4/5. Bit 255 is clear, which selects the even x.
  Bytes32 b;
  b.fill(0x66);
  b[0] = 0x58;
  return b;
}

// The affine coordinates (x, y) of a point, as canonical values.
std::pair<Big, Big> affine(const P3 &p) {
  // One inversion serves both coordinates, and Z must not be zero. Dividing by Z lets points be
  // compared whatever projective scale they carry.
  const Fe zi = fe_invert(p.Z);
  return {canon(fe_to_bytes(fe_mul(p.X, zi))), canon(fe_to_bytes(fe_mul(p.Y, zi)))};
}

// A table entry describes the affine point (x, y).
void expect_entry(const Precomp &e, const std::pair<Big, Big> &xy, const std::string &where) {
  // An entry holds y + x, y - x and 2dxy. The coordinates must already be below p, so that y + p -
  // x cannot go negative; affine delivers them that way.
  const Big d = value(D), &x = xy.first, &y = xy.second;
  EXPECT_EQ(canon(fe_to_bytes(e.yplusx)), (y + x) % kP) << where;
  EXPECT_EQ(canon(fe_to_bytes(e.yminusx)), (y + kP - x) % kP) << where;
  EXPECT_EQ(canon(fe_to_bytes(e.xy2d)), d * Big(2) * x % kP * y % kP) << where;
}

// B is y = 4/5 with x even; every table holds the multiples it claims, built
// here by repeated addition.
TEST(Ed25519EngineGroup, TablesFollowTheGroupLaw) {
  P3 b;
  ASSERT_TRUE(p3_from_bytes_vartime(b, base_bytes()));
  const auto [bx, by] = affine(b);
  EXPECT_EQ(by, Big(4) * Big(5).inv_mod(kP) % kP);
  EXPECT_EQ(bx.le(32)[0] & 1, 0);
  // The curve equation -x^2 + y^2 = 1 + d x^2 y^2, with p added on the left to keep the
  // subtraction non-negative.
  EXPECT_EQ((by * by + kP - bx * bx % kP) % kP,
            (Big(1) + value(D) * bx % kP * bx % kP * by % kP * by) % kP);  // on the curve

  P3 row = b;  // 2^(8 i) B
  for (size_t i = 0; i < 32; i++) {
    // acc starts at row and gains one row per step, so entry j is (j + 1) times 2^(8 i) B:
    // BASE_COMB[1][2] is 3 * 256 B = 768 B.
    P3 acc = row;
    for (size_t j = 0; j < 8; j++) {
      expect_entry(BASE_COMB[i][j], affine(acc),
                   "BASE_COMB[" + std::to_string(i) + "][" + std::to_string(j) + "]");
      // In the first round this adds row to itself, so p3_add has to give the right result for
      // equal points too.
      acc = p1p1_to_p3(p3_add(acc, p3_to_cached(row)));
    }
    for (int k = 0; k < 8; k++) row = p1p1_to_p3(p2_dbl({row.X, row.Y, row.Z}));
  }
#if defined(__x86_64__)
  row = b;  // 2^(10 i) B
  for (size_t i = 0; i < 26; i++) {
    P3 acc = row;
    for (size_t j = 0; j < 16; j++) {
      // Twelve 64-bit words per entry, four for each of y + x, y - x and 2dxy in that order. They
      // are converted to 51-bit limbs so that expect_entry can serve all the tables.
      const uint64_t *w = BASE_RADIX32_WORDS[i][j];
      const Precomp e = {fe_from_fw(Fw{w[0], w[1], w[2], w[3]}),
                         fe_from_fw(Fw{w[4], w[5], w[6], w[7]}),
                         fe_from_fw(Fw{w[8], w[9], w[10], w[11]})};
      expect_entry(e, affine(acc),
                   "BASE_RADIX32_WORDS[" + std::to_string(i) + "][" + std::to_string(j) + "]");
      acc = p1p1_to_p3(p3_add(acc, p3_to_cached(row)));
    }
    // Ten doublings multiply by 1024, so the last entry of row 1 is 16 * 1024 B = 16384 B.
    for (int k = 0; k < 10; k++) row = p1p1_to_p3(p2_dbl({row.X, row.Y, row.Z}));
  }
#endif
  // Adding 2B each time steps through the odd multiples: BASE_ODD[j] is (2j + 1) B, from B up to
  // 127 B.
  const Cached twice = p3_to_cached(p1p1_to_p3(p2_dbl({b.X, b.Y, b.Z})));
  P3 odd = b;
  for (size_t j = 0; j < 64; j++) {
    expect_entry(BASE_ODD[j], affine(odd), "BASE_ODD[" + std::to_string(j) + "]");
    odd = p1p1_to_p3(p3_add(odd, twice));
  }
}

// Decoding and re-encoding: the verdicts and points of the table both engines
// share.
TEST(Ed25519EngineGroup, Decoding) {
  for (const DecodingCase &c : decoding_cases()) {
    const Bytes enc = from_hex(c.enc);
    P3 p;
    const bool ok = p3_from_bytes_vartime(p, In32(enc.data(), 32));
    // An empty reencoded field marks an encoding that must be refused. EXPECT_EQ does not stop the
    // loop, so the point is looked at only if both sides accepted it.
    EXPECT_EQ(ok, !c.reencoded.empty()) << c.enc;
    if (ok && !c.reencoded.empty()) {
      EXPECT_EQ(to_hex(p3_to_bytes(p)), c.reencoded) << c.enc;
    }
  }
}

#if defined(__x86_64__)
// The word path's field on values where its carries and borrows fold back
// (near 2^256, near p, 38 and below), and random ones; only where the
// processor runs it.
TEST(Ed25519EngineField, WordsMatchBigNumbers) {
  // The call both requests the word path and reports whether it is now in use, so false means the
  // processor lacks it.
  if (!fixed_base_use_words(true)) GTEST_SKIP() << "no AVX2, BMI2 and ADX here";
  const Big two256 = Big(1) << 256;
  std::vector<Fw> values;
  // 2^256 is 38 mod p, so two256 - 38 is exactly 2p and two256 - 1 stands for 37. The words may
  // hold any 256-bit value; results are compared only mod p.
  for (const Big &b : {Big(0), Big(1), Big(19), Big(37), Big(38), Big(39), kP - Big(1), kP,
                       kP + Big(18), (Big(1) << 255) - Big(1), Big(1) << 255, two256 - Big(39),
                       two256 - Big(38), two256 - Big(1), (Big(1) << 64) - Big(1), Big(1) << 192})
    values.push_back(ed25519_testing::limbs_of<64, Fw>(b));
  std::mt19937_64 rng(run_seed());
  for (int n = 0; n < 12; n++) values.push_back(Fw{rng(), rng(), rng(), rng()});
  auto v = [](const Fw &a) { return Big::of_limbs<64>(a); };
  for (const Fw &a : values) {
    EXPECT_EQ(value(fe_from_fw(a)) % kP, v(a) % kP) << to_hex(v(a).le(32));
    EXPECT_EQ(v(fw_from_fe(fe_from_fw(a))) % kP, v(a) % kP) << to_hex(v(a).le(32));
    EXPECT_EQ(v(fw_sq(a)) % kP, v(a) * v(a) % kP) << to_hex(v(a).le(32));
    for (const Fw &b : values) {
      SCOPED_TRACE(to_hex(v(a).le(32)) + " / " + to_hex(v(b).le(32)));
      EXPECT_EQ(v(fw_mul(a, b)) % kP, v(a) * v(b) % kP);
      EXPECT_EQ(v(fw_add(a, b)) % kP, (v(a) + v(b)) % kP);
      EXPECT_EQ(v(fw_sub(a, b)) % kP, (v(a) + kP * Big(4) - v(b) % kP) % kP);
    }
  }
  fixed_base_use_words(true);
}
#endif

// ---------------------------------------------------------------- fixed base, both ways

// The fixed-base multiplication takes the word path (64-bit words, AVX2
// table reads) where the processor has it and the portable one elsewhere:
// each case runs on every path this machine has, the portable one always.
// The default is back after.
class EachFixedBasePath {
 public:
  // Runs when the temporary object ends, after both paths, so later tests do not inherit the
  // portable setting.
  ~EachFixedBasePath() { fixed_base_use_words(true); }
  template <class F>
  void run(F &&check) {
    for (const bool words : {true, false}) {
      // Asking for the word path on a processor without it does not return true, and the round is
      // skipped rather than running the portable path under the wrong name.
      if (fixed_base_use_words(words) != words) continue;  // no word path here
      SCOPED_TRACE(words ? "word path" : "portable path");
      check();
    }
  }
};

// The scalar must have 32 bytes, as the span takes its length on trust. The result leaves as an
// encoding because the two engines have different point types, and bytes are the form they share.
Bytes ref_base_mul(const Bytes &scalar) {
  ed25519_ref::Point b, q;
  const Bytes32 enc = base_bytes();
  ed25519_ref::point_decompress(b, In32(enc.data(), 32));
  ed25519_ref::pt_mul(q, b, ed25519_ref::In32(scalar.data(), 32));
  Bytes out(32);
  ed25519_ref::point_compress(ed25519_ref::Out32(out.data(), 32), q);
  return out;
}

// s B on both paths against the reference's double-and-add, for scalars
// whose digits are all 0, all at the ends of their range, or random; alone
// and in pairs.
TEST(Ed25519EngineGroup, FixedBaseMatchesTheReferenceOnEachPath) {
  std::vector<Bytes> scalars;
  for (const Big &b : {Big(0), Big(1), Big(8), Big(16), kL - Big(1), kL, (Big(1) << 255) - Big(1),
                       (Big(1) << 254) + Big(8)})
    scalars.push_back(b.le(32));
  scalars.push_back(Bytes(32, 0x88));  // every digit 8 before the carries: -8 after
  // A top byte of 0x88 would set bit 255; 0x08 keeps the scalar below 2^255 like the others here.
  scalars.back()[31] = 0x08;
  scalars.push_back(Bytes(32, 0x77));  // every digit 7
  Big all16(0), all15(0);              // every radix-32 digit 16 (-16 after the carries), or 15
  // 51 digits of 5 bits cover bits 0 to 254. A top digit of 16 sets bit 254 only, so both numbers
  // stay below 2^255.
  for (int i = 50; i >= 0; i--) {
    all16 = (all16 << 5) + Big(16);
    all15 = (all15 << 5) + Big(15);
  }
  scalars.push_back(all16.le(32));
  scalars.push_back(all15.le(32));
  std::mt19937_64 rng(run_seed());
  for (int n = 0; n < 24; n++) {
    Bytes s(32);
    for (auto &c : s) c = static_cast<uint8_t>(rng());
    s[31] &= 0x7f;
    scalars.push_back(s);
  }
  std::vector<std::string> want;
  for (const Bytes &s : scalars) want.push_back(to_hex(ref_base_mul(s)));

  EachFixedBasePath().run([&] {
    for (size_t i = 0; i < scalars.size(); i++) {
      const In32 s(scalars[i].data(), 32);
      EXPECT_EQ(to_hex(base_mul_bytes(s)), want[i]) << to_hex(scalars[i]);
      // Each scalar is paired with its neighbour, the last with the first, so each appears once as
      // the first and once as the second of a pair and a mix-up of the two outputs would show.
      const size_t j = (i + 1) % scalars.size();
      Bytes32 a, b;
      base_mul_bytes_pair(a, s, b, In32(scalars[j].data(), 32));
      EXPECT_EQ(to_hex(a), want[i]) << to_hex(scalars[i]);
      EXPECT_EQ(to_hex(b), want[j]) << to_hex(scalars[j]);
    }
  });
}

// Keys and signatures on both paths: the RFC 8032 vectors, and random seeds
// and messages against the reference.
TEST(Ed25519EngineGroup, KeysAndSignaturesOnEachPath) {
  const uint64_t seed = run_seed();
  SCOPED_TRACE("JWTLENS_TEST_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  struct Case {
    Bytes seed, message, public_key, signature;
  };
  std::vector<Case> cases;
  for (const auto &v : rfc_vectors())
    cases.push_back({v.seed, v.message, v.public_key, v.signature});
  for (int n = 0; n < 40; n++) {
    // Message lengths run from 0 to 199, so an empty message can occur.
    Case c{Bytes(32), Bytes(rng() % 200), Bytes(32), Bytes(64)};
    for (auto &b : c.seed) b = static_cast<uint8_t>(rng());
    for (auto &b : c.message) b = static_cast<uint8_t>(rng());
    ASSERT_EQ(ed25519_ref::public_key(c.seed.data(), c.public_key.data()), 0);
    ASSERT_EQ(
        ed25519_ref::sign(c.seed.data(), msg_ptr(c.message), c.message.size(), c.signature.data()),
        0);
    cases.push_back(c);
  }
  EachFixedBasePath().run([&] {
    for (const Case &c : cases) {
      Bytes pk(32), sig(64);
      // A failing ASSERT leaves only this lambda: the remaining cases on this path are dropped,
      // but the other path still runs.
      ASSERT_EQ(public_key(c.seed.data(), pk.data()), 0);
      ASSERT_EQ(sign(c.seed.data(), msg_ptr(c.message), c.message.size(), sig.data()), 0);
      EXPECT_EQ(to_hex(pk), to_hex(c.public_key)) << to_hex(c.seed);
      // Ed25519 signatures are deterministic, so the two engines must agree byte for byte, not
      // merely both verify.
      EXPECT_EQ(to_hex(sig), to_hex(c.signature)) << to_hex(c.seed);
    }
  });
}

}  // namespace
}  // namespace jwtlens::ed25519
