#include "jwt/base64url.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)

// With AVX2: thirty-two characters a step, the sextets found by the same
// lane-wise compares, packed to bytes by multiply-adds and a shuffle: no
// branch and no memory index depends on a character.
__attribute__((target("avx2"))) __m256i in_range32(__m256i c, char lo, char hi) {
  const __m256i d = _mm256_sub_epi8(c, _mm256_set1_epi8(lo));
  const __m256i span = _mm256_set1_epi8(static_cast<char>(hi - lo));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(d, span), d);
}

// Decodes `blocks` runs of 32 characters into 24 bytes each; bad gains bits
// for every character outside the alphabet.
__attribute__((target("avx2"))) void decode32s(const unsigned char *in, size_t blocks, uint8_t *o,
                                               uint64_t &bad_out) {
  __m256i bad = _mm256_setzero_si256();
  // Within each 128-bit half: the three bytes of every 32-bit group, high
  // first, then four unused.
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2,
                                         1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i halves = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  for (size_t b = 0; b < blocks; ++b, in += 32, o += 24) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
    const __m256i upper = in_range32(c, 'A', 'Z'), lower = in_range32(c, 'a', 'z');
    const __m256i digit = in_range32(c, '0', '9');
    const __m256i dash = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('-'));
    const __m256i under = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('_'));
    const __m256i any = _mm256_or_si256(_mm256_or_si256(upper, lower),
                                        _mm256_or_si256(digit, _mm256_or_si256(dash, under)));
    bad = _mm256_or_si256(bad, _mm256_xor_si256(any, _mm256_set1_epi8(-1)));
    __m256i v = _mm256_and_si256(upper, _mm256_sub_epi8(c, _mm256_set1_epi8('A')));
    v = _mm256_or_si256(v, _mm256_and_si256(lower, _mm256_sub_epi8(c, _mm256_set1_epi8('a' - 26))));
    v = _mm256_or_si256(v, _mm256_and_si256(digit, _mm256_add_epi8(c, _mm256_set1_epi8(52 - '0'))));
    v = _mm256_or_si256(v, _mm256_and_si256(dash, _mm256_set1_epi8(62)));
    v = _mm256_or_si256(v, _mm256_and_si256(under, _mm256_set1_epi8(63)));
    // Pairs of sextets into 12 bits, pairs of those into 24, in each 32-bit group.
    v = _mm256_maddubs_epi16(v, _mm256_set1_epi32(0x01400140));
    v = _mm256_madd_epi16(v, _mm256_set1_epi32(0x00011000));
    v = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, order), halves);
    alignas(32) std::array<uint8_t, 32> bytes;
    _mm256_store_si256(reinterpret_cast<__m256i *>(bytes.data()), v);
    std::memcpy(o, bytes.data(), 24);
  }
  alignas(32) std::array<uint64_t, 4> lanes;
  _mm256_store_si256(reinterpret_cast<__m256i *>(lanes.data()), bad);
  bad_out = lanes[0] | lanes[1] | lanes[2] | lanes[3];
}

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

#endif

// The generic steps: `blocks` runs of 16 characters into 12 bytes each.
void decode16s(const unsigned char *in, size_t blocks, uint8_t *o, uint64_t &bad_out) {
  Lanes bad{};
  for (size_t i = 0; i < blocks; ++i, in += LANE_COUNT, o += 12) put12(in, o, bad);
  std::array<uint64_t, 2> any;
  std::memcpy(any.data(), &bad, sizeof bad);
  bad_out = any[0] | any[1];
}

using Blocks = void (*)(const unsigned char *, size_t, uint8_t *, uint64_t &);

// Whole steps of IN characters straight into dst, then the rest read padded
// with "A", whose sextet is zero, keeping only its own bytes. Every step's
// OUT bytes lie within out_len: its characters are followed by at least one
// more, or end the text on a whole group.
template <size_t IN, size_t OUT>
std::optional<size_t> decode_steps(Blocks step, const unsigned char *in, size_t len, uint8_t *o,
                                   size_t out_len) {
  const size_t blocks = len / IN;
  uint64_t bad = 0, bad_tail = 0;
  step(in, blocks, o, bad);
  std::array<unsigned char, IN> tail;
  tail.fill('A');
  if (len % IN) std::memcpy(tail.data(), in + IN * blocks, len % IN);  // `in` may be null
  std::array<uint8_t, OUT> last;
  step(tail.data(), 1, last.data(), bad_tail);
  const size_t last_len = out_len - OUT * blocks;
  if (last_len) std::memcpy(o + OUT * blocks, last.data(), last_len);
  if (bad | bad_tail) return std::nullopt;
  return out_len;
}

}  // namespace

namespace {

// Where the input ends (its first "=") is a matter of length, not content;
// every character before it is read the same way, and a bad one is reported
// only once all are read.
std::optional<size_t> decode_with(Blocks step32, std::string_view src, std::span<uint8_t> dst) {
  const std::string_view text = src.substr(0, src.find('='));
  const size_t rest = text.size() % 4;
  const size_t out_len = 3 * (text.size() / 4) + (rest ? rest - 1 : 0);
  if (out_len > dst.size()) return std::nullopt;
  const auto *in = reinterpret_cast<const unsigned char *>(text.data());
  if (step32) return decode_steps<32, 24>(step32, in, text.size(), dst.data(), out_len);
  return decode_steps<16, 12>(decode16s, in, text.size(), dst.data(), out_len);
}

}  // namespace

std::optional<size_t> decode(std::string_view src, std::span<uint8_t> dst) {
#if defined(__x86_64__)
  if (have_avx2()) return decode_with(decode32s, src, dst);
#endif
  return decode_with(nullptr, src, dst);
}

std::optional<size_t> decode_portable(std::string_view src, std::span<uint8_t> dst) {
  return decode_with(nullptr, src, dst);
}

}  // namespace jwtlens::b64url
