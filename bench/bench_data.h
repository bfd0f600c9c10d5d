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

// The token of the first line of tests/data/tokens/signed.txt (tokens signed
// by Python's cryptography) for alg and a key file, with the empty kind; or "".
inline std::string fixture_token(const std::string &alg, const std::string &key_file) {
  std::istringstream in(data_file("tokens/signed.txt"));
  const std::string prefix = alg + "|" + key_file + "|-|";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  return "";
}

// The tokens and keys of the verification cases, ours and the peers' alike.
struct VerifyCase {
  const char *alg, *key_file;
};
inline constexpr VerifyCase HS256_VERIFY{"HS256", "tokens/hs.secret"};
inline constexpr VerifyCase RS256_VERIFY{"RS256", "keys/rsa2048.pub.pem"};
inline constexpr VerifyCase ES256_VERIFY{"ES256", "keys/ec256.pub.pem"};
inline constexpr VerifyCase EDDSA_VERIFY{"EdDSA", "keys/ed25519.pub.pem"};

// The typical HS256 token of the decoding cases: {"alg":"HS256","typ":"JWT"} .
// {"sub":"1234567890","name":"John Doe","iat":1516239022,"exp":1893456000},
// HMAC-SHA-256 under "bench-secret".
constexpr char TYPICAL_TOKEN[] =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
    "eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiaWF0IjoxNTE2MjM5MDIyLCJleHAiOjE4OTM0NTYwMD"
    "B9."
    "iUsq-2wce3xlZkLrYXnpNvRNUxXf155TFD9WkOBVSEs";

// The payload and keys of the signing cases; the header is
// {"alg":<alg>,"typ":"JWT"}.
constexpr char ENCODE_PAYLOAD[] =
    "{\"sub\":\"1234567890\",\"name\":\"John Doe\",\"admin\":true,\"iat\":1516239022}";
constexpr char ENCODE_HS256_SECRET[] = "a secret of thirty-two bytes ...";

}  // namespace bench

#endif
