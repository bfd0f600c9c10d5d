// The OpenSSL backend's checks of RSA numbers against each other.
#include "crypto/openssl_rsa.h"

namespace jwtlens::crypto {

bool rsa_numbers_agree(const BIGNUM *n, const BIGNUM *e, const BIGNUM *d, const BIGNUM *p,
                       const BIGNUM *q, BN_CTX *ctx) {
  const SecretBignum t(BN_new()), k(BN_new()), m(BN_new());
  // Requiring p and q above 1 keeps p-1 and q-1 from being zero moduli in the loop below; k ends
  // as d e - 1.
  if (!t || !k || !m || BN_cmp(p, BN_value_one()) <= 0 || BN_cmp(q, BN_value_one()) <= 0 ||
      !BN_mul(t.get(), p, q, ctx) || BN_cmp(t.get(), n) != 0 || BN_cmp(d, BN_value_one()) <= 0 ||
      BN_cmp(d, n) >= 0 || !BN_mul(k.get(), d, e, ctx) || !BN_sub_word(k.get(), 1))
    return false;
  // Both p-1 and q-1 must divide k: p = 5, q = 11, e = 3, d = 27 give k = 80, a multiple of 4 and
  // of 10.
  for (const BIGNUM *prime : {p, q}) {
    if (!BN_copy(m.get(), prime) || !BN_sub_word(m.get(), 1) ||
        !BN_mod(t.get(), k.get(), m.get(), ctx) || !BN_is_zero(t.get()))
      return false;
  }
  return true;
}

bool exponent_agrees(const BIGNUM *n, const BIGNUM *e, const BIGNUM *d, BN_CTX *ctx) {
  const SecretBignum x(BN_new()), y(BN_new());
  if (!x || !y || BN_cmp(d, BN_value_one()) <= 0 || BN_cmp(d, n) >= 0) return false;
  // With n = 55, e = 3, d = 27, base 2 goes to 8 and back to 2. x is compared unreduced, so only
  // an n above 3 can pass.
  for (const BN_ULONG base : {2, 3}) {
    if (!BN_set_word(x.get(), base) || !BN_mod_exp(y.get(), x.get(), e, n, ctx) ||
        !BN_mod_exp(y.get(), y.get(), d, n, ctx) || BN_cmp(x.get(), y.get()) != 0)
      return false;
  }
  return true;
}

// Fills crt in the order dp, dq, qi: d = 27, p = 5, q = 11 give 3, 7 and 1. After a false return
// some entries may already be computed, so crt is not to be used.
bool derive_crt(const BIGNUM *d, const BIGNUM *p, const BIGNUM *q, BN_CTX *ctx,
                std::array<SecretBignum, 3> &crt) {
  const SecretBignum m(BN_new());
  for (SecretBignum &c : crt) c.reset(BN_new());
  return m && crt[0] && crt[1] && crt[2] && BN_copy(m.get(), p) && BN_sub_word(m.get(), 1) &&
         BN_mod(crt[0].get(), d, m.get(), ctx) && BN_copy(m.get(), q) && BN_sub_word(m.get(), 1) &&
         BN_mod(crt[1].get(), d, m.get(), ctx) && BN_mod_inverse(crt[2].get(), q, p, ctx);
}

bool crt_consistent(const BIGNUM *n, const BIGNUM *e, const BIGNUM *p, const BIGNUM *q,
                    const std::array<SecretBignum, 3> &crt, BN_CTX *ctx) {
  const SecretBignum t(BN_new()), m(BN_new());
  // x y = 1 modulo `mod`, or modulo `mod` - 1.
  const auto one = [&](const BIGNUM *x, const BIGNUM *y, const BIGNUM *mod, bool less_one) {
    return BN_copy(m.get(), mod) && (!less_one || BN_sub_word(m.get(), 1)) &&
           BN_mod_mul(t.get(), x, y, m.get(), ctx) && BN_is_one(t.get());
  };
  // The null test comes first because the lambda writes to t and m. For the numbers above, 3*3 is
  // 1 modulo 4, 3*7 is 1 modulo 10 and 11*1 is 1 modulo 5.
  return t && m && BN_mul(t.get(), p, q, ctx) && BN_cmp(t.get(), n) == 0 &&
         one(e, crt[0].get(), p, true) && one(e, crt[1].get(), q, true) &&
         one(q, crt[2].get(), p, false);
}

}  // namespace jwtlens::crypto
