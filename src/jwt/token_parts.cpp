/*
 * Finds the first two dots of a NUL-terminated token and checks the part sizes on views; the
 * copying overload runs that same cut first, then writes its buffers.
 */
#include "jwt/token_parts.h"

#include <cstring>

namespace jwtlens {

int32_t split_token(const char *token, TokenViews &views) {
  const char *dot1 = std::strchr(token, '.');
  if (!dot1) return -1;
  const char *dot2 = std::strchr(dot1 + 1, '.');
  if (!dot2) return -1;
  const std::string_view header(token, static_cast<size_t>(dot1 - token));
  const std::string_view payload(dot1 + 1, static_cast<size_t>(dot2 - dot1 - 1));
  // Runs to the NUL, so "a.b.c.d" gives "c.d" here, and ".." passes as three empty parts.
  const std::string_view signature(dot2 + 1);
  if (header.size() > HEADER_PART_CAPACITY - 1 || payload.size() > PAYLOAD_PART_CAPACITY - 1 ||
      signature.size() > SIGNATURE_PART_CAPACITY - 1)
    return -1;
  views = {header, payload, signature};
  return 0;
}

int32_t split_token(const char *token, TokenParts &parts) {
  TokenViews v;
  // Every size is checked here before the first copy, which leaves room for each NUL.
  if (split_token(token, v) != 0) return -1;
  auto copy = [](std::string_view part, char *out) {
    std::memcpy(out, part.data(), part.size());
    out[part.size()] = '\0';
  };
  copy(v.header, parts.header.data());
  copy(v.payload, parts.payload.data());
  copy(v.signature, parts.signature.data());
  return 0;
}

}  // namespace jwtlens
