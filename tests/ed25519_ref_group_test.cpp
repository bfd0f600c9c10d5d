// The reference engine's point decoding, addition, multiplication and
// reduction modulo L.
#include <gtest/gtest.h>

#include <string>

#include "ed25519_ref/group.h"
#include "ed25519_testing.h"

namespace jwtlens::ed25519_ref {
namespace {

using ed25519_testing::Big;
using ed25519_testing::Bytes;
using ed25519_testing::decoding_cases;
using ed25519_testing::DecodingCase;
using ed25519_testing::field_prime;
using ed25519_testing::from_hex;
using ed25519_testing::group_order;
using ed25519_testing::rfc_vectors;
using ed25519_testing::to_hex;

Fe limbs_of(const Big &v) { return ed25519_testing::limbs_of<26, Fe>(v); }

// Encoding divides by Z, so points equal on the curve compare equal here whatever their Z.
Bytes32 enc_of(const Point &p) {
  Bytes32 e;
  point_compress(e, p);
  return e;
}

// hex must give at least 32 bytes, since In32 is built over the vector's data with a fixed length
// of 32. An encoding that does not decode yields the failure mark.
Point decoded(const std::string &hex) {
  const Bytes b = from_hex(hex);
  Point p;
  point_decompress(p, In32(b.data(), 32));
  return p;
}

const std::string kBaseHex = "58" + std::string(62, '6');
const std::string kNeutralHex = "01" + std::string(62, '0');

// ---------------------------------------------------------------- points

TEST(Ed25519RefGroup, Decoding) {
  const std::string ff = std::string(60, 'f');
  for (const DecodingCase &c : decoding_cases()) {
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
  // Y keeps the limbs of p + 1 as decoded, while re-encoding the same point gives y = 1.
  EXPECT_EQ(q.Y, limbs_of(field_prime() + Big(1)));
  EXPECT_EQ(q.Z, fe_int(1));
  EXPECT_EQ(q.T, fe_int(0));
}

TEST(Ed25519RefGroup, AdditionAndScalars) {
  const Point b = decoded(kBaseHex);
  const Point a = decoded(to_hex(rfc_vectors().at(0).public_key));
  ASSERT_FALSE(point_failed(a));

  Point out;
  pt_add(out, a, NEUTRAL);
  EXPECT_EQ(enc_of(out), enc_of(a));
  pt_add(out, decoded("ee" + std::string(60, 'f') + "7f"), a);  // the unreduced neutral
  EXPECT_EQ(enc_of(out), enc_of(a));

  // pt_mul does not reduce the scalar modulo L, so a multiple of L has to reach the neutral
  // element through the additions themselves. 8L is just above 2^255, which sets bit 255, and 15L
  // is the largest multiple of L below 2^256.
  struct Case {
    Big scalar;
    std::string expected;
  } cases[] = {
      {Big(0), kNeutralHex},
      {Big(1), kBaseHex},
      {group_order(), kNeutralHex},
      {group_order() + Big(1), kBaseHex},
      {group_order() * Big(8) + Big(1), kBaseHex},  // bit 255 set
      {group_order() * Big(15), kNeutralHex},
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
  // Here the output is the first operand only; for dbl below it is both operands at once.
  pt_add(sum, sum, b);
  dbl = b;
  pt_add(dbl, dbl, dbl);
  EXPECT_EQ(enc_of(sum), enc_of(twice));
  EXPECT_EQ(enc_of(dbl), enc_of(twice));
  // Rules out the three agreeing only because doubling gave B back.
  EXPECT_NE(enc_of(twice), enc_of(b));
}

TEST(Ed25519RefGroup, ModLFull) {
  // Both sides are little-endian. The last row is 2^512 - 1, the largest input; its remainder ends
  // in byte 03, below L's top byte 0x10, as a value reduced modulo L may.
  struct Case {
    Bytes wide;
    std::string expected;
  } cases[] = {
      {Bytes(64, 0x00), std::string(64, '0')},
      {group_order().le(64), std::string(64, '0')},
      {(group_order() + Big(7)).le(64), "07" + std::string(62, '0')},
      {Bytes(64, 0xff), "000f9c44e31106a447938568a71b0ed065bef517d273ecce3d9a307c1b419903"},
  };
  for (const Case &c : cases) {
    Bytes32 out;
    mod_l_full(out, std::span<const uint8_t, 64>(c.wide.data(), 64));
    EXPECT_EQ(to_hex(out), c.expected) << to_hex(c.wide);
  }
}

}  // namespace
}  // namespace jwtlens::ed25519_ref
