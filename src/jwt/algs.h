// The fourteen algorithm names: digest, expected signature length and ECDSA
// coordinate size, all compared ignoring ASCII case.
#ifndef JWTLENS_ALGS_H
#define JWTLENS_ALGS_H

#include <mbedtls/md.h>

#include <cstdint>

namespace jwtlens {

// 1 if a is present and equals the literal b ignoring ASCII case.
int32_t alg_eq(const char *a, const char *b);

// SHA-256/384/512 for the HS, RS and ES names; MBEDTLS_MD_NONE otherwise.
mbedtls_md_type_t alg_to_md(const char *name);

// Exact decoded signature length; 0 for "none", -1 for unknown or absent.
int32_t alg_sig_len(const char *name);

// ECDSA coordinate size (32, 48, 66) for the ES names; 0 otherwise.
int32_t alg_field_bytes(const char *name);

}  // namespace jwtlens

#endif
