// Helpers of the Ed25519 tests: hex bytes, the RFC 8032 vectors, and the
// tests' big numbers (bignum.h) with p and L as the reference for field and
// scalar values.
#ifndef JWTLENS_TESTS_ED25519_TESTING_H
#define JWTLENS_TESTS_ED25519_TESTING_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "bignum.h"

namespace jwtlens::ed25519_testing {

using Bytes = std::vector<uint8_t>;

inline Bytes from_hex(const std::string &hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline std::string to_hex(std::span<const uint8_t> b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

using bignum::Big;

// p = 2^255 - 19, and L, the order of the base point.
inline Big field_prime() { return (Big(1) << 255) - Big(19); }
inline Big group_order() {
  return (Big(1) << 252) + Big::of_decimal("27742317777372353535851937790883648493");
}

// Limbs of Bits bits each of a value that fits them, by plain bit extraction.
template <int Bits, class Limbs>
Limbs limbs_of(const Big &v) {
  const Bytes b = v.le(40);
  Limbs out{};
  for (int n = 0; n < Bits * static_cast<int>(out.size()); n++) {
    if ((b[static_cast<size_t>(n / 8)] >> (n % 8)) & 1) {
      out[static_cast<size_t>(n / Bits)] |= decltype(+out[0]){1} << (n % Bits);
    }
  }
  return out;
}

// The seed of a test's random source: JWTLENS_TEST_SEED, or a fresh one.
// Tests name it in their failure messages.
inline uint64_t run_seed() {
  const char *env = std::getenv("JWTLENS_TEST_SEED");
  return env ? std::strtoull(env, nullptr, 10) : std::random_device{}();
}

// A message pointer that is never null, even for the empty message.
inline const uint8_t *msg_ptr(const Bytes &m) {
  static const uint8_t empty = 0;
  return m.empty() ? &empty : m.data();
}

struct Vector {
  std::string name;
  Bytes seed, public_key, message, signature;
};

// The RFC 8032 vectors of tests/data/ed25519: name | seed | public key |
// message | signature, in hex.
inline std::vector<Vector> rfc_vectors() {
  std::ifstream in(JWTLENS_TEST_DATA "/ed25519/rfc8032.txt");
  if (!in) ADD_FAILURE() << "cannot read " JWTLENS_TEST_DATA "/ed25519/rfc8032.txt";
  auto trim = [](const std::string &t) {
    const size_t b = t.find_first_not_of(' '), e = t.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
  };
  std::vector<Vector> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string part; std::getline(ss, part, '|');) f.push_back(trim(part));
    if (f.size() != 5) {
      ADD_FAILURE() << "bad vector line: " << line;
      continue;
    }
    out.push_back({f[0], from_hex(f[1]), from_hex(f[2]), from_hex(f[3]), from_hex(f[4])});
  }
  return out;
}

// Point encodings and what decoding them gives, re-encoded (empty: decoding
// fails), for both engines: y reduced mod p, x = 0 refused with the sign bit.
struct DecodingCase {
  std::string enc;
  std::string reencoded;
};

inline std::vector<DecodingCase> decoding_cases() {
  const std::string ff(60, 'f'), base = "58" + std::string(62, '6'),
                                 neutral = "01" + std::string(62, '0');
  return {
      {base, base},
      {neutral, neutral},
      {neutral.substr(0, 62) + "80", ""},            // x = 0 with the sign bit
      {"02" + std::string(62, '0'), ""},             // y = 2: no x
      {"ee" + ff + "7f", neutral},                   // y = p + 1, unreduced
      {"ee" + ff + "ff", ""},                        // ... with the sign bit
      {"ec" + ff + "7f", "ec" + ff + "7f"},          // y = -1, the point of order 2
      {"ec" + ff + "ff", ""},                        // ... whose x = 0 has no sign
      {std::string(64, '0'), std::string(64, '0')},  // y = 0, x = sqrt(-1)
      {std::string(62, '0') + "80", std::string(62, '0') + "80"},
      {"ed" + ff + "7f", std::string(64, '0')},  // y = p
      {"ed" + ff + "ff", std::string(62, '0') + "80"},
  };
}

}  // namespace jwtlens::ed25519_testing

#endif
