/*
 * Checks the algorithm table through find_alg, unrequested and ascii_ieq. The first test walks one
 * list of names, recognised and not, and compares hash, signature length and field size. The
 * second passes rows from find_alg to unrequested, which answers with the row itself, a refused
 * twin or null. The third covers the edges of the name comparison. The tests share no state, so
 * their order does not matter.
 */
#include "jwt/algs.h"

#include <gtest/gtest.h>

namespace jwtlens {
namespace {

TEST(AlgorithmTable, EveryNameIgnoringCase) {
  using H = crypto::Hash;
  // A len of -1 marks a name that must not be found, while 0 belongs to the none rows, which are
  // found and have an empty signature. For ES rows len is twice field: 66 bytes hold a 521-bit
  // coordinate, so es512 has 132.
  struct Row {
    const char *name;
    crypto::Hash md;
    int32_t len, field;
  } rows[] = {
      {"HS256", H::sha256, 32, 0},
      {"hs384", H::sha384, 48, 0},
      {"Hs512", H::sha512, 64, 0},
      {"RS256", H::sha256, 256, 0},
      {"rs384", H::sha384, 256, 0},
      {"RS512", H::sha512, 256, 0},
      {"ES256", H::sha256, 64, 32},
      {"Es384", H::sha384, 96, 48},
      {"es512", H::sha512, 132, 66},
      {"PS256", H::sha256, 256, 0},
      {"ps384", H::sha384, 256, 0},
      {"PS512", H::sha512, 256, 0},
      {"ES256K", H::sha256, 64, 32},
      {"es256k", H::sha256, 64, 32},
      {"EDDSA", H::none, 64, 0},
      {"EdDSA", H::none, 64, 0},
      {"Ed25519", H::none, 64, 0},
      {"ED25519", H::none, 64, 0},
      {"NONE", H::none, 0, 0},
      {"none", H::none, 0, 0},
      // unrecognised
      {"none ", H::none, -1, 0},
      {" HS256", H::none, -1, 0},
      {"Ed448", H::none, -1, 0},
      {"RS1", H::none, -1, 0},
      {"HS128", H::none, -1, 0},
      {"ES256K ", H::none, -1, 0},
      {"ES256K1", H::none, -1, 0},
      {"", H::none, -1, 0},
      {nullptr, H::none, -1, 0},
  };
  for (const Row &r : rows) {
    const char *label = r.name ? r.name : "(null)";
    const Alg *alg = find_alg(r.name);
    // ASSERT ends the test at a mismatch, so past the next line alg is never null.
    ASSERT_EQ(alg != nullptr, r.len >= 0) << label;
    if (!alg) continue;
    EXPECT_EQ(alg->hash, r.md) << label;
    EXPECT_EQ(static_cast<int32_t>(alg->sig_len), r.len) << label;
    EXPECT_EQ(static_cast<int32_t>(alg->field_bytes), r.field) << label;
  }
}

// PS names and ES256K are performed only when a call asks for them; a call
// that does not sees the PS names as refused (same digest and length) and
// ES256K as unknown. ES names are bound to their curves.
TEST(AlgorithmTable, OptInNames) {
  for (const char *n : {"PS256", "ps384", "PS512"}) {
    const Alg *row = find_alg(n);
    ASSERT_NE(row, nullptr) << n;
    EXPECT_TRUE(row->opt_in) << n;
    EXPECT_EQ(row->family, Family::rsa_pss) << n;
    const Alg *twin = unrequested(*row);
    ASSERT_NE(twin, nullptr) << n;
    EXPECT_EQ(twin->family, Family::refused) << n;
    EXPECT_STREQ(twin->name, row->name);
    EXPECT_EQ(twin->hash, row->hash) << n;
    EXPECT_TRUE(sig_len_fits(*twin, 256) && sig_len_fits(*twin, 512) && !sig_len_fits(*twin, 64));
  }
  const Alg *k = find_alg("ES256K");
  ASSERT_NE(k, nullptr);
  EXPECT_TRUE(k->opt_in);
  EXPECT_EQ(k->curve, crypto::Curve::k256);
  EXPECT_EQ(unrequested(*k), nullptr);
  const struct {
    const char *name;
    crypto::Curve curve;
  } bound[] = {{"ES256", crypto::Curve::p256},
               {"ES384", crypto::Curve::p384},
               {"ES512", crypto::Curve::p521}};
  for (const auto &b : bound) EXPECT_EQ(find_alg(b.name)->curve, b.curve) << b.name;
  for (const char *n : {"HS256", "RS256", "ES256", "EdDSA", "none"}) {
    const Alg *row = find_alg(n);
    EXPECT_FALSE(row->opt_in) << n;
    // Compares addresses: a name that needs no request comes back as the same row, not as an equal
    // copy.
    EXPECT_EQ(unrequested(*row), row) << n;
  }
}

TEST(AlgorithmTable, AsciiCaseInsensitiveEquality) {
  EXPECT_TRUE(ascii_ieq("hs256", "HS256"));
  EXPECT_TRUE(ascii_ieq("EXP", "exp"));
  EXPECT_FALSE(ascii_ieq("HS256 ", "HS256"));
  EXPECT_FALSE(ascii_ieq("HS25", "HS256"));
  EXPECT_FALSE(ascii_ieq("", "HS256"));
  // The first bytes differ only in bit 0x20, as the two cases of an ASCII letter do, so folding by
  // that bit alone would wrongly match them.
  EXPECT_FALSE(ascii_ieq("\xc9XP", "\xe9xp"));  // only ASCII letters fold
  EXPECT_FALSE(ascii_ieq(nullptr, "HS256"));
  EXPECT_FALSE(ascii_ieq(nullptr, nullptr));  // an absent name is answered before b is read
}

}  // namespace
}  // namespace jwtlens
