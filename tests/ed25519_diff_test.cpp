// The engine against the reference (tests/ed25519_ref): public keys and
// signatures byte for byte, verification verdicts equal except that the
// engine refuses every S >= L, and every A or R that is not canonical or has
// small order, on random and on hostile inputs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "ed25519/ed25519.h"
#include "ed25519_ref/group.h"
#include "ed25519_ref/ref.h"
#include "ed25519_testing.h"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

namespace jwtlens {
namespace {

namespace eng = jwtlens::ed25519;
namespace ref = jwtlens::ed25519_ref;
using ed25519_testing::Big;
using ed25519_testing::Bytes;
using ed25519_testing::field_prime;
using ed25519_testing::from_hex;
using ed25519_testing::group_order;
using ed25519_testing::msg_ptr;
using ed25519_testing::run_seed;
using ed25519_testing::to_hex;

// Under valgrind the reference is fifty times slower: fewer random cases.
int scaled(int n) { return RUNNING_ON_VALGRIND ? n / 20 + 1 : n; }

Bytes random_bytes(std::mt19937_64 &rng, size_t n) {
  Bytes b(n);
  for (auto &c : b) c = static_cast<uint8_t>(rng());
  return b;
}

bool s_at_least_l(const Bytes &sig) {
  return !(Big::of_le(std::span(sig).subspan(32)) < group_order());
}

// y >= p, the sign bit aside.
bool non_canonical(std::span<const uint8_t> enc) {
  Bytes y(enc.begin(), enc.begin() + 32);
  y[31] &= 0x7f;
  return !(Big::of_le(y) < field_prime());
}

// A y (the sign bit aside, as libsodium reads it) of a point that 8 takes
// to the neutral element, by the reference's own arithmetic.
bool small_order(std::span<const uint8_t> enc) {
  Bytes y(enc.begin(), enc.begin() + 32);
  y[31] &= 0x7f;
  ref::Point p, q;
  ref::point_decompress(p, ref::In32(y.data(), 32));
  Bytes eight(32, 0), out(32);
  eight[0] = 8;
  ref::pt_mul(q, p, ref::In32(eight.data(), 32));
  ref::point_compress(ref::Out32(out.data(), 32), q);
  const bool decoded = !(p.X == ref::Fe{} && p.Y == ref::Fe{});
  return decoded && to_hex(out) == "01" + std::string(62, '0');
}

bool bad_point(std::span<const uint8_t> enc) { return non_canonical(enc) || small_order(enc); }

// The engine's verdict is the reference's, except 0 wherever S >= L or R or
// A is not canonical or has small order. Returns the reference's verdict.
int32_t expect_same_verdict(const Bytes &pk, const Bytes &msg, const Bytes &sig,
                            const std::string &where) {
  const int32_t e = eng::verify(pk.data(), msg_ptr(msg), msg.size(), sig.data());
  const int32_t r = ref::verify(pk.data(), msg_ptr(msg), msg.size(), sig.data());
  const bool bad_key = bad_point(pk);
  const int32_t want =
      bad_key ? eng::BAD_KEY : (s_at_least_l(sig) || bad_point(std::span(sig).first(32)) ? 0 : r);
  EXPECT_EQ(e, want) << where << ": key " << to_hex(pk) << ", signature " << to_hex(sig)
                     << ", message " << to_hex(msg) << " (reference: " << r << ")";
  return r;
}

TEST(Ed25519Diff, RandomKeysSignaturesAndVerdicts) {
  const uint64_t seed = run_seed();
  SCOPED_TRACE("JWTLENS_TEST_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  const size_t lengths[] = {0, 1, 111, 112, 127, 128, 239, 240};
  const int cases = scaled(1500);
  for (int n = 0; n < cases; n++) {
    Bytes sk = random_bytes(rng, 32);
    if (n == 0) sk.assign(32, 0x00);
    if (n == 1) sk.assign(32, 0xff);
    const Bytes msg = random_bytes(rng, n < 8 ? lengths[n] : rng() % 300);
    const std::string where = "case " + std::to_string(n) + ", seed " + to_hex(sk);

    Bytes pk(32), pk_ref(32), sig(64), sig_ref(64);
    ASSERT_EQ(eng::public_key(sk.data(), pk.data()), 0);
    ASSERT_EQ(ref::public_key(sk.data(), pk_ref.data()), 0);
    EXPECT_EQ(to_hex(pk), to_hex(pk_ref)) << where;
    ASSERT_EQ(eng::sign(sk.data(), msg_ptr(msg), msg.size(), sig.data()), 0);
    ASSERT_EQ(ref::sign(sk.data(), msg_ptr(msg), msg.size(), sig_ref.data()), 0);
    EXPECT_EQ(to_hex(sig), to_hex(sig_ref)) << where;

    EXPECT_EQ(expect_same_verdict(pk, msg, sig, where), 1) << where;
    Bytes flipped = sig;
    flipped[rng() % 64] ^= static_cast<uint8_t>(1u << (rng() % 8));
    expect_same_verdict(pk, msg, flipped, where + ", one bit flipped");
    Bytes other = sig;  // a random S, half of them at or above L
    const Bytes s = random_bytes(rng, 32);
    std::copy(s.begin(), s.end(), other.begin() + 32);
    other[63] = static_cast<uint8_t>(other[63] & (n % 2 ? 0x1f : 0x0f));
    expect_same_verdict(pk, msg, other, where + ", random S");
  }
}

TEST(Ed25519Diff, ScalarsAroundL) {
  const Big l = group_order();
  for (const auto &v : ed25519_testing::rfc_vectors()) {
    const Big s = Big::of_le(std::span(v.signature).subspan(32));
    for (const Big &t : {l - Big(1), l, l + Big(1), (Big(1) << 253) - Big(1),
                         (Big(1) << 255) - Big(1), s + l, s + l * Big(8), Big(0)}) {
      Bytes sig = v.signature;
      const Bytes tb = t.le(32);
      std::copy(tb.begin(), tb.end(), sig.begin() + 32);
      expect_same_verdict(v.public_key, v.message, sig, v.name + ", S = " + to_hex(tb));
    }
    EXPECT_EQ(expect_same_verdict(v.public_key, v.message, v.signature, v.name), 1);
  }
}

// The points of order dividing 8 (canonical encodings), then encodings
// that are not canonical: y in [p, 2^255), and x = 0 with the sign bit.
const std::vector<std::string> &odd_points() {
  static const std::string ff = std::string(60, 'f');
  static const std::vector<std::string> points = {
      "01" + std::string(62, '0'),                                         // neutral
      "ec" + ff + "7f",                                                    // order 2
      std::string(64, '0'),                                                // order 4
      std::string(62, '0') + "80",                                         // order 4
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",  // order 8
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",  // order 8
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",  // order 8
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",  // order 8
      "ee" + ff + "7f",                                                    // y = p + 1: neutral
      "ed" + ff + "7f",                                                    // y = p: order 4
      "ed" + ff + "ff",                                                    // y = p, sign
      "01" + std::string(60, '0') + "80",                                  // neutral, sign
      "ee" + ff + "ff",                                                    // y = p + 1, sign
      "ec" + ff + "ff",                                                    // order 2, sign
      "f0" + ff + "7f",                                                    // y = p + 3
      "ff" + ff + "7f",                                                    // y = 2^255 - 1
  };
  return points;
}

// S = 0 makes R = -k A the whole equation: with small-order R and A some
// messages verify, and the engine must agree on which.
TEST(Ed25519Diff, SmallOrderAndNonCanonicalPoints) {
  const Bytes zero_s(32, 0);
  int accepted = 0;
  const int messages = RUNNING_ON_VALGRIND ? 1 : 4;
  for (const std::string &a : odd_points()) {
    for (const std::string &r : odd_points()) {
      Bytes sig = from_hex(r);
      sig.insert(sig.end(), zero_s.begin(), zero_s.end());
      for (int m = 0; m < messages; m++) {
        const Bytes msg(static_cast<size_t>(m), static_cast<uint8_t>(m));
        accepted += expect_same_verdict(from_hex(a), msg, sig, "A " + a + ", R " + r);
      }
    }
  }
  EXPECT_GT(accepted, 0) << "no case reached the accepting path";
}

// A = a B + T for T of order 8, with a fixed nonce point R = r B: a
// signature made with a verifies (without the cofactor) exactly when k T =
// 0, i.e. for about one message in eight.
struct MixedOrderKey {
  Big a, r;
  Bytes pk = Bytes(32), r_enc = Bytes(32);

  MixedOrderKey(std::mt19937_64 &rng, size_t torsion) {
    const Big l = group_order();
    a = Big::of_le(random_bytes(rng, 32)) % l;
    r = Big::of_le(random_bytes(rng, 32)) % l;
    ref::Point base, t, pa, pr;
    ref::point_decompress(base, ref::BASE_ENC);
    const Bytes tb = from_hex(odd_points()[torsion]);
    ref::point_decompress(t, ref::In32(tb.data(), 32));
    const Bytes ab = a.le(32), rb = r.le(32);
    ref::pt_mul(pa, base, ref::In32(ab.data(), 32));
    ref::pt_add(pa, pa, t);
    ref::pt_mul(pr, base, ref::In32(rb.data(), 32));
    ref::point_compress(ref::Out32(pk.data(), 32), pa);
    ref::point_compress(ref::Out32(r_enc.data(), 32), pr);
  }

  Bytes sign(const Bytes &msg) const {
    Bytes h(64);
    if (!crypto::sha512_parts({r_enc, pk, msg}, std::span<uint8_t, 64>(h.data(), 64))) {
      ADD_FAILURE() << "SHA-512";
    }
    const Big k = Big::of_le(h) % group_order();
    Bytes sig = r_enc;
    const Bytes s = ((r + k * a) % group_order()).le(32);
    sig.insert(sig.end(), s.begin(), s.end());
    return sig;
  }
};

TEST(Ed25519Diff, MixedOrderKeys) {
  const uint64_t seed = run_seed();
  SCOPED_TRACE("JWTLENS_TEST_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  int accepted = 0;
  for (size_t t = 4; t < 8; t++) {
    const MixedOrderKey key(rng, t);
    for (int m = 0; m < scaled(48); m++) {
      const Bytes msg = random_bytes(rng, 20);
      accepted +=
          expect_same_verdict(key.pk, msg, key.sign(msg), "mixed order, T " + odd_points()[t]);
    }
  }
  if (!RUNNING_ON_VALGRIND) {
    EXPECT_GT(accepted, 0) << "no message with k T = 0";
  }
}

// Keys seen once verify without a table, keys seen again with the table
// this thread keeps for the last few; with more keys than it keeps, tables
// are evicted and rebuilt. Every verdict on every path is the reference's.
TEST(Ed25519Diff, KeptTablesEvictedTablesAndNone) {
  const uint64_t seed = run_seed();
  SCOPED_TRACE("JWTLENS_TEST_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  std::vector<Bytes> seeds, pks;
  for (int i = 0; i < 6; i++) {
    seeds.push_back(random_bytes(rng, 32));
    pks.emplace_back(32);
    ASSERT_EQ(ref::public_key(seeds.back().data(), pks.back().data()), 0);
  }
  const MixedOrderKey mixed(rng, 5);
  const eng::TableStats before = eng::table_stats();
  int accepted = 0;
  for (int n = 0; n < scaled(600); n++) {
    // Mostly the first three keys (kept), now and then the others
    // (evicting), and the neutral element, refused before any table.
    const size_t which = rng() % 4 ? rng() % 3 : 3 + rng() % 5;
    const Bytes msg = random_bytes(rng, rng() % 200);
    Bytes pk, sig(64);
    if (which == 7) {
      pk = from_hex(odd_points()[0]);
      sig = from_hex(odd_points()[0]);
      sig.resize(64, 0);  // R neutral, S = 0: what "verified" every message
    } else if (which == 6) {
      pk = mixed.pk;
      sig = mixed.sign(msg);
    } else {
      pk = pks[which];
      ASSERT_EQ(ref::sign(seeds[which].data(), msg_ptr(msg), msg.size(), sig.data()), 0);
    }
    const std::string where = "step " + std::to_string(n) + ", key " + std::to_string(which);
    accepted += expect_same_verdict(pk, msg, sig, where);
    Bytes flipped = sig;
    flipped[rng() % 64] ^= static_cast<uint8_t>(1u << (rng() % 8));
    expect_same_verdict(pk, msg, flipped, where + ", one bit flipped");
  }
  const eng::TableStats after = eng::table_stats();
  EXPECT_GT(accepted, scaled(600) / 2);
  EXPECT_GT(after.used - before.used, static_cast<uint64_t>(scaled(600) / 2)) << "tables kept";
  if (!RUNNING_ON_VALGRIND) {
    EXPECT_GT(after.built - before.built, 8u) << "tables evicted and built again";
  }
}

TEST(Ed25519Diff, EverySingleBitFlip) {
  const auto vectors = ed25519_testing::rfc_vectors();
  for (size_t i : {size_t{0}, size_t{2}}) {
    const auto &v = vectors.at(i);
    for (size_t bit = 0; bit < (RUNNING_ON_VALGRIND ? 64u : 512u); bit++) {
      Bytes sig = v.signature;
      sig[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      expect_same_verdict(v.public_key, v.message, sig, v.name + ", bit " + std::to_string(bit));
    }
  }
}

}  // namespace
}  // namespace jwtlens
