// The three exports on the RFC 8032 vectors, refusals and hostile inputs;
// the engine against the reference is in ed25519_diff_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ed25519_testing.h"
#include "jwtlens.h"
#include "test_util.h"

namespace jwtlens::ed25519 {
namespace {

using ed25519_testing::Big;
using ed25519_testing::Bytes;
using ed25519_testing::from_hex;
using ed25519_testing::group_order;
using ed25519_testing::msg_ptr;
using ed25519_testing::rfc_vectors;
using ed25519_testing::to_hex;
using ed25519_testing::Vector;

int32_t verify(const Bytes &pk, const Bytes &m, const Bytes &sig) {
  return ed25519_verify(pk.data(), msg_ptr(m), m.size(), sig.data());
}

const std::string kNeutralHex = "01" + std::string(62, '0');

// The signature with S replaced by S + L: the same scalar modulo L.
Bytes with_s_plus_l(const Bytes &sig) {
  Bytes out = sig;
  const Bytes s = (Big::of_le(std::span(sig).subspan(32)) + group_order()).le(32);
  std::copy(s.begin(), s.end(), out.begin() + 32);
  return out;
}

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

  // S + L: the same scalar modulo L with the top bit still clear, refused
  // (S must be below L), as is every S from L up.
  const Bytes s_plus_l = with_s_plus_l(v.signature);
  ASSERT_EQ(s_plus_l[63] & 0x80, 0);
  EXPECT_EQ(verify(v.public_key, v.message, s_plus_l), 0);
  for (const Big &s : {group_order(), group_order() + Big(1), (Big(1) << 253) - Big(1),
                       (Big(1) << 255) - Big(1)}) {
    Bytes sig = v.signature;
    const Bytes sb = s.le(32);
    std::copy(sb.begin(), sb.end(), sig.begin() + 32);
    EXPECT_EQ(verify(v.public_key, v.message, sig), 0) << s;
  }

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

}  // namespace
}  // namespace jwtlens::ed25519

namespace jwtlens::ed25519 {
namespace {

std::string b64url(const Bytes &b) { return b64url_of(std::string(b.begin(), b.end())); }

Bytes b64url_bytes(const std::string &text) {
  const std::string bytes = b64url_text(text);
  return Bytes(bytes.begin(), bytes.end());
}

// An EdDSA token whose S is raised by L is a different text for the same
// signature modulo L: jwt_verify refuses it like any invalid signature.
TEST(Ed25519, TokenWithSPlusLIsASignatureMismatch) {
  const Vector v = rfc_vectors().at(0);
  const std::string seed = to_hex(v.seed), pub = to_hex(v.public_key);
  const std::string token = token_of(
      jwt_encode("{\"alg\":\"EdDSA\",\"typ\":\"JWT\"}", "{\"sub\":\"x\"}", seed.c_str(), nullptr));
  ASSERT_FALSE(token.empty());
  const size_t dot = token.rfind('.');
  const std::string forged =
      token.substr(0, dot + 1) + b64url(with_s_plus_l(b64url_bytes(token.substr(dot + 1))));
  ASSERT_NE(forged, token);

  EXPECT_EQ(std::string(jwt_verify(token.c_str(), pub.c_str(), nullptr, nullptr)),
            "{\"verified\":1,\"reason\":\"ok\",\"alg\":\"EdDSA\",\"detail\":\"\"}");
  EXPECT_EQ(std::string(jwt_verify(forged.c_str(), pub.c_str(), nullptr, nullptr)),
            "{\"verified\":0,\"reason\":\"signature_mismatch\",\"alg\":\"EdDSA\","
            "\"detail\":\"Ed25519 verify failed\"}");
}

}  // namespace
}  // namespace jwtlens::ed25519

namespace jwtlens::ed25519 {
namespace {

// A public key of small order is satisfied by forged signatures: with A and
// R the neutral element and S = 0, S B = R + k A for every message. Such
// keys and R values, and encodings of y >= p, are refused, as libsodium
// refuses them; through jwt_verify a bad key is a key error.
TEST(Ed25519, SmallOrderAndNonCanonicalPointsAreRefused) {
  const std::string ff(60, 'f');
  const std::string neutral = "01" + std::string(62, '0');
  const std::string header_payload = b64url_of("{\"alg\":\"EdDSA\"}") + "." + b64url_of("{}");
  const Bytes input(header_payload.begin(), header_payload.end());
  const std::string key_error =
      "{\"verified\":0,\"reason\":\"key_error\",\"alg\":\"EdDSA\","
      "\"detail\":\"Ed25519 key is not a valid public key\"}";
  const std::string mismatch =
      "{\"verified\":0,\"reason\":\"signature_mismatch\",\"alg\":\"EdDSA\","
      "\"detail\":\"Ed25519 verify failed\"}";
  const Vector v = rfc_vectors().at(1);
  const std::string good_key = to_hex(v.public_key);
  struct Row {
    std::string key, r, answer;
  };
  const Row rows[] = {
      {neutral, neutral, key_error},
      {"ec" + ff + "7f", neutral, key_error},             // order 2
      {std::string(62, '0') + "80", neutral, key_error},  // order 4
      {"26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85", neutral, key_error},
      {"ee" + ff + "7f", neutral, key_error},               // y = p + 1
      {"ed" + ff + "7f", std::string(64, '0'), key_error},  // y = p
      {good_key, neutral, mismatch},                        // R of order 1
      {good_key, "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", mismatch},
      {good_key, "ee" + ff + "7f", mismatch},  // R: y = p + 1
  };
  for (const Row &row : rows) {
    SCOPED_TRACE("A " + row.key + ", R " + row.r);
    Bytes sig = from_hex(row.r);
    sig.resize(64, 0);  // S = 0
    EXPECT_EQ(verify(from_hex(row.key), input, sig), 0);
    const std::string token = header_payload + "." + b64url(sig);
    EXPECT_EQ(std::string(jwt_verify(token.c_str(), row.key.c_str(), nullptr, nullptr)),
              row.answer);
  }
}

}  // namespace
}  // namespace jwtlens::ed25519
