/*
 * Turns hexadecimal text into bytes without branching on a character: masks work out each digit's
 * value, and an invalid one sets bit 8, which is tested once after the last pair.
 */
#include "jwt/hex.h"

#include "jwt/ct.h"

namespace jwtlens::hex {

namespace {

// The digit's value in the low bits; bit 8 set when c is no digit.
uint32_t nibble(unsigned char ch) {
  const uint32_t c = ch;
  const uint32_t digit = ct::in_range(c, '0', '9');
  const uint32_t upper = ct::in_range(c, 'A', 'F');
  const uint32_t lower = ct::in_range(c, 'a', 'f');
  const uint32_t v = (digit & (c - '0')) | (upper & (c - 'A' + 10)) | (lower & (c - 'a' + 10));
  return v | (~(digit | upper | lower) & 0x100u);
}

}  // namespace

bool decode(std::string_view text, std::span<uint8_t> out) {
  if (text.size() != 2 * out.size()) return false;
  uint32_t bad = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const uint32_t hi = nibble(static_cast<unsigned char>(text[2 * i]));
    const uint32_t lo = nibble(static_cast<unsigned char>(text[2 * i + 1]));
    // Gathered before the store, where the narrowing drops bit 8. "4f" gives 4 and 15, stored as
    // 0x4f.
    bad |= hi | lo;
    out[i] = static_cast<uint8_t>(hi << 4 | (lo & 0xf));
  }
  return (bad & 0x100u) == 0;
}

}  // namespace jwtlens::hex
