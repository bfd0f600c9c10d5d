#include "ed25519/ed25519.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ed25519/group.h"
#include "ed25519_testing.h"

namespace jwtlens::ed25519 {
namespace {

using test_util::Big;
using test_util::Bytes;
using test_util::from_hex;
using test_util::limbs_of;
using test_util::to_hex;

struct Vector {
  std::string name;
  Bytes seed, public_key, message, signature;
};

std::string trim(const std::string &s) {
  const size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// name | seed | public key | message | signature, in hex.
std::vector<Vector> rfc_vectors() {
  std::ifstream in(JWTLENS_SHARED_VECTORS "/ed25519-rfc8032.txt");
  if (!in) ADD_FAILURE() << "cannot read " JWTLENS_SHARED_VECTORS "/ed25519-rfc8032.txt";
  std::vector<Vector> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string part; std::getline(ss, part, '|');) f.push_back(trim(part));
    if (f.size() != 5) {
      ADD_FAILURE() << "bad vector line: " << line;
      continue;
    }
    out.push_back({f[0], from_hex(f[1]), from_hex(f[2]), from_hex(f[3]), from_hex(f[4])});
  }
  return out;
}

// A message pointer that is never null, even for the empty message.
const uint8_t *msg_ptr(const Bytes &m) {
  static const uint8_t empty = 0;
  return m.empty() ? &empty : m.data();
}

int32_t verify(const Bytes &pk, const Bytes &m, const Bytes &sig) {
  return ed25519_verify(pk.data(), msg_ptr(m), m.size(), sig.data());
}

Bytes32 enc_of(const Point &p) {
  Bytes32 e;
  point_compress(e, p);
  return e;
}

Point decoded(const std::string &hex) {
  const Bytes b = from_hex(hex);
  Point p;
  point_decompress(p, In32(b.data(), 32));
  return p;
}

const std::string kBaseHex = "58" + std::string(62, '6');
const std::string kNeutralHex = "01" + std::string(62, '0');

// ---------------------------------------------------------------- the three exports

TEST(Ed25519, Rfc8032Vectors) {
  const std::vector<Vector> vectors = rfc_vectors();
  ASSERT_EQ(vectors.size(), 4u);
  for (const Vector &v : vectors) {
    SCOPED_TRACE(v.name);
    Bytes pk(32), sig(64);
    ASSERT_EQ(ed25519_public_key(v.seed.data(), pk.data()), 0);
    EXPECT_EQ(to_hex(pk), to_hex(v.public_key));
    ASSERT_EQ(ed25519_sign(v.seed.data(), msg_ptr(v.message), v.message.size(), sig.data()), 0);
    EXPECT_EQ(to_hex(sig), to_hex(v.signature));
    EXPECT_EQ(verify(v.public_key, v.message, v.signature), 1);
  }
}

TEST(Ed25519, AbsentPointers) {
  const Vector v = rfc_vectors().at(2);
  const uint8_t *seed = v.seed.data(), *pk = v.public_key.data(), *m = v.message.data(),
                *sig = v.signature.data();
  uint8_t out[64] = {};
  EXPECT_EQ(ed25519_public_key(nullptr, out), -1);
  EXPECT_EQ(ed25519_public_key(seed, nullptr), -1);
  EXPECT_EQ(ed25519_sign(nullptr, m, 2, out), -1);
  EXPECT_EQ(ed25519_sign(seed, nullptr, 2, out), -1);
  EXPECT_EQ(ed25519_sign(seed, nullptr, 0, out), -1);
  EXPECT_EQ(ed25519_sign(seed, m, 2, nullptr), -1);
  EXPECT_EQ(ed25519_verify(nullptr, m, 2, sig), -1);
  EXPECT_EQ(ed25519_verify(pk, nullptr, 2, sig), -1);
  EXPECT_EQ(ed25519_verify(pk, nullptr, 0, sig), -1);
  EXPECT_EQ(ed25519_verify(pk, m, 2, nullptr), -1);
  for (uint8_t b : out) EXPECT_EQ(b, 0) << "nothing written on refusal";
}

TEST(Ed25519, SignatureEdgeCases) {
  const Vector v = rfc_vectors().at(1);
  ASSERT_EQ(verify(v.public_key, v.message, v.signature), 1);

  // S + L: the same scalar, top bit still clear, no range test on S.
  Bytes s_plus_l = v.signature;
  const Bytes s = (Big::of_le(std::span(v.signature).subspan(32)) + Big::l()).le(32);
  std::copy(s.begin(), s.end(), s_plus_l.begin() + 32);
  ASSERT_EQ(s_plus_l[63] & 0x80, 0);
  EXPECT_EQ(verify(v.public_key, v.message, s_plus_l), 1);

  Bytes top = v.signature;
  top[63] |= 0x80;
  EXPECT_EQ(verify(v.public_key, v.message, top), 0);

  const Bytes no_point = from_hex("02" + std::string(62, '0'));  // y = 2 has no x
  Bytes bad_r = v.signature;
  std::copy(no_point.begin(), no_point.end(), bad_r.begin());
  EXPECT_EQ(verify(v.public_key, v.message, bad_r), 0);
  EXPECT_EQ(verify(no_point, v.message, v.signature), 0);
  EXPECT_EQ(verify(from_hex(kNeutralHex.substr(0, 62) + "80"), v.message, v.signature), 0);
}

TEST(Ed25519, AnyFlippedBitFails) {
  const Vector v = rfc_vectors().at(2);
  auto flipped = [](Bytes b, size_t bit) {
    b[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    return b;
  };
  for (size_t bit = 0; bit < 8 * v.signature.size(); bit++) {
    EXPECT_EQ(verify(v.public_key, v.message, flipped(v.signature, bit)), 0) << "signature " << bit;
  }
  for (size_t bit = 0; bit < 8 * v.message.size(); bit++) {
    EXPECT_EQ(verify(v.public_key, flipped(v.message, bit), v.signature), 0) << "message " << bit;
  }
  for (size_t bit = 0; bit < 8 * v.public_key.size(); bit++) {
    EXPECT_EQ(verify(flipped(v.public_key, bit), v.message, v.signature), 0) << "key " << bit;
  }
}

TEST(Ed25519, SignaturesVerifyUnderTheDerivedKey) {
  Bytes seed(32), pk(32), sig(64), msg(300);
  for (int n = 0; n < 4; n++) {
    for (size_t i = 0; i < seed.size(); i++) seed[i] = static_cast<uint8_t>(n * 71 + i * 13);
    for (size_t i = 0; i < msg.size(); i++) msg[i] = static_cast<uint8_t>(n + i * 7);
    ASSERT_EQ(ed25519_public_key(seed.data(), pk.data()), 0);
    ASSERT_EQ(ed25519_sign(seed.data(), msg.data(), msg.size(), sig.data()), 0);
    EXPECT_EQ(verify(pk, msg, sig), 1);
    const Bytes shorter(msg.begin(), msg.end() - 1);
    EXPECT_EQ(verify(pk, shorter, sig), 0);
  }
}

// ---------------------------------------------------------------- points

TEST(Ed25519Group, Decoding) {
  const std::string ff = std::string(60, 'f');
  struct Case {
    std::string enc;
    std::string reencoded;  // empty: decoding fails
  } cases[] = {
      {kBaseHex, kBaseHex},
      {kNeutralHex, kNeutralHex},
      {kNeutralHex.substr(0, 62) + "80", ""},        // x = 0 with the sign bit
      {"02" + std::string(62, '0'), ""},             // y = 2: no x
      {"ee" + ff + "7f", kNeutralHex},               // y = p + 1, unreduced
      {"ec" + ff + "7f", "ec" + ff + "7f"},          // y = -1, the point of order 2
      {"ec" + ff + "ff", ""},                        // ... whose x = 0 has no sign
      {std::string(64, '0'), std::string(64, '0')},  // y = 0, x = sqrt(-1)
      {std::string(62, '0') + "80", std::string(62, '0') + "80"},
      {"ed" + ff + "7f", std::string(64, '0')},  // y = p
      {"ed" + ff + "ff", std::string(62, '0') + "80"},
  };
  for (const Case &c : cases) {
    const Point p = decoded(c.enc);
    if (c.reencoded.empty()) {
      EXPECT_TRUE(point_failed(p)) << c.enc;
    } else {
      ASSERT_FALSE(point_failed(p)) << c.enc;
      EXPECT_EQ(to_hex(enc_of(p)), c.reencoded) << c.enc;
    }
  }

  const Point n = decoded(kNeutralHex);
  EXPECT_EQ(n.X, fe_int(0));
  EXPECT_EQ(n.Y, fe_int(1));
  EXPECT_EQ(n.Z, fe_int(1));
  EXPECT_EQ(n.T, fe_int(0));
  const Point q = decoded("ee" + ff + "7f");
  EXPECT_EQ(q.X, fe_int(0));
  EXPECT_EQ(q.Y, limbs_of(Big::p() + Big(1)));
  EXPECT_EQ(q.Z, fe_int(1));
  EXPECT_EQ(q.T, fe_int(0));
}

TEST(Ed25519Group, AdditionAndScalars) {
  const Point b = decoded(kBaseHex);
  const Point a = decoded(to_hex(rfc_vectors().at(0).public_key));
  ASSERT_FALSE(point_failed(a));

  Point out;
  pt_add(out, a, NEUTRAL);
  EXPECT_EQ(enc_of(out), enc_of(a));
  pt_add(out, decoded("ee" + std::string(60, 'f') + "7f"), a);  // the unreduced neutral
  EXPECT_EQ(enc_of(out), enc_of(a));

  struct Case {
    Big scalar;
    std::string expected;
  } cases[] = {
      {Big(0), kNeutralHex},
      {Big(1), kBaseHex},
      {Big::l(), kNeutralHex},
      {Big::l() + Big(1), kBaseHex},
      {Big::l() * Big(8) + Big(1), kBaseHex},  // bit 255 set
      {Big::l() * Big(15), kNeutralHex},
  };
  for (const Case &c : cases) {
    const Bytes s = c.scalar.le(32);
    pt_mul(out, b, In32(s.data(), 32));
    EXPECT_EQ(to_hex(enc_of(out)), c.expected) << c.scalar;
  }

  // 2B by doubling in place equals B + B equals 2 * B.
  const Bytes two = Big(2).le(32);
  Point twice, sum = b, dbl;
  pt_mul(twice, b, In32(two.data(), 32));
  pt_add(sum, sum, b);
  dbl = b;
  pt_add(dbl, dbl, dbl);
  EXPECT_EQ(enc_of(sum), enc_of(twice));
  EXPECT_EQ(enc_of(dbl), enc_of(twice));
  EXPECT_NE(enc_of(twice), enc_of(b));
}

TEST(Ed25519Group, ModLFull) {
  struct Case {
    Bytes wide;
    std::string expected;
  } cases[] = {
      {Bytes(64, 0x00), std::string(64, '0')},
      {Big::l().le(64), std::string(64, '0')},
      {(Big::l() + Big(7)).le(64), "07" + std::string(62, '0')},
      {Bytes(64, 0xff), "000f9c44e31106a447938568a71b0ed065bef517d273ecce3d9a307c1b419903"},
  };
  for (const Case &c : cases) {
    Bytes32 out;
    ASSERT_EQ(mod_l_full(out, std::span<const uint8_t, 64>(c.wide.data(), 64)), 0);
    EXPECT_EQ(to_hex(out), c.expected) << to_hex(c.wide);
  }
}

}  // namespace
}  // namespace jwtlens::ed25519
