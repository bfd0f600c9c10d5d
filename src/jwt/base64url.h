// Base64url without padding (RFC 4648 section 5), and cutting a compact
// token into its three parts.
#ifndef JWTLENS_BASE64URL_H
#define JWTLENS_BASE64URL_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace jwtlens {

inline constexpr char B64U_ENC[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Writes the text and a NUL into dst; returns its length, or -1 when text and
// NUL do not fit dst_size. A src_len of 0 or less gives the empty text.
int32_t b64url_encode(const unsigned char *src, int32_t src_len, char *dst, int32_t dst_size);

// Decodes the first src_len characters; the first "=" ends the input. Returns
// 0 and stores the byte count, or -1 for a character outside the alphabet or
// output beyond dst_size (dst_len is then left alone). Trailing bits that do
// not make a byte are dropped unchecked.
int32_t b64url_decode(const char *src, int32_t src_len, unsigned char *dst, int32_t dst_size,
                      int32_t *dst_len);

inline constexpr size_t HEADER_PART_CAPACITY = 4096;
inline constexpr size_t PAYLOAD_PART_CAPACITY = 8192;
inline constexpr size_t SIGNATURE_PART_CAPACITY = 8192;

struct TokenParts {
  std::array<char, HEADER_PART_CAPACITY> header;
  std::array<char, PAYLOAD_PART_CAPACITY> payload;
  std::array<char, SIGNATURE_PART_CAPACITY> signature;
};

// Cuts token at its first two dots (further dots stay in the signature part)
// and copies the NUL-terminated parts out. Returns -1, touching no buffer, when
// a dot is missing or a part exceeds its capacity less the NUL.
int32_t split_token(const char *token, char *header_out, char *payload_out, char *signature_out);

inline int32_t split_token(const char *token, TokenParts &parts) {
  return split_token(token, parts.header.data(), parts.payload.data(), parts.signature.data());
}

}  // namespace jwtlens

#endif
