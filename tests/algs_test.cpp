#include "jwt/algs.h"

#include <gtest/gtest.h>

namespace jwtlens {
namespace {

TEST(AlgorithmTable, EveryNameIgnoringCase) {
  struct Row {
    const char *name;
    mbedtls_md_type_t md;
    int32_t len, field;
  } rows[] = {
      {"HS256", MBEDTLS_MD_SHA256, 32, 0},
      {"hs384", MBEDTLS_MD_SHA384, 48, 0},
      {"Hs512", MBEDTLS_MD_SHA512, 64, 0},
      {"RS256", MBEDTLS_MD_SHA256, 256, 0},
      {"rs384", MBEDTLS_MD_SHA384, 256, 0},
      {"RS512", MBEDTLS_MD_SHA512, 256, 0},
      {"ES256", MBEDTLS_MD_SHA256, 64, 32},
      {"Es384", MBEDTLS_MD_SHA384, 96, 48},
      {"es512", MBEDTLS_MD_SHA512, 132, 66},
      {"PS256", MBEDTLS_MD_NONE, 256, 0},
      {"ps384", MBEDTLS_MD_NONE, 256, 0},
      {"PS512", MBEDTLS_MD_NONE, 256, 0},
      {"EDDSA", MBEDTLS_MD_NONE, 64, 0},
      {"EdDSA", MBEDTLS_MD_NONE, 64, 0},
      {"NONE", MBEDTLS_MD_NONE, 0, 0},
      {"none", MBEDTLS_MD_NONE, 0, 0},
      // unrecognised
      {"none ", MBEDTLS_MD_NONE, -1, 0},
      {" HS256", MBEDTLS_MD_NONE, -1, 0},
      {"Ed25519", MBEDTLS_MD_NONE, -1, 0},
      {"RS1", MBEDTLS_MD_NONE, -1, 0},
      {"HS128", MBEDTLS_MD_NONE, -1, 0},
      {"", MBEDTLS_MD_NONE, -1, 0},
      {nullptr, MBEDTLS_MD_NONE, -1, 0},
  };
  for (const Row &r : rows) {
    const char *label = r.name ? r.name : "(null)";
    EXPECT_EQ(alg_to_md(r.name), r.md) << label;
    EXPECT_EQ(alg_sig_len(r.name), r.len) << label;
    EXPECT_EQ(alg_field_bytes(r.name), r.field) << label;
  }
}

TEST(AlgorithmTable, AlgEq) {
  EXPECT_EQ(alg_eq("hs256", "HS256"), 1);
  EXPECT_EQ(alg_eq("EXP", "exp"), 1);
  EXPECT_EQ(alg_eq("HS256 ", "HS256"), 0);
  EXPECT_EQ(alg_eq("", "HS256"), 0);
  EXPECT_EQ(alg_eq(nullptr, "HS256"), 0);
  EXPECT_EQ(alg_eq(nullptr, nullptr), 0);  // an absent name is answered before b is read
}

}  // namespace
}  // namespace jwtlens
