// Helpers of the Ed25519 tests: hex bytes, and plain big-number arithmetic
// from Mbed TLS as the reference for field and scalar values.
#ifndef JWTLENS_TESTS_ED25519_TESTING_H
#define JWTLENS_TESTS_ED25519_TESTING_H

#include <gtest/gtest.h>
#include <mbedtls/bignum.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ed25519/field.h"

namespace jwtlens::ed25519::test_util {

using Bytes = std::vector<uint8_t>;

inline Bytes from_hex(const std::string &hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline std::string to_hex(std::span<const uint8_t> b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

inline void must(int rc) {
  if (rc != 0) ADD_FAILURE() << "big-number step failed: " << rc;
}

// A non-negative integer with value semantics.
class Big {
 public:
  Big() { mbedtls_mpi_init(&m_); }
  explicit Big(int64_t v) : Big() { must(mbedtls_mpi_lset(&m_, v)); }
  Big(const Big &o) : Big() { must(mbedtls_mpi_copy(&m_, &o.m_)); }
  Big &operator=(const Big &o) {
    must(mbedtls_mpi_copy(&m_, &o.m_));
    return *this;
  }
  ~Big() { mbedtls_mpi_free(&m_); }

  // Sum of a[i] * 2^(26 i): the value a limb vector stands for.
  static Big of_limbs(const Fe &a) {
    Big x;
    for (int i = 9; i >= 0; i--) {
      must(mbedtls_mpi_shift_l(&x.m_, 26));
      must(mbedtls_mpi_add_int(&x.m_, &x.m_, a[static_cast<size_t>(i)]));
    }
    return x;
  }
  static Big of_le(std::span<const uint8_t> b) {
    Big x;
    must(mbedtls_mpi_read_binary_le(&x.m_, b.data(), b.size()));
    return x;
  }
  static Big of_decimal(const char *text) {
    Big x;
    must(mbedtls_mpi_read_string(&x.m_, 10, text));
    return x;
  }
  static Big p() { return (Big(1) << 255) - Big(19); }
  static Big l() { return (Big(1) << 252) + of_decimal("27742317777372353535851937790883648493"); }

  Big operator+(const Big &o) const { return apply(mbedtls_mpi_add_mpi, o); }
  Big operator-(const Big &o) const { return apply(mbedtls_mpi_sub_mpi, o); }
  Big operator*(const Big &o) const { return apply(mbedtls_mpi_mul_mpi, o); }
  Big operator%(const Big &o) const { return apply(mbedtls_mpi_mod_mpi, o); }
  Big operator<<(size_t n) const {
    Big x = *this;
    must(mbedtls_mpi_shift_l(&x.m_, n));
    return x;
  }
  Big pow_mod(const Big &e, const Big &m) const {
    Big x;
    must(mbedtls_mpi_exp_mod(&x.m_, &m_, &e.m_, &m.m_, nullptr));
    return x;
  }
  Big inv_mod(const Big &m) const { return apply(mbedtls_mpi_inv_mod, m); }
  bool operator==(const Big &o) const { return mbedtls_mpi_cmp_mpi(&m_, &o.m_) == 0; }
  bool operator<(const Big &o) const { return mbedtls_mpi_cmp_mpi(&m_, &o.m_) < 0; }

  Bytes le(size_t n) const {
    Bytes b(n);
    must(mbedtls_mpi_write_binary_le(&m_, b.data(), n));
    return b;
  }
  friend std::ostream &operator<<(std::ostream &os, const Big &x) { return os << to_hex(x.le(40)); }

 private:
  template <class Op>
  Big apply(Op op, const Big &o) const {
    Big x;
    must(op(&x.m_, &m_, &o.m_));
    return x;
  }
  mbedtls_mpi m_;
};

// Limbs of a value below 2^260, by plain bit extraction.
inline Fe limbs_of(const Big &v) {
  const Bytes b = v.le(33);
  Fe out{};
  for (int n = 0; n < 260; n++) {
    if ((b[static_cast<size_t>(n / 8)] >> (n % 8)) & 1) {
      out[static_cast<size_t>(n / 26)] |= int64_t{1} << (n % 26);
    }
  }
  return out;
}

}  // namespace jwtlens::ed25519::test_util

#endif
