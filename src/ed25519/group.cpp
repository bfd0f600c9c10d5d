#include "ed25519/group.h"

#include <algorithm>
#include <atomic>
#include <cstddef>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif
#if defined(JWTLENS_ED25519_VALGRIND_ADX)
#include <valgrind/valgrind.h>
#endif

#include "crypto/wipe.h"
#include "ed25519/base_tables.h"
#include "ed25519/field64.h"

namespace jwtlens::ed25519 {

// The constants of field.h, checked while compiling.
static_assert(fe_to_bytes(fe_add(fe_mul(D, Fe{121666, 0, 0, 0, 0}), Fe{121665, 0, 0, 0, 0})) ==
              Bytes32{});
static_assert(fe_to_bytes(D2) == fe_to_bytes(fe_add(D, D)));
static_assert(fe_to_bytes(fe_add(fe_sq(SQRTM1), fe_one())) == Bytes32{});

// ---------------------------------------------------------------- conversions

P3 p1p1_to_p3(const P1P1 &p) {
  return {fe_mul(p.X, p.T), fe_mul(p.Y, p.Z), fe_mul(p.Z, p.T), fe_mul(p.X, p.Y)};
}

P2 p1p1_to_p2(const P1P1 &p) { return {fe_mul(p.X, p.T), fe_mul(p.Y, p.Z), fe_mul(p.Z, p.T)}; }

Cached p3_to_cached(const P3 &p) {
  return {fe_add(p.Y, p.X), fe_sub(p.Y, p.X), p.Z, fe_mul(p.T, D2)};
}

// ---------------------------------------------------------------- doubling, addition

// Inputs tight; outputs below 2^54, fit for the conversions above.
P1P1 p2_dbl(const P2 &p) {
  const Fe xx = fe_sq(p.X), yy = fe_sq(p.Y), zz = fe_sq(p.Z);
  const Fe s = fe_sq(fe_add(p.X, p.Y));
  const Fe sum = fe_add(yy, xx);
  // 2 Z^2 + X^2 - Y^2, ordered so that the subtrahend stays tight.
  return {fe_sub(s, sum), sum, fe_sub(yy, xx), fe_sub(fe_add(fe_add(zz, zz), xx), yy)};
}

namespace {

// The shared tail of the four additions: from A = (Y1 - X1)(Y2 - X2),
// B = (Y1 + X1)(Y2 + X2), C = 2 d T1 T2 and D = 2 Z1 Z2 (negated second
// operand: the roles of C swap).
P1P1 add_tail(const Fe &a, const Fe &b, const Fe &c, const Fe &d2z, bool minus) {
  const Fe z = minus ? fe_sub(d2z, c) : fe_add(d2z, c);
  const Fe t = minus ? fe_add(d2z, c) : fe_sub(d2z, c);
  return {fe_sub(b, a), fe_add(b, a), z, t};
}

}  // namespace

P1P1 p3_add(const P3 &p, const Cached &q) {
  const Fe zz = fe_mul(p.Z, q.Z);
  return add_tail(fe_mul(fe_sub(p.Y, p.X), q.YminusX), fe_mul(fe_add(p.Y, p.X), q.YplusX),
                  fe_mul(q.T2d, p.T), fe_add(zz, zz), false);
}

P1P1 p3_sub(const P3 &p, const Cached &q) {
  const Fe zz = fe_mul(p.Z, q.Z);
  return add_tail(fe_mul(fe_sub(p.Y, p.X), q.YplusX), fe_mul(fe_add(p.Y, p.X), q.YminusX),
                  fe_mul(q.T2d, p.T), fe_add(zz, zz), true);
}

P1P1 p3_madd(const P3 &p, const Precomp &q) {
  return add_tail(fe_mul(fe_sub(p.Y, p.X), q.yminusx), fe_mul(fe_add(p.Y, p.X), q.yplusx),
                  fe_mul(q.xy2d, p.T), fe_add(p.Z, p.Z), false);
}

P1P1 p3_msub(const P3 &p, const Precomp &q) {
  return add_tail(fe_mul(fe_sub(p.Y, p.X), q.yplusx), fe_mul(fe_add(p.Y, p.X), q.yminusx),
                  fe_mul(q.xy2d, p.T), fe_add(p.Z, p.Z), true);
}

// ---------------------------------------------------------------- encoding

namespace {

Bytes32 encode(const Fe &x, const Fe &y) {
  Bytes32 s = fe_to_bytes(y);
  s[31] = static_cast<uint8_t>(s[31] | fe_is_negative(x) << 7);
  return s;
}

}  // namespace

Bytes32 p3_to_bytes(const P3 &p) {
  const Fe zi = fe_invert(p.Z);
  return encode(fe_mul(p.X, zi), fe_mul(p.Y, zi));
}

Bytes32 p2_to_bytes(const P2 &p) {
  const Fe zi = fe_invert(p.Z);
  return encode(fe_mul(p.X, zi), fe_mul(p.Y, zi));
}

// Public input: variable time.
bool p3_from_bytes_vartime(P3 &out, In32 s) {
  const Fe y = fe_from_bytes(s);
  const Fe yy = fe_sq(y);
  const Fe u = fe_carry(fe_sub(yy, fe_one()));   // y^2 - 1
  const Fe v = fe_add(fe_mul(yy, D), fe_one());  // d y^2 + 1, never 0

  // x = u v^3 (u v^7)^((p - 5) / 8): a square root of u/v, or of -u/v.
  const Fe v3 = fe_mul(fe_sq(v), v);
  Fe x = fe_mul(fe_mul(fe_pow_2_252_3(fe_mul(fe_mul(fe_sq(v3), v), u)), v3), u);
  const Fe vxx = fe_mul(fe_sq(x), v);
  if (!fe_is_zero(fe_sub(vxx, u))) {
    if (!fe_is_zero(fe_add(vxx, u))) return false;  // u/v is not a square
    x = fe_mul(x, SQRTM1);
  }
  const uint64_t sign = s[31] >> 7;
  if (fe_is_zero(x) && sign) return false;
  if (fe_is_negative(x) != sign) x = fe_carry(fe_neg(x));
  out = {x, y, fe_one(), fe_mul(x, y)};
  return true;
}

bool encoding_is_canonical(In32 s) {
  // y >= p: bytes 1..30 all ff, byte 31 7f (the sign aside), byte 0 from ed.
  if ((s[31] & 0x7f) != 0x7f) return true;
  for (size_t i = 1; i < 31; i++)
    if (s[i] != 0xff) return true;
  return s[0] < 0xed;
}

namespace {

// The y of every point of order dividing 8: 0 (order 4), 1 (neutral), p - 1
// (order 2) and the two of order 8; each but 1 and p - 1 with either x.
constexpr uint8_t SMALL_ORDER_Y[5][32] = {
    {0},
    {1},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4,
     0x89, 0xf2, 0xef, 0x98, 0xf0, 0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6,
     0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b,
     0x76, 0x0d, 0x10, 0x67, 0x0f, 0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39,
     0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
};

}  // namespace

bool encoding_has_small_order(In32 s) {
  for (const auto &y : SMALL_ORDER_Y) {
    bool same = (s[31] & 0x7f) == y[31];
    for (size_t i = 0; same && i < 31; i++) same = s[i] == y[i];
    if (same) return true;
  }
  return false;
}

// ---------------------------------------------------------------- fixed base

namespace {

// 1 when a == b, else 0, for bytes; no branch.
uint64_t eq(uint8_t a, uint8_t b) { return (opaque(uint64_t{a} ^ b) - 1) >> 63; }

// 1 when a digit is negative, and its magnitude; no branch.
uint64_t digit_sign(int8_t d) { return static_cast<uint64_t>(static_cast<int64_t>(d)) >> 63; }
uint8_t digit_abs(int8_t d, uint64_t neg) {
  return static_cast<uint8_t>(d - ((0 - static_cast<int>(neg)) & d) * 2);
}

// 64 signed radix-16 digits in [-8, 8) of s, the top one at most 8 for s
// below 2^255. No branch on s.
void radix16(int8_t (&e)[64], In32 s) {
  for (size_t i = 0; i < 32; i++) {
    e[2 * i] = static_cast<int8_t>(s[i] & 15);
    e[2 * i + 1] = static_cast<int8_t>(s[i] >> 4);
  }
  int8_t carry = 0;
  for (size_t i = 0; i < 63; i++) {
    e[i] = static_cast<int8_t>(e[i] + carry);
    carry = static_cast<int8_t>((e[i] + 8) >> 4);
    e[i] = static_cast<int8_t>(e[i] - carry * 16);
  }
  e[63] = static_cast<int8_t>(e[63] + carry);
}

// 52 signed radix-32 digits in [-16, 16) of s, the top one 0 or 1 for s
// below 2^255. No branch on s (the word and shift of a digit depend on its
// place only).
void radix32(int8_t (&e)[52], In32 s) {
  uint64_t w[4] = {};
  for (size_t i = 0; i < 32; i++) w[i / 8] |= uint64_t{s[i]} << (8 * (i % 8));
  for (size_t i = 0; i < 51; i++) {
    const size_t at = 5 * i, word = at / 64, off = at % 64;
    uint64_t v = w[word] >> off;
    if (off > 59) v |= w[word + 1] << (64 - off);
    e[i] = static_cast<int8_t>(v & 31);
  }
  int8_t carry = 0;
  for (size_t i = 0; i < 51; i++) {
    e[i] = static_cast<int8_t>(e[i] + carry);
    carry = static_cast<int8_t>((e[i] + 16) >> 5);
    e[i] = static_cast<int8_t>(e[i] - carry * 32);
  }
  e[51] = carry;
  wipe(w, sizeof w);
}

// b must be 0 or 1: t = b ? u : t for arrays of words, one mask for all.
template <class T>
void words_cmov(T &t, const T &u, uint64_t b) {
  const uint64_t m = opaque(0 - b);
  for (size_t i = 0; i < t.size(); i++) t[i] ^= (t[i] ^ u[i]) & m;
}

// b must be 0 or 1: a and c trade places when b is 1.
template <class T>
void words_cswap(T &a, T &c, uint64_t b) {
  const uint64_t m = opaque(0 - b);
  for (size_t i = 0; i < a.size(); i++) {
    const uint64_t x = (a[i] ^ c[i]) & m;
    a[i] ^= x;
    c[i] ^= x;
  }
}

void entry_cmov(Precomp &t, const Precomp &u, uint64_t b) {
  words_cmov(t.yplusx, u.yplusx, b);
  words_cmov(t.yminusx, u.yminusx, b);
  words_cmov(t.xy2d, u.xy2d, b);
}

// -(x, y) is (-x, y): y + x and y - x trade places, 2 d x y changes sign.
template <class E, class F>
void entry_cneg(E &t, const F &minus_xy2d, uint64_t neg) {
  words_cswap(t.yplusx, t.yminusx, neg);
  words_cmov(t.xy2d, minus_xy2d, neg);
}

// A path is one way to compute s B from the table: its element and entry
// types, the table read, one addition and the doublings. Each reads every
// entry of a row and keeps the chosen one by masks.

// Portable: five 51-bit limbs (field.h), the table as it is, word by word.
struct LimbPath {
  using Elem = Fe;
  using Point = P3;
  using Entry = Precomp;
  static constexpr Point NEUTRAL = P3_NEUTRAL;
  static constexpr size_t DIGITS = 64;
  static void recode(int8_t (&e)[DIGITS], In32 s) { radix16(e, s); }

