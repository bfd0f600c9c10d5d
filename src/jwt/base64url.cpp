#include "jwt/base64url.h"

#include "jwt/ct.h"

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

// The 6-bit value of an alphabet character in the low bits; bit 8 set when c
// is outside the alphabet. No branch and no table look-up depends on c.
uint32_t sextet(unsigned char ch) {
  const uint32_t c = ch;
  const uint32_t upper = ct::in_range(c, 'A', 'Z');
  const uint32_t lower = ct::in_range(c, 'a', 'z');
  const uint32_t digit = ct::in_range(c, '0', '9');
  const uint32_t dash = ct::equals(c, '-');
  const uint32_t under = ct::equals(c, '_');
  const uint32_t v = (upper & (c - 'A')) | (lower & (c - 'a' + 26)) | (digit & (c - '0' + 52)) |
                     (dash & 62u) | (under & 63u);
  return v | (~(upper | lower | digit | dash | under) & 0x100u);
}

}  // namespace

// Where the input ends (its first "=") is a matter of length, not content;
// every character before it is read the same way, and a bad one is reported
// only once all are read.
std::optional<size_t> decode(std::string_view src, std::span<uint8_t> dst) {
  const size_t end = src.find('=');
  const std::string_view text = src.substr(0, end);
  const size_t full = text.size() / 4, rest = text.size() % 4;
  const size_t out_len = 3 * full + (rest ? rest - 1 : 0);
  if (out_len > dst.size()) return std::nullopt;

  const auto *in = reinterpret_cast<const unsigned char *>(text.data());
  uint8_t *o = dst.data();
  uint32_t bad = 0;
  for (size_t q = 0; q < full; ++q, in += 4, o += 3) {
    const uint32_t a = sextet(in[0]), b = sextet(in[1]), c = sextet(in[2]), d = sextet(in[3]);
    bad |= a | b | c | d;
    const uint32_t w = (a & 63) << 18 | (b & 63) << 12 | (c & 63) << 6 | (d & 63);
    o[0] = static_cast<uint8_t>(w >> 16);
    o[1] = static_cast<uint8_t>(w >> 8);
    o[2] = static_cast<uint8_t>(w);
  }
  uint32_t w = 0;
  for (size_t i = 0; i < rest; ++i) {
    const uint32_t v = sextet(in[i]);
    bad |= v;
    w |= (v & 63) << (18 - 6 * i);
  }
  for (size_t i = 0; i + 1 < rest; ++i) o[i] = static_cast<uint8_t>(w >> (16 - 8 * i));
  if (bad & 0x100u) return std::nullopt;
  return out_len;
}

}  // namespace jwtlens::b64url
