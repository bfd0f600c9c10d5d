// Fixed inputs shared by the benchmark files, so ours and the peers work on
// the same bytes: the Ed25519 seed and message, a typical signing input, and
// the key files of tests/data.
#ifndef JWTLENS_BENCH_DATA_H
#define JWTLENS_BENCH_DATA_H

#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace bench {

using Seed = std::array<uint8_t, 32>;
using Message = std::array<uint8_t, 100>;
using Signature = std::array<uint8_t, 64>;

inline Seed ed25519_seed() {
  Seed s;
  for (size_t i = 0; i < s.size(); i++) s[i] = static_cast<uint8_t>(0x9d + 37 * i);
  return s;
}

inline Message ed25519_message() {
  Message m;
  for (size_t i = 0; i < m.size(); i++) m[i] = static_cast<uint8_t>(i * 7 + 1);
  return m;
}

// {"alg":"HS256","typ":"JWT"} . {"sub":"1234567890","name":"John Doe",
// "iat":1516239022,"exp":1893456000}, as a token carries it.
constexpr std::string_view SIGNING_INPUT =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
    "eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiaWF0IjoxNTE2MjM5MDIyLCJleHAiOjE4OTM0NTYwMD"
    "B9";

inline const uint8_t *bytes(std::string_view s) {
  return reinterpret_cast<const uint8_t *>(s.data());
}

// The text of tests/data/<rel>, or "" when it cannot be read.
inline std::string data_file(const std::string &rel) {
  std::ifstream in(std::string(JWTLENS_TEST_DATA) + "/" + rel, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace bench

#endif