  static Entry select(size_t row, int8_t digit) {
    const uint64_t neg = digit_sign(digit);
    const uint8_t abs = digit_abs(digit, neg);
#if defined(JWTLENS_ED25519_PLANT_LEAK) && JWTLENS_ED25519_PLANT_LEAK == 1
    // Test build only: a branch on a secret digit, for the constant-time
    // check to catch.
    if (abs == 0) return {fe_one(), fe_one(), fe_zero()};
#endif
    Entry t = {fe_one(), fe_one(), fe_zero()};
#if defined(JWTLENS_ED25519_PLANT_LEAK) && JWTLENS_ED25519_PLANT_LEAK == 2
    // Test build only: a table index from a secret digit.
    entry_cmov(t, BASE_COMB[row][(abs - 1) & 7], 1 - eq(abs, 0));
#else
    for (uint8_t j = 0; j < 8; j++) entry_cmov(t, BASE_COMB[row][j], eq(abs, j + 1));
#endif
    // Limbs of the negation below 2^53: fit for the multiplication taking it.
    entry_cneg(t, fe_neg(t.xy2d), neg);
    return t;
  }
  static Point add(const Point &h, const Entry &t) { return p1p1_to_p3(p3_madd(h, t)); }
  static Point shift(const Point &h) { return times16(h); }
  static Point times16(const Point &h) {
    P2 q = p1p1_to_p2(p2_dbl({h.X, h.Y, h.Z}));
    q = p1p1_to_p2(p2_dbl(q));
    q = p1p1_to_p2(p2_dbl(q));
    return p1p1_to_p3(p2_dbl(q));
  }
  static Elem mul(const Elem &a, const Elem &b) { return fe_mul(a, b); }
  static Elem invert(const Elem &z) { return fe_invert(z); }
  static Fe to_fe(const Elem &a) { return a; }
};

#if defined(__x86_64__)

// With mulx and AVX2: four 64-bit words (field64.h), signed radix-32 digits
// (52 additions, not 64) from BASE_RADIX32_WORDS, sixteen entries a row of
// 96 bytes, three vector words each, read with AVX2.
struct P3w {
  Fw X, Y, Z, T;
};
struct alignas(32) PrecompW {
  Fw yplusx, yminusx, xy2d;
};
static_assert(sizeof(PrecompW) == 96 && sizeof(BASE_RADIX32_WORDS[0][0]) == 96,
              "an entry is three 32-byte vector words");

struct WordPath {
  using Elem = Fw;
  using Point = P3w;
  using Entry = PrecompW;
  static constexpr Point NEUTRAL = {Fw{}, Fw{1}, Fw{1}, Fw{}};
  static constexpr size_t DIGITS = 52;
  static void recode(int8_t (&e)[DIGITS], In32 s) { radix32(e, s); }

