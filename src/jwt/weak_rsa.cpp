#include "jwt/weak_rsa.h"

#include <array>
#include <cstddef>

namespace jwtlens {

namespace {

// The odd primes to 167, the ones the published fingerprint test uses.
constexpr std::array<uint32_t, 38> PRIMES = {
    3,  5,  7,  11, 13, 17,  19,  23,  29,  31,  37,  41,  43,  47,  53,  59,  61,  67,  71,
    73, 79, 83, 89, 97, 101, 103, 107, 109, 113, 127, 131, 137, 139, 149, 151, 157, 163, 167};

// Bit r is set when r is a power of 65537 modulo p (p < 192).
using Residues = std::array<uint64_t, 3>;

constexpr Residues powers_of_65537(uint32_t p) {
  Residues set{};
  uint32_t r = 1;
  do {
    set[r / 64] |= uint64_t{1} << (r % 64);
    r = static_cast<uint32_t>(r * (65537 % p) % p);
  } while (r != 1);
  return set;
}

constexpr std::array<Residues, PRIMES.size()> make_subgroups() {
  std::array<Residues, PRIMES.size()> all{};
  for (size_t i = 0; i < PRIMES.size(); ++i) all[i] = powers_of_65537(PRIMES[i]);
  return all;
}
constexpr std::array<Residues, PRIMES.size()> SUBGROUPS = make_subgroups();

// n modulo m < 2^32, a 32-bit word at a time (the first word takes what is
// left over): r < 2^32, so r * 2^32 + word stays below 2^64.
uint32_t mod_small(std::span<const uint8_t> n, uint32_t m) {
  uint64_t r = 0;
  size_t i = 0;
  for (size_t take = n.size() % 4 == 0 ? 4 : n.size() % 4; i < n.size(); take = 4) {
    uint64_t word = 0;
    for (size_t k = 0; k < take; ++k) word = (word << 8) | n[i++];
    r = ((r << (8 * take)) | word) % m;
  }
  return static_cast<uint32_t>(r);
}

bool in_subgroup(size_t prime, uint32_t residue) {
  return (SUBGROUPS[prime][residue / 64] >> (residue % 64)) & 1u;
}

}  // namespace

bool roca_fingerprint(std::span<const uint8_t> n) {
  // The primes taken a few at a time, as many as fit one 32-bit product.
  for (size_t first = 0; first < PRIMES.size();) {
    uint64_t m = 1;
    size_t end = first;
    while (end < PRIMES.size() && m * PRIMES[end] < (uint64_t{1} << 32)) m *= PRIMES[end++];
    const uint32_t r = mod_small(n, static_cast<uint32_t>(m));
    for (; first < end; ++first)
      if (!in_subgroup(first, r % PRIMES[first])) return false;
  }
  return true;
}

}  // namespace jwtlens
