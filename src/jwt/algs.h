// The fifteen algorithm names and every fact the token layer keeps about
// them, in one table: family, digest, signature length, ECDSA coordinate size
// and curve.
#ifndef JWTLENS_ALGS_H
#define JWTLENS_ALGS_H

#include <cstddef>
#include <cstdint>

#include "crypto/crypto.h"

namespace jwtlens {

// True when a is present and equals b ignoring ASCII case (bytes from 0x80 on
// compare exactly). b must be present when a is.
bool ascii_ieq(const char *a, const char *b);

// "none" is the unsecured family; PS names are known but neither signed nor
// verified.
enum class Family : uint8_t { unsecured, hmac, ed25519, rsa, rsa_pss, ecdsa };

struct Alg {
  const char *name;
  Family family;
  crypto::Hash hash;   // none for "EdDSA" and "none"
  size_t sig_len;      // decoded signature; RSA and PSS: the shortest, a 2048-bit key's
  size_t field_bytes;  // ECDSA coordinate size (32, 48, 66); 0 for the others
  crypto::Curve curve = crypto::Curve::p256;  // ECDSA: the only curve of its keys
};

// The row whose name equals `name` ignoring ASCII case; null for an unknown
// or absent name.
const Alg *find_alg(const char *name);

// The row's place in the table, 0 to ALG_COUNT - 1: one bit of an allow-list.
inline constexpr size_t ALG_COUNT = 15;
size_t alg_index(const Alg &row);

// RS and PS signatures are as long as the key's modulus, 2048 to 4096 bits;
// every other family's length is exact.
inline constexpr size_t RSA_SIG_MIN = 256;
inline constexpr size_t RSA_SIG_MAX = 512;
inline bool sig_len_fits(const Alg &alg, size_t got) {
  if (alg.family == Family::rsa || alg.family == Family::rsa_pss)
    return got >= RSA_SIG_MIN && got <= RSA_SIG_MAX;
  return got == alg.sig_len;
}

}  // namespace jwtlens

#endif
