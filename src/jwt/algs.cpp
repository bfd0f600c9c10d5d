#include "jwt/algs.h"

#include <strings.h>

namespace jwtlens {

namespace {

struct AlgRow {
  const char *name;
  mbedtls_md_type_t md;
  int32_t sig_len;
  int32_t field_bytes;
};

// Names are pairwise distinct even ignoring case, so the order is free.
constexpr AlgRow ALGS[] = {
    {"HS256", MBEDTLS_MD_SHA256, 32, 0},   {"HS384", MBEDTLS_MD_SHA384, 48, 0},
    {"HS512", MBEDTLS_MD_SHA512, 64, 0},   {"RS256", MBEDTLS_MD_SHA256, 256, 0},
    {"RS384", MBEDTLS_MD_SHA384, 256, 0},  {"RS512", MBEDTLS_MD_SHA512, 256, 0},
    {"ES256", MBEDTLS_MD_SHA256, 64, 32},  {"ES384", MBEDTLS_MD_SHA384, 96, 48},
    {"ES512", MBEDTLS_MD_SHA512, 132, 66}, {"PS256", MBEDTLS_MD_NONE, 256, 0},
    {"PS384", MBEDTLS_MD_NONE, 256, 0},    {"PS512", MBEDTLS_MD_NONE, 256, 0},
    {"EdDSA", MBEDTLS_MD_NONE, 64, 0},     {"none", MBEDTLS_MD_NONE, 0, 0},
};

const AlgRow *find_alg(const char *name) {
  if (!name) return nullptr;
  for (const AlgRow &row : ALGS)
    if (strcasecmp(name, row.name) == 0) return &row;
  return nullptr;
}

}  // namespace

int32_t alg_eq(const char *a, const char *b) { return a && strcasecmp(a, b) == 0 ? 1 : 0; }

mbedtls_md_type_t alg_to_md(const char *name) {
  const AlgRow *row = find_alg(name);
  return row ? row->md : MBEDTLS_MD_NONE;
}

int32_t alg_sig_len(const char *name) {
  const AlgRow *row = find_alg(name);
  return row ? row->sig_len : -1;
}

int32_t alg_field_bytes(const char *name) {
  const AlgRow *row = find_alg(name);
  return row ? row->field_bytes : 0;
}

}  // namespace jwtlens
