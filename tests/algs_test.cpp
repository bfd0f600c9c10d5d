#include "jwt/algs.h"

#include <gtest/gtest.h>

namespace jwtlens {
namespace {

TEST(AlgorithmTable, EveryNameIgnoringCase) {
  using H = crypto::Hash;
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
      {"", H::none, -1, 0},
      {nullptr, H::none, -1, 0},
  };
  for (const Row &r : rows) {
    const char *label = r.name ? r.name : "(null)";
    const Alg *alg = find_alg(r.name);
    ASSERT_EQ(alg != nullptr, r.len >= 0) << label;
    if (!alg) continue;
    EXPECT_EQ(alg->hash, r.md) << label;
    EXPECT_EQ(static_cast<int32_t>(alg->sig_len), r.len) << label;
    EXPECT_EQ(static_cast<int32_t>(alg->field_bytes), r.field) << label;
  }
}

TEST(AlgorithmTable, AsciiCaseInsensitiveEquality) {
  EXPECT_TRUE(ascii_ieq("hs256", "HS256"));
  EXPECT_TRUE(ascii_ieq("EXP", "exp"));
  EXPECT_FALSE(ascii_ieq("HS256 ", "HS256"));
  EXPECT_FALSE(ascii_ieq("HS25", "HS256"));
  EXPECT_FALSE(ascii_ieq("", "HS256"));
  EXPECT_FALSE(ascii_ieq("\xc9XP", "\xe9xp"));  // only ASCII letters fold
  EXPECT_FALSE(ascii_ieq(nullptr, "HS256"));
  EXPECT_FALSE(ascii_ieq(nullptr, nullptr));  // an absent name is answered before b is read
}

}  // namespace
}  // namespace jwtlens
