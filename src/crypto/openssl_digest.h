// What the two files of the OpenSSL backend share: the digest methods.
#ifndef JWTLENS_CRYPTO_OPENSSL_DIGEST_H
#define JWTLENS_CRYPTO_OPENSSL_DIGEST_H

#include <openssl/evp.h>

#include "crypto/crypto.h"

namespace jwtlens::crypto {

// The method of `h`, fetched once per process (an implicit fetch on every
// call costs more than hashing a token); null for Hash::none.
const EVP_MD *md_of(Hash h);

}  // namespace jwtlens::crypto

#endif
