// The OpenSSL backend's checks of RSA numbers against each other, on big
// numbers that are wiped when freed.
#ifndef JWTLENS_CRYPTO_OPENSSL_RSA_H
#define JWTLENS_CRYPTO_OPENSSL_RSA_H

#include <openssl/bn.h>

#include <array>

#include "crypto/owned.h"

namespace jwtlens::crypto {

inline void clear_free_bn(BIGNUM *b) { BN_clear_free(b); }
using SecretBignum = Owned<BIGNUM, clear_free_bn>;

// d e = 1 modulo p-1 and q-1, with 1 < d < n and n = p q (p, q > 1): the
// private part is that of the public one.
bool rsa_numbers_agree(const BIGNUM *n, const BIGNUM *e, const BIGNUM *d, const BIGNUM *p,
                       const BIGNUM *q, BN_CTX *ctx);

// Without its primes, d is that of n and e when x^(e d) = x modulo n for the
// bases 2 and 3: a d that is not a private exponent of n fails either.
bool exponent_agrees(const BIGNUM *n, const BIGNUM *e, const BIGNUM *d, BN_CTX *ctx);

// dp, dq and qi from d, p and q; false when they cannot be derived.
bool derive_crt(const BIGNUM *d, const BIGNUM *p, const BIGNUM *q, BN_CTX *ctx,
                std::array<SecretBignum, 3> &crt);

// n = p q, e dp = 1 mod p-1, e dq = 1 mod q-1 and q qi = 1 mod p: CRT
// numbers that sign what d would.
bool crt_consistent(const BIGNUM *n, const BIGNUM *e, const BIGNUM *p, const BIGNUM *q,
                    const std::array<SecretBignum, 3> &crt, BN_CTX *ctx);

}  // namespace jwtlens::crypto

#endif
