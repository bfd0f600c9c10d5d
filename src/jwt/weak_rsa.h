// RSA moduli that are known to be factorable: those of the weak generator
// behind CVE-2017-15361 ("ROCA"), whose primes are k * M + (65537^a mod M)
// for M the product of the first primes. Such a modulus leaves, modulo each
// small prime, a residue in the subgroup that 65537 generates; a random
// modulus does so for all the primes tested here with a chance near 2^-28.
#ifndef JWTLENS_WEAK_RSA_H
#define JWTLENS_WEAK_RSA_H

#include <cstdint>
#include <span>

#include "jwt/crypto.h"

namespace jwtlens {

inline constexpr const char *ROCA_WEAK = "RSA key has the ROCA weakness";

// What a key loader answers for such a key; no library code has this value.
inline constexpr int32_t ROCA_REFUSED = crypto::NO_MEMORY + 1;

// Whether the big-endian modulus `n` has the fingerprint. The modulus is
// public: the test may branch on it.
bool roca_fingerprint(std::span<const uint8_t> n);

// What a loader answers for a key it has loaded: 0 for a sound key (and for
// keys of other types), ROCA_REFUSED, or crypto::NO_MEMORY when the modulus
// could not be had.
int32_t rsa_weakness(const crypto::Key &key);

}  // namespace jwtlens

#endif
