#include "jwt/token_parts.h"

#include <cstring>

namespace jwtlens {

int32_t split_token(const char *token, TokenParts &parts) {
  const char *dot1 = std::strchr(token, '.');
  if (!dot1) return -1;
  const char *dot2 = std::strchr(dot1 + 1, '.');
  if (!dot2) return -1;

  const size_t header_len = static_cast<size_t>(dot1 - token);
  const size_t payload_len = static_cast<size_t>(dot2 - dot1 - 1);
  const size_t signature_len = std::strlen(dot2 + 1);
  if (header_len > HEADER_PART_CAPACITY - 1 || payload_len > PAYLOAD_PART_CAPACITY - 1 ||
      signature_len > SIGNATURE_PART_CAPACITY - 1)
    return -1;

  std::memcpy(parts.header.data(), token, header_len);
  parts.header[header_len] = '\0';
  std::memcpy(parts.payload.data(), dot1 + 1, payload_len);
  parts.payload[payload_len] = '\0';
  std::memcpy(parts.signature.data(), dot2 + 1, signature_len + 1);
  return 0;
}

}  // namespace jwtlens
