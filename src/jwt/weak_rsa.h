// RSA moduli that are known to be factorable: those of the weak generator
// behind CVE-2017-15361 ("ROCA"), whose primes are k * M + (65537^a mod M)
// for M the product of the first primes. Such a modulus leaves, modulo each
// small prime, a residue in the subgroup that 65537 generates; a random
// modulus does so for all the primes tested here with a chance near 2^-28.
#ifndef JWTLENS_WEAK_RSA_H
#define JWTLENS_WEAK_RSA_H

#include <cstdint>
#include <span>

namespace jwtlens {

// An array, so that every translation unit compares the one address.
inline constexpr char ROCA_WEAK[] = "RSA key has the ROCA weakness";

// Whether the big-endian modulus `n` has the fingerprint. The modulus is
// public: the test may branch on it.
bool roca_fingerprint(std::span<const uint8_t> n);

}  // namespace jwtlens

#endif