  __attribute__((target("avx2"))) static Entry select(size_t row, int8_t digit) {
    const uint64_t neg = digit_sign(digit);
    const uint8_t abs = digit_abs(digit, neg);
#if defined(JWTLENS_ED25519_PLANT_LEAK) && JWTLENS_ED25519_PLANT_LEAK == 1
    if (abs == 0) return {Fw{1}, Fw{1}, Fw{}};
#endif
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0;
#if defined(JWTLENS_ED25519_PLANT_LEAK) && JWTLENS_ED25519_PLANT_LEAK == 2
    const auto *w = reinterpret_cast<const __m256i *>(BASE_RADIX32_WORDS[row][(abs - 1) & 15]);
    a0 = _mm256_loadu_si256(w);
    a1 = _mm256_loadu_si256(w + 1);
    a2 = _mm256_loadu_si256(w + 2);
#else
    const __m256i want = _mm256_set1_epi64x(static_cast<int64_t>(abs));
    for (uint8_t j = 0; j < 16; j++) {
      const __m256i m = _mm256_cmpeq_epi64(want, _mm256_set1_epi64x(j + 1));
      const auto *w = reinterpret_cast<const __m256i *>(BASE_RADIX32_WORDS[row][j]);
      a0 = _mm256_or_si256(a0, _mm256_and_si256(m, _mm256_load_si256(w)));
      a1 = _mm256_or_si256(a1, _mm256_and_si256(m, _mm256_load_si256(w + 1)));
      a2 = _mm256_or_si256(a2, _mm256_and_si256(m, _mm256_load_si256(w + 2)));
    }
#endif
    // No entry chosen: (1, 1, 0), the neutral element.
    const __m256i none = _mm256_set_epi64x(0, 0, 0, static_cast<int64_t>(eq(abs, 0)));
    a0 = _mm256_or_si256(a0, none);
    a1 = _mm256_or_si256(a1, none);
    // A negative digit: y + x and y - x trade places here, 2 d x y changes
    // sign below.
    const __m256i swap = _mm256_and_si256(_mm256_xor_si256(a0, a1),
                                          _mm256_set1_epi64x(static_cast<int64_t>(0 - neg)));
    Entry t;
    auto *out = reinterpret_cast<__m256i *>(&t);
    _mm256_store_si256(out, _mm256_xor_si256(a0, swap));
    _mm256_store_si256(out + 1, _mm256_xor_si256(a1, swap));
    _mm256_store_si256(out + 2, a2);
    // The compiler leaves the upper halves dirty here, which slows every
    // SSE instruction after it, in this library and in the host.
    _mm256_zeroupper();
    words_cmov(t.xy2d, fw_sub(Fw{}, t.xy2d), neg);
    return t;
  }

