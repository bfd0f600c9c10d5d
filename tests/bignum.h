// Arbitrary-precision unsigned integers for the tests: the arithmetic that
// field elements, scalars and the reference Ed25519 engine are checked with,
// written plainly and kept apart from src/ (tests/bignum_test.cpp holds it
// to Python's integers). Variable time and unwiped: never for real secrets.
// A misuse (a negative difference, a division by zero, a value longer than
// the bytes asked for) aborts with a message: it is a fault of the test.
#ifndef JWTLENS_TESTS_BIGNUM_H
#define JWTLENS_TESTS_BIGNUM_H

#include <algorithm>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jwtlens::bignum {

[[noreturn]] inline void misuse(const char *what) {
  std::fprintf(stderr, "bignum: %s\n", what);
  std::abort();
}

// A value is the sum of limbs_[i] * 2^(32 i). Invariant: the top limb is
// not zero, so zero has no limbs and equal values have equal vectors.
class Big {
 public:
  Big() = default;
  explicit Big(uint64_t v) : limbs_{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)} {
    trim();
  }

  // ---------------------------------------------------------------- conversions

  static Big of_le(std::span<const uint8_t> bytes) {
    Big x;
    x.limbs_.assign((bytes.size() + 3) / 4, 0);
    for (size_t i = 0; i < bytes.size(); i++) {
      x.limbs_[i / 4] |= uint32_t{bytes[i]} << (8 * (i % 4));
    }
    x.trim();
    return x;
  }

  static Big of_decimal(std::string_view text) {
    if (text.empty()) misuse("empty decimal number");
    Big x;
    for (char c : text) {
      if (c < '0' || c > '9') misuse("not a decimal digit");
      x = x * Big(10) + Big(static_cast<uint64_t>(c - '0'));
    }
    return x;
  }

  // Sum of a[i] * 2^(Bits i): the value a vector of limbs stands for.
  template <int Bits, class Limbs>
  static Big of_limbs(const Limbs &a) {
    Big x;
    for (size_t i = a.size(); i-- > 0;) x = (x << Bits) + Big(static_cast<uint64_t>(a[i]));
    return x;
  }

  // n bytes, little-endian.
  std::vector<uint8_t> le(size_t n) const {
    if (bits() > 8 * n) misuse("value longer than its bytes");
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; i++) out[i] = static_cast<uint8_t>(limb(i / 4) >> (8 * (i % 4)));
    return out;
  }

  // Big-endian hexadecimal without leading zeros; "0" for zero.
  std::string hex() const {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = (bits() + 3) / 4; i-- > 0;) s += digits[(limb(i / 8) >> (4 * (i % 8))) & 15];
    return s.empty() ? "0" : s;
  }
  friend std::ostream &operator<<(std::ostream &os, const Big &x) { return os << "0x" << x.hex(); }

  size_t bits() const {
    if (limbs_.empty()) return 0;
    return 32 * limbs_.size() - static_cast<size_t>(std::countl_zero(limbs_.back()));
  }
  bool bit(size_t i) const { return (limb(i / 32) >> (i % 32)) & 1; }
  bool is_zero() const { return limbs_.empty(); }

  // ---------------------------------------------------------------- order

  friend bool operator==(const Big &, const Big &) = default;
  friend std::strong_ordering operator<=>(const Big &a, const Big &b) {
    if (a.limbs_.size() != b.limbs_.size()) return a.limbs_.size() <=> b.limbs_.size();
    for (size_t i = a.limbs_.size(); i-- > 0;) {
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] <=> b.limbs_[i];
    }
    return std::strong_ordering::equal;
  }

  // ---------------------------------------------------------------- sum, difference, product

  friend Big operator+(const Big &a, const Big &b) {
    Big x;
    x.limbs_.resize(std::max(a.limbs_.size(), b.limbs_.size()) + 1);
    uint64_t carry = 0;
    for (size_t i = 0; i < x.limbs_.size(); i++) {
      carry += uint64_t{a.limb(i)} + b.limb(i);
      x.limbs_[i] = static_cast<uint32_t>(carry);
      carry >>= 32;
    }
    x.trim();
    return x;
  }

  friend Big operator-(const Big &a, const Big &b) {
    if (a < b) misuse("negative difference");
    Big x;
    x.limbs_.resize(a.limbs_.size());
    uint64_t borrow = 0;
    for (size_t i = 0; i < x.limbs_.size(); i++) {
      const uint64_t d = uint64_t{a.limbs_[i]} - b.limb(i) - borrow;
      x.limbs_[i] = static_cast<uint32_t>(d);
      borrow = d >> 63;  // d wrapped below zero
    }
    x.trim();
    return x;
  }

  friend Big operator*(const Big &a, const Big &b) {
    Big x;
    x.limbs_.assign(a.limbs_.size() + b.limbs_.size(), 0);
    for (size_t i = 0; i < a.limbs_.size(); i++) {
      // (2^32 - 1)^2 + 2 (2^32 - 1) = 2^64 - 1: t never overflows.
      uint64_t carry = 0;
      for (size_t j = 0; j < b.limbs_.size(); j++) {
        const uint64_t t = uint64_t{a.limbs_[i]} * b.limbs_[j] + x.limbs_[i + j] + carry;
        x.limbs_[i + j] = static_cast<uint32_t>(t);
        carry = t >> 32;
      }
      x.limbs_[i + b.limbs_.size()] = static_cast<uint32_t>(carry);
    }
    x.trim();
    return x;
  }

  // ---------------------------------------------------------------- shifts

  friend Big operator<<(const Big &a, size_t n) {
    if (a.is_zero()) return a;
    const size_t w = n / 32, s = n % 32;
    Big x;
    x.limbs_.assign(a.limbs_.size() + w + 1, 0);
    for (size_t i = 0; i < a.limbs_.size(); i++) {
      const uint64_t v = uint64_t{a.limbs_[i]} << s;
      x.limbs_[i + w] |= static_cast<uint32_t>(v);
      x.limbs_[i + w + 1] |= static_cast<uint32_t>(v >> 32);
    }
    x.trim();
    return x;
  }

  friend Big operator>>(const Big &a, size_t n) {
    const size_t w = n / 32, s = n % 32;
    if (w >= a.limbs_.size()) return Big();
    Big x;
    x.limbs_.resize(a.limbs_.size() - w);
    for (size_t i = 0; i < x.limbs_.size(); i++) {
      const uint64_t v = uint64_t{a.limb(i + w + 1)} << 32 | a.limbs_[i + w];
      x.limbs_[i] = static_cast<uint32_t>(v >> s);
    }
    x.trim();
    return x;
  }

  // ---------------------------------------------------------------- division

  // {a / b, a % b}.
  static std::pair<Big, Big> divmod(const Big &a, const Big &b) {
    if (b.is_zero()) misuse("division by zero");
    if (a < b) return {Big(), a};
    if (b.limbs_.size() == 1) return divmod_limb(a, b.limbs_[0]);
    return divmod_long(a, b);
  }
  friend Big operator/(const Big &a, const Big &b) { return divmod(a, b).first; }
  friend Big operator%(const Big &a, const Big &b) { return divmod(a, b).second; }

  // ---------------------------------------------------------------- modular arithmetic

  // this^e mod m, by squaring and multiplying from the top bit of e down.
  Big pow_mod(const Big &e, const Big &m) const {
    const Big base = *this % m;
    Big x = Big(1) % m;
    for (size_t i = e.bits(); i-- > 0;) {
      x = x * x % m;
      if (e.bit(i)) x = x * base % m;
    }
    return x;
  }

  // The y in [0, m) with this * y = 1 mod m, by the extended Euclidean
  // algorithm. Invariant: r0 = t0 * this and r1 = t1 * this (mod m), the
  // coefficients kept in [0, m) so that nothing goes below zero.
  Big inv_mod(const Big &m) const {
    Big r0 = m, r1 = *this % m, t0, t1(1);
    while (!r1.is_zero()) {
      const auto [q, r] = divmod(r0, r1);
      r0 = std::exchange(r1, r);
      t0 = std::exchange(t1, (t0 + m - q * t1 % m) % m);
    }
    if (r0 != Big(1)) misuse("no inverse");
    return t0 % m;
  }

 private:
  uint32_t limb(size_t i) const { return i < limbs_.size() ? limbs_[i] : 0; }
  void trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }

  static std::pair<Big, Big> divmod_limb(const Big &a, uint32_t d) {
    Big q;
    q.limbs_.resize(a.limbs_.size());
    uint64_t r = 0;
    for (size_t i = a.limbs_.size(); i-- > 0;) {
      const uint64_t cur = r << 32 | a.limbs_[i];
      q.limbs_[i] = static_cast<uint32_t>(cur / d);
      r = cur % d;
    }
    q.trim();
    return {q, Big(r)};
  }

  // Schoolbook long division (Knuth's algorithm D) by a divisor of n >= 2
  // limbs, a >= b. Both are first shifted left until the divisor's top bit
  // is set, which makes every quotient limb estimated from the top limbs at
  // most two too large; the shift is undone on the remainder.
  static std::pair<Big, Big> divmod_long(const Big &a, const Big &b) {
    const size_t n = b.limbs_.size(), m = a.limbs_.size() - n;
    const size_t s = static_cast<size_t>(std::countl_zero(b.limbs_.back()));
    const std::vector<uint32_t> v = (b << s).limbs_;
    std::vector<uint32_t> u = (a << s).limbs_;
    u.resize(a.limbs_.size() + 1);  // the room the shift may have needed
    Big q;
    q.limbs_.resize(m + 1);
    for (size_t j = m + 1; j-- > 0;) q.limbs_[j] = quotient_step(u, v, j);
    q.trim();
    u.resize(n);
    Big r;
    r.limbs_ = std::move(u);
    r.trim();
    return {q, r >> s};
  }

  // One limb of the quotient: the q with q v <= u[j .. j+n] < (q + 1) v,
  // given u[j+1 .. j+n] < v; u[j .. j+n] becomes u[j .. j+n] - q v.
  static uint32_t quotient_step(std::vector<uint32_t> &u, const std::vector<uint32_t> &v,
                                size_t j) {
    constexpr uint64_t BASE = uint64_t{1} << 32;
    const size_t n = v.size();
    // The estimate from the top two limbs of u over the top limb of v, then
    // lowered while the top three limbs show it too large (r < BASE keeps
    // the comparison within 64 bits).
    const uint64_t top = uint64_t{u[j + n]} << 32 | u[j + n - 1];
    uint64_t q = top / v[n - 1], r = top % v[n - 1];
    while (q >= BASE || q * v[n - 2] > (r << 32 | u[j + n - 2])) {
      q--;
      r += v[n - 1];
      if (r >= BASE) break;
    }
    // u -= q v, limb by limb.
    uint64_t carry = 0, borrow = 0;
    for (size_t i = 0; i < n; i++) {
      const uint64_t p = q * v[i] + carry;
      carry = p >> 32;
      const uint64_t d = uint64_t{u[i + j]} - static_cast<uint32_t>(p) - borrow;
      u[i + j] = static_cast<uint32_t>(d);
      borrow = d >> 63;
    }
    const uint64_t d = uint64_t{u[j + n]} - carry - borrow;
    u[j + n] = static_cast<uint32_t>(d);
    if (d >> 63) {
      // Still one too large (rare): add v back once, dropping the carry out.
      q--;
      uint64_t c = 0;
      for (size_t i = 0; i < n; i++) {
        c += uint64_t{u[i + j]} + v[i];
        u[i + j] = static_cast<uint32_t>(c);
        c >>= 32;
      }
      u[j + n] = static_cast<uint32_t>(u[j + n] + c);
    }
    return static_cast<uint32_t>(q);
  }

  std::vector<uint32_t> limbs_;
};

}  // namespace jwtlens::bignum

#endif
