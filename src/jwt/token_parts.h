// Cutting a compact token into its three parts.
#ifndef JWTLENS_TOKEN_PARTS_H
#define JWTLENS_TOKEN_PARTS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "jwtlens.h"

namespace jwtlens {

// The public limits, and a NUL.
inline constexpr size_t HEADER_PART_CAPACITY = JWTLENS_HEADER_PART_MAX + 1;
inline constexpr size_t PAYLOAD_PART_CAPACITY = JWTLENS_PAYLOAD_PART_MAX + 1;
inline constexpr size_t SIGNATURE_PART_CAPACITY = JWTLENS_SIGNATURE_PART_MAX + 1;

struct TokenParts {
  std::array<char, HEADER_PART_CAPACITY> header;
  std::array<char, PAYLOAD_PART_CAPACITY> payload;
  std::array<char, SIGNATURE_PART_CAPACITY> signature;
};

// Cuts token at its first two dots (further dots stay in the signature part)
// and copies the NUL-terminated parts out. Returns -1, touching no buffer, when
// a dot is missing or a part exceeds its capacity less the NUL.
int32_t split_token(const char *token, TokenParts &parts);

// The same cut and checks, the parts left in place as views into token.
struct TokenViews {
  std::string_view header, payload, signature;
};
int32_t split_token(const char *token, TokenViews &views);

}  // namespace jwtlens

#endif
