#include "jwt/base64url.h"

#include <array>
#include <bit>
#include <cstring>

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

// Sixteen characters at once, one per lane. Lane-wise compares yield all ones
// or zero, so no branch and no table look-up depends on a character.
using Lanes = uint8_t __attribute__((vector_size(16)));
constexpr size_t LANE_COUNT = sizeof(Lanes);

// All ones in the lanes of c from lo to hi: c - lo wraps above hi - lo below lo.
Lanes in_range(Lanes c, uint8_t lo, uint8_t hi) {
  return reinterpret_cast<Lanes>(static_cast<Lanes>(c - lo) <= static_cast<uint8_t>(hi - lo));
}

// The sextets of sixteen characters; `bad` gains bits in the lane of every
// character outside the alphabet.
Lanes sextets16(Lanes c, Lanes &bad) {
  const Lanes upper = in_range(c, 'A', 'Z');
  const Lanes lower = in_range(c, 'a', 'z');
  const Lanes digit = in_range(c, '0', '9');
  const Lanes dash = in_range(c, '-', '-');
  const Lanes under = in_range(c, '_', '_');
  bad |= ~(upper | lower | digit | dash | under);
  return (upper & (c - 'A')) | (lower & (c - ('a' - 26))) | (digit & (c + (52 - '0'))) |
         (dash & 62) | (under & 63);
}

uint64_t load8(const unsigned char *p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// Six bytes from eight sextets, one per byte lane of a 64-bit word (lane 0
// the first): pairs into 12 bits, pairs of those into 24, and the two 24-bit
// groups into the top of a word stored in big-endian order.
void put6(uint64_t v, uint8_t *o) {
  const uint64_t t = ((v & 0x00ff00ff00ff00ffu) << 6) | ((v >> 8) & 0x00ff00ff00ff00ffu);
  const uint64_t u = ((t & 0x0000ffff0000ffffu) << 12) | ((t >> 16) & 0x0000ffff0000ffffu);
  uint64_t w = (u & 0xffffffu) << 40 | (u >> 32 & 0xffffffu) << 16;
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  std::memcpy(o, &w, 6);
}

// Twelve bytes from sixteen characters.
void put12(const unsigned char *in, uint8_t *o, Lanes &bad) {
  Lanes c;
  std::memcpy(&c, in, sizeof c);
  std::array<unsigned char, LANE_COUNT> v;
  const Lanes sextets = sextets16(c, bad);
  std::memcpy(v.data(), &sextets, sizeof sextets);
  put6(load8(v.data()), o);
  put6(load8(v.data() + 8), o + 6);
}

}  // namespace

// Where the input ends (its first "=") is a matter of length, not content;
// every character before it is read the same way, and a bad one is reported
// only once all are read. The last characters are read padded with "A",
// whose sextet is zero, and only their own bytes are kept.
std::optional<size_t> decode(std::string_view src, std::span<uint8_t> dst) {
  const std::string_view text = src.substr(0, src.find('='));
  const size_t rest = text.size() % 4;
  const size_t out_len = 3 * (text.size() / 4) + (rest ? rest - 1 : 0);
  if (out_len > dst.size()) return std::nullopt;

  const auto *in = reinterpret_cast<const unsigned char *>(text.data());
  const size_t whole = text.size() / LANE_COUNT;
  uint8_t *o = dst.data();
  Lanes bad{};
  for (size_t i = 0; i < whole; ++i, in += LANE_COUNT, o += 12) put12(in, o, bad);

  std::array<unsigned char, LANE_COUNT> tail;
  tail.fill('A');
  const size_t tail_len = text.size() % LANE_COUNT;
  if (tail_len) std::memcpy(tail.data(), in, tail_len);  // `in` may be null when empty
  std::array<uint8_t, 12> last;
  put12(tail.data(), last.data(), bad);
  const size_t last_len = out_len - 12 * whole;
  if (last_len) std::memcpy(o, last.data(), last_len);

  std::array<uint64_t, 2> any;
  std::memcpy(any.data(), &bad, sizeof bad);
  if (any[0] | any[1]) return std::nullopt;
  return out_len;
}

}  // namespace jwtlens::b64url
