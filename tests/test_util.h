// Shared test helpers: the files of tests/data (the openssl-made keys of
// tests/data/keys among them), hex and base64url texts.
#ifndef JWTLENS_TESTS_TEST_UTIL_H
#define JWTLENS_TESTS_TEST_UTIL_H

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>

#include "host_util.h"
#include "jwt/base64url.h"

namespace jwtlens {

// A file of tests/data, by its path below that folder.
inline std::string data_file(const std::string &rel) {
  bool ok = false;
  std::string text = host::read_file(std::string(JWTLENS_TEST_DATA) + "/" + rel, ok);
  EXPECT_TRUE(ok) << "missing data file " << rel;
  return text;
}

inline std::string key_file(const std::string &name) { return data_file("keys/" + name); }

// A file's text without its trailing line breaks.
inline std::string trimmed_file(const std::string &rel) {
  std::string text = data_file(rel);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The "token" of a jwt_encode answer, or "" (with a failure) when it has none.
inline std::string token_of(const std::string &encoded) {
  const std::string marker = "\"token\":\"";
  const size_t at = encoded.find(marker);
  EXPECT_NE(at, std::string::npos) << encoded;
  if (at == std::string::npos) return "";
  const size_t from = at + marker.size();
  return encoded.substr(from, encoded.find('"', from) - from);
}

// The bytes that a hex text stands for.
inline std::string from_hex(const std::string &hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string replace_all(std::string s, const std::string &from, const std::string &to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// The bytes of a base64url part, which the test expects to decode.
inline std::string b64url_text(const std::string &part) {
  std::string out(part.size(), '\0');
  const std::optional<size_t> n =
      b64url::decode(part, std::span(reinterpret_cast<uint8_t *>(out.data()), out.size()));
  EXPECT_TRUE(n.has_value()) << part;
  out.resize(n.value_or(0));
  return out;
}

// The base64url text of some bytes.
inline std::string b64url_of(const std::string &bytes) {
  std::string out(b64url::encoded_len(bytes.size()) + 1, '\0');
  EXPECT_TRUE(b64url::encode(
      std::span(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), out));
  out.pop_back();
  return out;
}

}  // namespace jwtlens

#endif