  // h + t, the completed sum carried straight on to extended coordinates.
  JWTLENS_FW static Point add(const Point &h, const Entry &t) {
    const Fw a = fw_mul(fw_sub(h.Y, h.X), t.yminusx), b = fw_mul(fw_add(h.Y, h.X), t.yplusx);
    const Fw c = fw_mul(t.xy2d, h.T), d = fw_add(h.Z, h.Z);
    const Fw x = fw_sub(b, a), y = fw_add(b, a), z = fw_add(d, c), w = fw_sub(d, c);
    return {fw_mul(x, w), fw_mul(y, z), fw_mul(z, w), fw_mul(x, y)};
  }

  // 2 h as completed coordinates (X, Y, Z, T), x = X/Z, y = Y/T.
  JWTLENS_FW static P3w dbl(const Fw &x, const Fw &y, const Fw &z) {
    const Fw xx = fw_sq(x), yy = fw_sq(y), zz = fw_sq(z), s = fw_sq(fw_add(x, y));
    const Fw sum = fw_add(yy, xx);
    return {fw_sub(s, sum), sum, fw_sub(yy, xx), fw_sub(fw_add(fw_add(zz, zz), xx), yy)};
  }
  // Times 32: five doublings.
  JWTLENS_FW static Point shift(const Point &h) {
    P3w c = dbl(h.X, h.Y, h.Z);
    for (int i = 0; i < 4; i++) c = dbl(fw_mul(c.X, c.T), fw_mul(c.Y, c.Z), fw_mul(c.Z, c.T));
    return {fw_mul(c.X, c.T), fw_mul(c.Y, c.Z), fw_mul(c.Z, c.T), fw_mul(c.X, c.Y)};
  }
  JWTLENS_FW static Elem mul(const Elem &a, const Elem &b) { return fw_mul(a, b); }
  JWTLENS_FW static Elem invert(const Elem &z) { return fw_from_fe(fe_invert(fe_from_fw(z))); }
  JWTLENS_FW static Fe to_fe(const Elem &a) { return fe_from_fw(a); }
};

// ADX is bit 19 of EBX in CPUID leaf 7 (the compiler's feature test does not
// know it).
bool cpu_has_adx() {
#if defined(JWTLENS_ED25519_VALGRIND_ADX)
  // Constant-time check build only: valgrind runs adcx and adox on any
  // processor but hides ADX from CPUID, and the word path is checked too.
  if (RUNNING_ON_VALGRIND) return true;
#endif
  unsigned a, b, c, d;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b >> 19 & 1);
}

// Read once, when the library is loaded.
const bool HAVE_WORD_PATH =
    (__builtin_cpu_init(),
     __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && cpu_has_adx());
std::atomic<bool> use_words{HAVE_WORD_PATH};
#endif

// s B: odd digits first, then shifted by one digit (times 16 or 32), then
// the even digits.
template <class Path>
__attribute__((always_inline)) inline void chain(typename Path::Point &h, In32 s) {
  int8_t e[Path::DIGITS];
  typename Path::Entry t;
  Path::recode(e, s);
  h = Path::NEUTRAL;
  for (size_t i = 1; i < Path::DIGITS; i += 2) {
    t = Path::select(i / 2, e[i]);
    h = Path::add(h, t);
  }
  h = Path::shift(h);
  for (size_t i = 0; i < Path::DIGITS; i += 2) {
    t = Path::select(i / 2, e[i]);
    h = Path::add(h, t);
  }
  wipe(e, sizeof e);
  wipe(&t, sizeof t);
}

// The encodings of s[n] B, with one inversion for all N (Montgomery's
// trick: the running products of the Z's inverted once, then unwound).
template <class Path, size_t N>
__attribute__((always_inline)) inline void base_mul_n(Bytes32 (&out)[N], const In32 (&s)[N]) {
  using E = typename Path::Elem;
  typename Path::Point h[N];
  E prefix[N];
  for (size_t n = 0; n < N; n++) {
    chain<Path>(h[n], s[n]);
    prefix[n] = n ? Path::mul(prefix[n - 1], h[n].Z) : h[n].Z;
  }
  E inv = Path::invert(prefix[N - 1]);
  E zi;
  for (size_t n = N; n-- > 0;) {
    zi = n ? Path::mul(inv, prefix[n - 1]) : inv;
    if (n) inv = Path::mul(inv, h[n].Z);
    out[n] = encode(Path::to_fe(Path::mul(h[n].X, zi)), Path::to_fe(Path::mul(h[n].Y, zi)));
  }
  wipe(h, sizeof h);
  wipe(prefix, sizeof prefix);
  wipe(&inv, sizeof inv);
  wipe(&zi, sizeof zi);
}

// Flattened: every step of the chain inlined, for the compiler to schedule
// as one.
template <size_t N>
__attribute__((flatten)) void base_mul_limbs(Bytes32 (&out)[N], const In32 (&s)[N]) {
  base_mul_n<LimbPath>(out, s);
}

#if defined(__x86_64__)
template <size_t N>
__attribute__((target("avx2,bmi2"), flatten)) void base_mul_words(Bytes32 (&out)[N],
                                                                  const In32 (&s)[N]) {
  base_mul_n<WordPath>(out, s);
}
#endif

template <size_t N>
void base_mul_any(Bytes32 (&out)[N], const In32 (&s)[N]) {
#if defined(__x86_64__)
  if (use_words.load(std::memory_order_relaxed)) return base_mul_words(out, s);
#endif
  base_mul_limbs(out, s);
}

}  // namespace

