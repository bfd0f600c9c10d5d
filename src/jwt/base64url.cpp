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

// With AVX2: thirty-two characters a step, each classed and mapped by
// in-register shuffles on its two nibbles, then packed to bytes by
// multiply-adds and a shuffle: no branch and no memory index depends on a
// character.
//
// Validity: the low nibble's entry names the high nibbles it is invalid
// under, one bit per class of high nibble (2; 3; 4 and 6; 5; 7; any other),
// and a character is in the alphabet exactly when its two entries share no
// bit. Its sextet is the character plus its high nibble's offset, and 33
// more for "_", the one character whose offset is not its neighbours'.

// One step of 32 characters into 24 bytes; bad gains bits for every
// character outside the alphabet.
struct Avx2Step {
  static constexpr size_t IN = 32, OUT = 24;
  using Bad = __m256i;

  // The n < 32 characters at `in` and "A" after them, read without touching
  // a byte past them: whole 4-byte groups by a masked load, the last 0 to 3
  // bytes one by one. No store is read back, so nothing waits on one.
  __attribute__((target("avx2"))) static __m256i load_tail(const unsigned char *in, size_t n) {
    const int whole = static_cast<int>(n / 4);
    uint32_t last = 0x41414141;  // "AAAA"
    for (size_t k = 0; k < n % 4; k++)
      last = (last & ~(0xffu << (8 * k))) | uint32_t{in[4 * static_cast<size_t>(whole) + k]}
                                                << (8 * k);
    const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i full = _mm256_cmpgt_epi32(_mm256_set1_epi32(whole), index);
    const __m256i at = _mm256_cmpeq_epi32(_mm256_set1_epi32(whole), index);
    const __m256i got = _mm256_maskload_epi32(reinterpret_cast<const int *>(in), full);
    const __m256i pad = _mm256_blendv_epi8(_mm256_set1_epi32(0x41414141),
                                           _mm256_set1_epi32(static_cast<int>(last)), at);
    return _mm256_blendv_epi8(pad, got, full);
  }

  // The 24 bytes of 32 characters, in the low 24 of the result.
  __attribute__((target("avx2"))) static __m256i bytes_of(__m256i c, Bad &bad) {
    // Within each 128-bit half: the three bytes of every 32-bit group, high
    // first, then four unused.
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                           2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i invalid_under =
        _mm256_setr_epi8(0x25, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x23, 0x3b,
                         0x3b, 0x3a, 0x3b, 0x33, 0x25, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21,
                         0x21, 0x21, 0x23, 0x3b, 0x3b, 0x3a, 0x3b, 0x33);
    const __m256i class_of =
        _mm256_setr_epi8(0x20, 0x20, 0x01, 0x02, 0x04, 0x08, 0x04, 0x10, 0x20, 0x20, 0x20, 0x20,
                         0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x01, 0x02, 0x04, 0x08, 0x04, 0x10,
                         0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20);
    const __m256i offset_of =
        _mm256_setr_epi8(0, 0, 17, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 17, 4, -65,
                         -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi32(c, 4), nibble);
    const __m256i lo = _mm256_and_si256(c, nibble);
    bad = _mm256_or_si256(bad, _mm256_and_si256(_mm256_shuffle_epi8(invalid_under, lo),
                                                _mm256_shuffle_epi8(class_of, hi)));
    const __m256i under =
        _mm256_and_si256(_mm256_cmpeq_epi8(c, _mm256_set1_epi8('_')), _mm256_set1_epi8(33));
    __m256i v = _mm256_add_epi8(c, _mm256_add_epi8(_mm256_shuffle_epi8(offset_of, hi), under));
    // Pairs of sextets into 12 bits, pairs of those into 24, in each 32-bit group.
    v = _mm256_maddubs_epi16(v, _mm256_set1_epi32(0x01400140));
    v = _mm256_madd_epi16(v, _mm256_set1_epi32(0x00011000));
    v = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, order),
                                    _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    return v;
  }

  // The n <= 32 characters at `in` (n public: whole steps, or the tail).
  __attribute__((target("avx2"))) static void run(const unsigned char *in, size_t n, uint8_t *o,
                                                  Bad &bad) {
    const __m256i c =
        n == IN ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in)) : load_tail(in, n);
    const __m256i v = bytes_of(c, bad);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm256_castsi256_si128(v));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(o + 16), _mm256_extracti128_si256(v, 1));
  }

  // The end of a text of len >= 32 characters, R = len % 4, whose output
  // ends at o + out_len: its last 32 characters, read by one plain load and,
  // when R is not 0, moved down by 4 - R places with "A" after them, so that
  // the step starts on a group. What it writes over is what is already
  // there, and its last byte is the text's.
  template <int R>
  __attribute__((target("avx2"))) static void run_end(const unsigned char *in, size_t len,
                                                      uint8_t *o, size_t out_len, Bad &bad) {
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + len - IN));
    if constexpr (R != 0) {
      const __m256i above = _mm256_permute2x128_si256(c, _mm256_set1_epi8('A'), 0x21);
      c = _mm256_alignr_epi8(above, c, 4 - R);
    }
    const __m256i v = bytes_of(c, bad);
    constexpr size_t NEED = R == 0 ? OUT : 20 + R;  // the step's bytes that are the text's
    uint8_t *at = o + out_len - NEED;
    const __m128i low = _mm256_castsi256_si128(v);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(at), low);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(at + NEED - 8),
                     _mm_alignr_epi8(_mm256_extracti128_si256(v, 1), low, NEED - 8));
  }

  __attribute__((target("avx2"))) static bool any(const Bad &bad) {
    return !_mm256_testz_si256(bad, bad);
  }
};

