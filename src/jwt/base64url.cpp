#include "jwt/base64url.h"

namespace jwtlens::b64url {

std::optional<size_t> encode(std::span<const uint8_t> src, std::span<char> dst) {
  const size_t t = encoded_len(src.size());
  if (t >= dst.size()) return std::nullopt;

  char *o = dst.data();
  size_t i = 0;
  for (; i + 3 <= src.size(); i += 3) {
    const unsigned b0 = src[i], b1 = src[i + 1], b2 = src[i + 2];
    *o++ = ALPHABET[b0 >> 2];
    *o++ = ALPHABET[((b0 & 3) << 4) | (b1 >> 4)];
    *o++ = ALPHABET[((b1 & 15) << 2) | (b2 >> 6)];
    *o++ = ALPHABET[b2 & 63];
  }
  const size_t rem = src.size() - i;
  if (rem == 1) {
    const unsigned b0 = src[i];
    *o++ = ALPHABET[b0 >> 2];
    *o++ = ALPHABET[(b0 & 3) << 4];
  } else if (rem == 2) {
    const unsigned b0 = src[i], b1 = src[i + 1];
    *o++ = ALPHABET[b0 >> 2];
    *o++ = ALPHABET[((b0 & 3) << 4) | (b1 >> 4)];
    *o++ = ALPHABET[(b1 & 15) << 2];
  }
  *o = '\0';
  return t;
}

namespace {

// The 6-bit value of an alphabet character, or -1.
int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::optional<size_t> decode(std::string_view src, std::span<uint8_t> dst) {
  size_t n = 0;
  uint32_t acc = 0;  // pending bits in the low `bits` positions
  int bits = 0;
  for (const char ch : src) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '=') break;
    const int v = sextet(c);
    if (v < 0) return std::nullopt;
    acc = ((acc << 6) | static_cast<uint32_t>(v)) & 0xfff;
    bits += 6;
    if (bits >= 8) {
      if (n >= dst.size()) return std::nullopt;
      bits -= 8;
      dst[n++] = static_cast<uint8_t>(acc >> bits);
    }
  }
  return n;
}

}  // namespace jwtlens::b64url