bool fixed_base_use_words(bool wanted) {
#if defined(__x86_64__)
  use_words.store(wanted && HAVE_WORD_PATH, std::memory_order_relaxed);
  return use_words.load(std::memory_order_relaxed);
#else
  (void)wanted;
  return false;
#endif
}

Bytes32 base_mul_bytes(In32 s) {
  Bytes32 out[1];
  base_mul_any(out, {s});
  return out[0];
}

void base_mul_bytes_pair(Out32 a_out, In32 sa, Out32 b_out, In32 sb) {
  Bytes32 out[2];
  base_mul_any(out, {sa, sb});
  std::copy(out[0].begin(), out[0].end(), a_out.begin());
  std::copy(out[1].begin(), out[1].end(), b_out.begin());
}

// ---------------------------------------------------------------- verification

namespace {

// Width-w NAF of s < 2^253: odd digits below 2^(w-1) in magnitude, each
// followed by at least w - 1 zeros. Inputs are public: variable time.
void naf_vartime(int8_t (&d)[256], In32 s, int w) {
  uint64_t x[5] = {};
  for (size_t i = 0; i < 32; i++) x[i / 8] |= uint64_t{s[i]} << (8 * (i % 8));
  auto bit = [&](int i) { return static_cast<int>(x[i / 64] >> (i % 64) & 1); };
  for (int i = 0; i < 256; i++) d[i] = 0;
  const int full = 1 << w, half = 1 << (w - 1);
  for (int i = 0; i < 256;) {
    if (!bit(i)) {
      i++;
      continue;
    }
    int v = 0;
    for (int j = w - 1; j >= 0; j--) v = v << 1 | (i + j < 256 ? bit(i + j) : 0);
    for (int j = 0; j < w && i + j < 256; j++) x[(i + j) / 64] &= ~(uint64_t{1} << ((i + j) % 64));
    if (v >= half) {
      v -= full;
      // Carry 2^(i + w) upwards; s < 2^253 keeps it inside 256 bits.
      for (int k = i + w; k < 256; k++) {
        const uint64_t m = uint64_t{1} << (k % 64);
        x[k / 64] ^= m;
        if (x[k / 64] & m) break;
      }
    }
    d[i] = static_cast<int8_t>(v);
    i += w;
  }
}

}  // namespace

