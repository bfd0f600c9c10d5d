#include "jwt/base64url.h"

#include <bit>
#include <cstring>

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

// Eight characters at once, one per byte lane of a 64-bit word (lane 0 the
// first): the same classes as sextet, with lane arithmetic that never
// carries or borrows across lanes.
constexpr uint64_t LANES = 0x0101010101010101u;
constexpr uint64_t HIGH = 0x8080808080808080u;  // bit 7 of every lane

constexpr uint64_t rep(uint64_t b) { return LANES * b; }

// 0xff in the lanes of x (each at most 0x7f) from lo to hi, else 0.
constexpr uint64_t lanes_in(uint64_t x, uint64_t lo, uint64_t hi) {
  const uint64_t ge = (x | HIGH) - rep(lo);  // bit 7: x >= lo
  const uint64_t le = (rep(hi) | HIGH) - x;  // bit 7: x <= hi
  return ((ge & le & HIGH) >> 7) * 0xffu;
}

// The eight sextets in the low bits of their lanes; `bad` gains a bit for
// every character outside the alphabet.
uint64_t sextets8(uint64_t w, uint64_t &bad) {
  const uint64_t x = w & ~HIGH;
  const uint64_t upper = lanes_in(x, 'A', 'Z');
  const uint64_t lower = lanes_in(x, 'a', 'z');
  const uint64_t digit = lanes_in(x, '0', '9');
  const uint64_t dash = lanes_in(x, '-', '-');
  const uint64_t under = lanes_in(x, '_', '_');
  bad |= (w & HIGH) | ~(upper | lower | digit | dash | under);
  return (upper & ((x | HIGH) - rep('A')) & ~HIGH) |
         (lower & ((x | HIGH) - rep('a' - 26)) & ~HIGH) | (digit & (x + rep(52 - '0'))) |
         (dash & rep(62)) | (under & rep(63));
}

uint64_t load8(const unsigned char *p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// Six bytes from eight sextets: pairs into 12 bits, pairs of those into 24.
void put6(uint64_t v, uint8_t *o) {
  const uint64_t t = ((v & 0x00ff00ff00ff00ffu) << 6) | ((v >> 8) & 0x00ff00ff00ff00ffu);
  const uint64_t u = ((t & 0x0000ffff0000ffffu) << 12) | ((t >> 16) & 0x0000ffff0000ffffu);
  for (int half = 0; half < 2; ++half) {
    const uint32_t w = static_cast<uint32_t>(u >> (32 * half));
    o[3 * half] = static_cast<uint8_t>(w >> 16);
    o[3 * half + 1] = static_cast<uint8_t>(w >> 8);
    o[3 * half + 2] = static_cast<uint8_t>(w);
  }
}

}  // namespace

// Where the input ends (its first "=") is a matter of length, not content;
// every character before it is read the same way, and a bad one is reported
// only once all are read.
std::optional<size_t> decode(std::string_view src, std::span<uint8_t> dst) {
  const std::string_view text = src.substr(0, src.find('='));
  const size_t rest = text.size() % 4;
  const size_t out_len = 3 * (text.size() / 4) + (rest ? rest - 1 : 0);
  if (out_len > dst.size()) return std::nullopt;

  const auto *in = reinterpret_cast<const unsigned char *>(text.data());
  const auto *end = in + text.size();
  uint8_t *o = dst.data();
  uint64_t bad8 = 0;
  for (; end - in >= 8; in += 8, o += 6) put6(sextets8(load8(in), bad8), o);

  uint32_t bad = 0;
  for (; end - in >= 4; in += 4, o += 3) {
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
  if ((bad & 0x100u) | static_cast<uint32_t>(bad8 != 0)) return std::nullopt;
  return out_len;
}

}  // namespace jwtlens::b64url
