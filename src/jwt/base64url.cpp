#include "jwt/base64url.h"

#include <cstring>

namespace jwtlens {

// ---------------------------------------------------------------- encoding

int32_t b64url_encode(const unsigned char *src, int32_t src_len, char *dst, int32_t dst_size) {
  if (src_len < 0) src_len = 0;
  const int32_t rem = src_len % 3;
  const int64_t t = int64_t{4} * (src_len / 3) + (rem == 0 ? 0 : rem + 1);
  if (t + 1 > dst_size) return -1;

  char *o = dst;
  int32_t i = 0;
  for (; i + 3 <= src_len; i += 3) {
    const unsigned b0 = src[i], b1 = src[i + 1], b2 = src[i + 2];
    *o++ = B64U_ENC[b0 >> 2];
    *o++ = B64U_ENC[((b0 & 3) << 4) | (b1 >> 4)];
    *o++ = B64U_ENC[((b1 & 15) << 2) | (b2 >> 6)];
    *o++ = B64U_ENC[b2 & 63];
  }
  if (rem == 1) {
    const unsigned b0 = src[i];
    *o++ = B64U_ENC[b0 >> 2];
    *o++ = B64U_ENC[(b0 & 3) << 4];
  } else if (rem == 2) {
    const unsigned b0 = src[i], b1 = src[i + 1];
    *o++ = B64U_ENC[b0 >> 2];
    *o++ = B64U_ENC[((b0 & 3) << 4) | (b1 >> 4)];
    *o++ = B64U_ENC[(b1 & 15) << 2];
  }
  *o = '\0';
  return static_cast<int32_t>(t);
}

// ---------------------------------------------------------------- decoding

// The 6-bit value of an alphabet character, or -1.
static int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

int32_t b64url_decode(const char *src, int32_t src_len, unsigned char *dst, int32_t dst_size,
                      int32_t *dst_len) {
  int32_t n = 0;
  uint32_t acc = 0;  // pending bits in the low `bits` positions
  int bits = 0;
  for (int32_t i = 0; i < src_len; i++) {
    const unsigned char c = static_cast<unsigned char>(src[i]);
    if (c == '=') break;
    const int v = sextet(c);
    if (v < 0) return -1;
    acc = ((acc << 6) | static_cast<uint32_t>(v)) & 0xfff;
    bits += 6;
    if (bits >= 8) {
      if (n >= dst_size) return -1;
      bits -= 8;
      dst[n++] = static_cast<unsigned char>(acc >> bits);
    }
  }
  *dst_len = n;
  return 0;
}

// ---------------------------------------------------------------- token parts

int32_t split_token(const char *token, char *header_out, char *payload_out, char *signature_out) {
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

  std::memcpy(header_out, token, header_len);
  header_out[header_len] = '\0';
  std::memcpy(payload_out, dot1 + 1, payload_len);
  payload_out[payload_len] = '\0';
  std::memcpy(signature_out, dot2 + 1, signature_len + 1);
  return 0;
}

}  // namespace jwtlens