// Public input: variable time.
P2 double_base_mul_vartime(In32 s, const P3 &a, In32 k) {
  int8_t sd[256], kd[256];
  naf_vartime(sd, s, 8);
  naf_vartime(kd, k, 5);

  // -A, 3(-A), ..., 15(-A).
  const P3 neg_a = {fe_carry(fe_neg(a.X)), a.Y, a.Z, fe_carry(fe_neg(a.T))};
  Cached ai[8];
  ai[0] = p3_to_cached(neg_a);
  const P3 twice = p1p1_to_p3(p2_dbl({neg_a.X, neg_a.Y, neg_a.Z}));
  for (size_t i = 1; i < 8; i++) ai[i] = p3_to_cached(p1p1_to_p3(p3_add(twice, ai[i - 1])));

  int i = 255;
  while (i >= 0 && sd[i] == 0 && kd[i] == 0) i--;
  P2 r = {fe_zero(), fe_one(), fe_one()};
  for (; i >= 0; i--) {
    P1P1 t = p2_dbl(r);
    if (kd[i] > 0) t = p3_add(p1p1_to_p3(t), ai[kd[i] / 2]);
    if (kd[i] < 0) t = p3_sub(p1p1_to_p3(t), ai[-kd[i] / 2]);
    if (sd[i] > 0) t = p3_madd(p1p1_to_p3(t), BASE_ODD[sd[i] / 2]);
    if (sd[i] < 0) t = p3_msub(p1p1_to_p3(t), BASE_ODD[-sd[i] / 2]);
    r = p1p1_to_p2(t);
  }
  return r;
}