// Read once, when the library is loaded.
const bool HAVE_AVX2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

#endif

// The portable step: 16 characters into 12 bytes.
struct LaneStep {
  static constexpr size_t IN = LANE_COUNT, OUT = 12;
  using Bad = Lanes;
  static void run(const unsigned char *in, size_t n, uint8_t *o, Bad &bad) {
    if (n == IN) return put12(in, o, bad);
    std::array<unsigned char, LANE_COUNT> tail;
    tail.fill('A');
    if (n) std::memcpy(tail.data(), in, n);
    put12(tail.data(), o, bad);
  }
  static bool any(const Bad &bad) {
    std::array<uint64_t, 2> w;
    std::memcpy(w.data(), &bad, sizeof bad);
    return (w[0] | w[1]) != 0;
  }
};

// Copies n bytes, n at most 32: words, then bytes, and no call.
void copy_short(uint8_t *dst, const unsigned char *src, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) std::memcpy(dst + i, src + i, 8);
  for (; i < n; i++) dst[i] = src[i];
}

// Whole steps straight into dst, then the rest read padded with "A", whose
// sextet is zero, keeping only its own bytes. Every step's bytes lie within
// out_len: its characters are followed by at least one more, or end the
// text on a whole group. Inlined into each caller, so that a step's vector
// code joins it.
template <class Step>
__attribute__((always_inline)) inline size_t decode_steps(const unsigned char *in, size_t len,
                                                          uint8_t *o, size_t out_len) {
  typename Step::Bad bad{};
  const size_t blocks = len / Step::IN;
  for (size_t i = 0; i < blocks; ++i)
    Step::run(in + Step::IN * i, Step::IN, o + Step::OUT * i, bad);
  std::array<uint8_t, Step::OUT> last;
  Step::run(in + Step::IN * blocks, len % Step::IN, last.data(), bad);
  copy_short(o + Step::OUT * blocks, last.data(), out_len - Step::OUT * blocks);
  if (Step::any(bad)) return UNDECODED;
  return out_len;
}

size_t decode_lanes(const unsigned char *in, size_t len, uint8_t *o, size_t out_len) {
  return decode_steps<LaneStep>(in, len, o, out_len);
}

#if defined(__x86_64__)
// A text of 32 characters or more ends with run_end, a shorter one with the
// padded tail.
__attribute__((target("avx2"))) size_t decode_avx2(const unsigned char *in, size_t len, uint8_t *o,
                                                   size_t out_len) {
  if (len < Avx2Step::IN) return decode_steps<Avx2Step>(in, len, o, out_len);
  __m256i bad = _mm256_setzero_si256();
  const size_t blocks = len / Avx2Step::IN;
  for (size_t i = 0; i < blocks; ++i)
    Avx2Step::run(in + Avx2Step::IN * i, Avx2Step::IN, o + Avx2Step::OUT * i, bad);
  if (len % Avx2Step::IN != 0) {
    switch (len % 4) {
      case 0:
        Avx2Step::run_end<0>(in, len, o, out_len, bad);
        break;
      case 1:
        Avx2Step::run_end<1>(in, len, o, out_len, bad);
        break;
      case 2:
        Avx2Step::run_end<2>(in, len, o, out_len, bad);
        break;
      default:
        Avx2Step::run_end<3>(in, len, o, out_len, bad);
        break;
    }
  }
  if (Avx2Step::any(bad)) return UNDECODED;
  return out_len;
}
#endif

}  // namespace

namespace {

// Where the input ends (its first "=") is a matter of length, not content;
// every character before it is read the same way, and a bad one is reported
// only once all are read.
template <size_t (*steps)(const unsigned char *, size_t, uint8_t *, size_t)>
size_t decode_with(std::string_view src, std::span<uint8_t> dst) {
  const std::string_view text = src.substr(0, src.find('='));
  const size_t rest = text.size() % 4;
  const size_t out_len = 3 * (text.size() / 4) + (rest ? rest - 1 : 0);
  if (out_len > dst.size()) return UNDECODED;
  return steps(reinterpret_cast<const unsigned char *>(text.data()), text.size(), dst.data(),
               out_len);
}

}  // namespace

size_t decode_count(std::string_view src, std::span<uint8_t> dst) {
#if defined(__x86_64__)
  if (HAVE_AVX2) return decode_with<decode_avx2>(src, dst);
#endif
  return decode_with<decode_lanes>(src, dst);
}

size_t decode_portable_count(std::string_view src, std::span<uint8_t> dst) {
  return decode_with<decode_lanes>(src, dst);
}

}  // namespace jwtlens::b64url