// ---------------------------------------------------------------- tables of A

namespace {

// Entries converted to affine per batch: one inversion each, and a batch of
// running products on the stack.
constexpr size_t AFFINE_BATCH = 64;

// The entries [at, at + AFFINE_BATCH) of the flat table hold X, Y, Z of
// projective points; they become (y + x, y - x, 2 d x y), sharing one
// inversion (Montgomery's trick).
void to_affine(Precomp *e) {
  Fe prefix[AFFINE_BATCH];
  prefix[0] = e[0].xy2d;
  for (size_t i = 1; i < AFFINE_BATCH; i++) prefix[i] = fe_mul(prefix[i - 1], e[i].xy2d);
  Fe inv = fe_invert(prefix[AFFINE_BATCH - 1]);
  for (size_t i = AFFINE_BATCH; i-- > 0;) {
    const Fe zi = i ? fe_mul(inv, prefix[i - 1]) : inv;
    if (i) inv = fe_mul(inv, e[i].xy2d);
    const Fe x = fe_mul(e[i].yplusx, zi), y = fe_mul(e[i].yminusx, zi);
    e[i] = {fe_carry(fe_add(y, x)), fe_carry(fe_sub(y, x)), fe_mul(fe_mul(x, y), D2)};
  }
}

// t = b - (-d) or b + d for a digit of either sign, skipping 0.
P3 add_digit(const P3 &h, const Precomp (&row)[8], int8_t d) {
  if (d > 0) return p1p1_to_p3(p3_madd(h, row[d - 1]));
  if (d < 0) return p1p1_to_p3(p3_msub(h, row[-d - 1]));
  return h;
}

}  // namespace

// Public input: variable time.
void point_table_build(PointTable &t, const P3 &a) {
  P3 row = a;
  for (size_t i = 0; i < 32; i++) {
    const Cached step = p3_to_cached(row);
    P3 m = row;
    for (size_t j = 0; j < 8; j++) {
      if (j) m = p1p1_to_p3(p3_add(m, step));
      t.row[i][j] = {m.X, m.Y, m.Z};
    }
    // 2^8 row = 2^5 (8 row).
    P2 q = {m.X, m.Y, m.Z};
    for (size_t n = 0; n < 4; n++) q = p1p1_to_p2(p2_dbl(q));
    row = p1p1_to_p3(p2_dbl(q));
  }
  Precomp *flat = &t.row[0][0];
  for (size_t at = 0; at < 32 * 8; at += AFFINE_BATCH) to_affine(flat + at);
}

// Public input: variable time.
P2 double_base_mul_table_vartime(In32 s, const PointTable &a, In32 k) {
  int8_t sd[64], kd[64];
  radix16(sd, s);
  radix16(kd, k);
  P3 h = P3_NEUTRAL;
  for (size_t i = 1; i < 64; i += 2) {
    h = add_digit(h, BASE_COMB[i / 2], sd[i]);
    h = add_digit(h, a.row[i / 2], static_cast<int8_t>(-kd[i]));
  }
  h = LimbPath::times16(h);
  for (size_t i = 0; i < 64; i += 2) {
    h = add_digit(h, BASE_COMB[i / 2], sd[i]);
    h = add_digit(h, a.row[i / 2], static_cast<int8_t>(-kd[i]));
  }
  return {h.X, h.Y, h.Z};
}

}  // namespace jwtlens::ed25519
