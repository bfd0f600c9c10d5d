// The crypto seam on OpenSSL 3's EVP interfaces: every OpenSSL call of the
// token layer. Keys are made from their numbers with EVP_PKEY_fromdata (so
// private numbers never pass through OpenSSL's unwiped DER buffers), and
// checked as the seam promises: RSA sizes and exponents, points on their
// curve, scalars in range. Signing draws on OpenSSL's own generator.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/rsa.h>

#include <cstring>
#include <new>
#include <utility>

#include "crypto/crypto.h"
#include "crypto/hmac.h"
#include "crypto/owned.h"
#include "crypto/thread_slot.h"
#include "crypto/wipe.h"
namespace jwtlens::crypto {

namespace {

using Pkey = Owned<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtx = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtx = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using FromData = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using Bignum = Owned<BIGNUM, BN_free>;
using Group = Owned<EC_GROUP, EC_GROUP_free>;
using EcPoint = Owned<EC_POINT, EC_POINT_free>;
using BnCtx = Owned<BN_CTX, BN_CTX_free>;

void clear_free_bn(BIGNUM *b) { BN_clear_free(b); }
using SecretBignum = Owned<BIGNUM, clear_free_bn>;

// Fetched once per process: an implicit fetch on every call costs more than
// hashing a token.
const EVP_MD *md_of(Hash h) {
  static EVP_MD *const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  static EVP_MD *const sha384 = EVP_MD_fetch(nullptr, "SHA384", nullptr);
  static EVP_MD *const sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  switch (h) {
    case Hash::sha256:
      return sha256;
    case Hash::sha384:
      return sha384;
    case Hash::sha512:
      return sha512;
    case Hash::none:
      break;
  }
  return nullptr;
}

// What a thread keeps between calls, made at its first use: contexts cost
// more to make than a token takes to check, and making one takes references
// on objects every thread shares. None holds anything of a call's input
// once the call has returned.
struct ThreadContexts {
  std::array<MdCtx, 3> fresh;  // per Hash: started, never fed
  std::array<MdCtx, 3> work;   // per Hash: the digest being computed
  FromData rsa_maker, ec_maker;
};

constinit thread_local ThreadSlot<ThreadContexts> t_contexts;

size_t slot_of(Hash h) { return static_cast<size_t>(h) - 1; }

// SHA-2 in pieces on this thread's working context for the digest, one
// digest at a time. Each start copies a fresh context over it, and so does
// the destructor: the copy frees, and the provider wipes, what the last
// digest left (an Ed25519 seed, an HMAC pad).
class Sha2Pieces {
 public:
  Sha2Pieces() = default;
  Sha2Pieces(const Sha2Pieces &) = delete;
  Sha2Pieces &operator=(const Sha2Pieces &) = delete;
  ~Sha2Pieces() {
    if (fresh_) EVP_MD_CTX_copy_ex(ctx_, fresh_);
  }

  bool start(Hash h) {
    ThreadContexts *t = t_contexts.get();
    const EVP_MD *md = md_of(h);
    if (!t || !md) return false;
    MdCtx &w = t->work[slot_of(h)];
    if (!w) w.reset(EVP_MD_CTX_new());
    MdCtx &f = t->fresh[slot_of(h)];
    if (!f) {
      MdCtx made(EVP_MD_CTX_new());
      if (made && EVP_DigestInit_ex(made.get(), md, nullptr) == 1) f = std::move(made);
    }
    if (!w || !f) return false;
    if (fresh_ && ctx_ != w.get()) EVP_MD_CTX_copy_ex(ctx_, fresh_);  // another digest's
    ctx_ = w.get();
    fresh_ = f.get();
    len_ = hash_size(h);
    return EVP_MD_CTX_copy_ex(ctx_, fresh_) == 1;
  }
  bool update(std::span<const uint8_t> in) {
    return EVP_DigestUpdate(ctx_, in.data(), in.size()) == 1;
  }
  bool finish(std::span<uint8_t> out) {
    unsigned int len = 0;
    return out.size() == len_ && EVP_DigestFinal_ex(ctx_, out.data(), &len) == 1 && len == len_;
  }

 private:
  EVP_MD_CTX *ctx_ = nullptr;
  const EVP_MD_CTX *fresh_ = nullptr;
  size_t len_ = 0;
};

}  // namespace

// ---------------------------------------------------------------- digests

bool sha2(Hash h, std::span<const uint8_t> input, Digest &out) {
  out.len = 0;
  Sha2Pieces sha;
  const size_t n = hash_size(h);
  if (!sha.start(h) || !sha.update(input) || !sha.finish(std::span(out.bytes).first(n)))
    return false;
  out.len = n;
  return true;
}

bool sha512_parts(std::initializer_list<std::span<const uint8_t>> parts,
                  std::span<uint8_t, 64> out) {
  Sha2Pieces sha;
  if (!sha.start(Hash::sha512)) return false;
  for (const std::span<const uint8_t> &p : parts)
    if (!sha.update(p)) return false;
  return sha.finish(out);
}

// The construction over this thread's digest contexts: OpenSSL 3.0's HMAC
// (EVP_MAC) takes and frees memory several times a call, and a context of it
// kept per thread must be keyed again with no key to forget the secret, which
// together costs more than the whole construction here.
bool hmac(Hash h, std::span<const uint8_t> key, std::span<const uint8_t> input, Digest &out) {
  Sha2Pieces sha;
  return hmac_with(sha, h, key, input, out);
}

// ---------------------------------------------------------------- keys

// A made key that passed the checks, with what it reports.
struct KeyImpl {
  Pkey pkey;
  KeyType type = KeyType::none;
  size_t bits = 0;
  std::optional<Curve> curve;
  bool can_sign = true;    // false for an RSA key whose CRT numbers disagree
  bool can_verify = true;  // both false for a key-agreement key
  // Made at the first verification and kept: making one fetches the
  // signature method and sets the digest by name, under locks and on
  // reference counts every thread shares. Public state only.
  PkeyCtx verifier;
  Hash verifier_hash = Hash::none;
};

namespace {

EVP_PKEY *pkey_of(const Key &key) { return key ? key.impl()->pkey.get() : nullptr; }

// ---- memory

// Whether memory ran out in this thread since its current loading or
// verification began: OpenSSL's error queue named a failed allocation, or an
// allocation of ours, or one OpenSSL makes without saying so, came back null.
// A failure after that proves nothing about the key or the signature.
thread_local bool t_no_memory = false;

// Empties the error queue, noting a failed allocation among its entries.
// OpenSSL 3.0 reports some allocations of its own that fail (a key manager's
// copy of its name) as internal errors: neither says anything of the key.
// With `arithmetic`, for a check under a loaded key of a signature read,
// also a failure of the big-number or curve library: that arithmetic fails
// only when it finds no memory, and does not always say so.
// (A sum at infinity is the one failure of that arithmetic a signature can
// cause, and only one made with the private key.)
void settle_errors(bool arithmetic = false) {
  bool library_failed = false, at_infinity = false;
  while (const unsigned long e = ERR_get_error()) {
    const int reason = ERR_GET_REASON(e);
    if (reason == ERR_R_MALLOC_FAILURE || reason == ERR_R_INTERNAL_ERROR) t_no_memory = true;
    library_failed = library_failed || reason == ERR_R_BN_LIB || reason == ERR_R_EC_LIB;
    at_infinity = at_infinity || (ERR_GET_LIB(e) == ERR_LIB_EC && reason == EC_R_POINT_AT_INFINITY);
  }
  if (arithmetic && library_failed && !at_infinity) t_no_memory = true;
}

// `p`, noting when it is null: for constructors that fail only for want of
// memory and put nothing in the queue.
template <class T>
T *made(T *p) {
  if (!p) t_no_memory = true;
  return p;
}

// A loader's answer for `rc`: NO_MEMORY for a failure after memory ran out.
Import import_answer(Import r) {
  settle_errors();
  return r != Import::ok && t_no_memory ? Import::no_memory : r;
}

using ParamBld = Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
// A parameter list may hold secret numbers outside its wiped block too.
void wipe_free_params(OSSL_PARAM *params) {
  for (OSSL_PARAM *p = params; p && p->key; p++)
    if (p->data) OPENSSL_cleanse(p->data, p->data_size);
  OSSL_PARAM_free(params);
}
using Params = Owned<OSSL_PARAM, wipe_free_params>;

// A big-endian unsigned number, or null for an empty span (not given). Its
// memory is wiped when freed, and so is the copy a parameter list makes.
SecretBignum number(std::span<const uint8_t> b) {
  if (b.empty()) return SecretBignum();
  BIGNUM *bn = BN_secure_new();
  if (bn && !BN_bin2bn(b.data(), static_cast<int>(b.size()), bn)) {
    BN_clear_free(bn);
    return SecretBignum();
  }
  return SecretBignum(bn);
}

// An EVP_PKEY of `type` from the built parameters, or null.
// Each thread keeps one key-making context per type ("RSA", "EC"): making
// one fetches the key manager, which costs more than the key.
EVP_PKEY_CTX *maker(const char *type) {
  ThreadContexts *t = t_contexts.get();
  if (!t) return nullptr;
  FromData &ctx = std::strcmp(type, "RSA") == 0 ? t->rsa_maker : t->ec_maker;
  if (!ctx) {
    ctx.reset(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    if (ctx && EVP_PKEY_fromdata_init(ctx.get()) != 1) ctx.reset();
  }
  return ctx.get();
}

// OpenSSL names every number it refuses in the error queue; a key it fails
// to make without a word has found no memory for itself.
Pkey from_params(const char *type, int selection, OSSL_PARAM_BLD *bld) {
  const Params params(made(OSSL_PARAM_BLD_to_param(bld)));
  EVP_PKEY_CTX *ctx = made(maker(type));
  EVP_PKEY *pkey = nullptr;
  if (!params || !ctx) return Pkey();
  if (EVP_PKEY_fromdata(ctx, &pkey, selection, params.get()) != 1) {
    if (ERR_peek_error() == 0) t_no_memory = true;
    settle_errors();
    return Pkey();
  }
  return Pkey(pkey);
}

Bignum bn_param(const EVP_PKEY *pkey, const char *name) {
  BIGNUM *bn = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, name, &bn) != 1) return Bignum();
  return Bignum(bn);
}

// The public part the seam takes: an odd modulus of 128 to 8192 bits, an
// odd exponent of at least 3 below it.
bool rsa_acceptable(const EVP_PKEY *pkey, size_t &bits) {
  const Bignum n = bn_param(pkey, OSSL_PKEY_PARAM_RSA_N);
  const Bignum e = bn_param(pkey, OSSL_PKEY_PARAM_RSA_E);
  if (!n || !e) return false;
  const int nbits = BN_num_bits(n.get());
  if (!BN_is_odd(n.get()) || !BN_is_odd(e.get()) || nbits < 128 || nbits > 8192 ||
      BN_num_bits(e.get()) < 2 || BN_cmp(e.get(), n.get()) >= 0)
    return false;
  bits = static_cast<size_t>(nbits);
  return true;
}

// A key read as its file holds it signs only when its CRT numbers agree (n =
// p q, e dp = 1 mod p-1, e dq = 1 mod q-1, q qi = 1 mod p): OpenSSL would
// fall back to d and sign anyway. A key without them signs.
bool rsa_crt_consistent(const EVP_PKEY *pkey) {
  const Bignum n = bn_param(pkey, OSSL_PKEY_PARAM_RSA_N);
  const Bignum e = bn_param(pkey, OSSL_PKEY_PARAM_RSA_E);
  BIGNUM *raw[5] = {};
  const char *names[5] = {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2,
                          OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
                          OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  for (size_t i = 0; i < 5; i++) (void)EVP_PKEY_get_bn_param(pkey, names[i], &raw[i]);
  const SecretBignum p(raw[0]), q(raw[1]), dp(raw[2]), dq(raw[3]), qi(raw[4]);
  if (!p && !q && !dp && !dq && !qi) return true;
  const BnCtx ctx(BN_CTX_new());
  const SecretBignum t(BN_new()), m(BN_new());
  if (!n || !e || !p || !q || !dp || !dq || !qi || !ctx || !t || !m) return false;
  // t = x y mod m, compared with 1 (or, for n, the product with n).
  const auto is_one = [&](const BIGNUM *x, const BIGNUM *y, const BIGNUM *mod) {
    return BN_copy(m.get(), mod) && BN_mod_mul(t.get(), x, y, m.get(), ctx.get()) &&
           BN_is_one(t.get());
  };
  const auto minus_one = [&](const BIGNUM *x, const SecretBignum &out) {
    return BN_copy(out.get(), x) && BN_sub_word(out.get(), 1);
  };
  const SecretBignum p1(BN_new()), q1(BN_new());
  return p1 && q1 && BN_mul(t.get(), p.get(), q.get(), ctx.get()) &&
         BN_cmp(t.get(), n.get()) == 0 && minus_one(p.get(), p1) && minus_one(q.get(), q1) &&
         is_one(e.get(), dp.get(), p1.get()) && is_one(e.get(), dq.get(), q1.get()) &&
         is_one(q.get(), qi.get(), p.get());
}

// Keeps `pkey` in `out`: an RSA key whose public part the seam takes, or an
// EC key on `curve`.
Import adopt(Pkey pkey, bool priv, std::optional<Curve> curve, Key &out) {
  out.reset();
  if (!pkey) return Import::invalid;
  size_t bits = 0;
  const bool rsa = EVP_PKEY_get_base_id(pkey.get()) == EVP_PKEY_RSA;
  if (rsa && !rsa_acceptable(pkey.get(), bits)) return Import::invalid;
  const bool can_sign = !rsa || !priv || rsa_crt_consistent(pkey.get());
  if (!rsa) bits = static_cast<size_t>(EVP_PKEY_get_bits(pkey.get()));
  settle_errors();
  KeyImpl *impl = made(new (std::nothrow) KeyImpl);
  if (!impl) return Import::no_memory;
  impl->pkey = std::move(pkey);
  impl->type = rsa ? KeyType::rsa : KeyType::ec;
  impl->bits = bits;
  impl->curve = curve;
  impl->can_sign = can_sign;
  out.adopt(impl);
  return Import::ok;
}

// ---- signatures

// A context for one operation with the key, its padding and its digest `h`;
// null when any step fails or the padding does not fit the key.
PkeyCtx op_context(const Key &key, Hash h, Padding padding, bool sign) {
  EVP_PKEY *pkey = pkey_of(key);
  const EVP_MD *md = md_of(h);
  const bool rsa = key.type() == KeyType::rsa;
  if (!pkey || !md || (rsa ? padding != Padding::pkcs1_v15 : padding != Padding::none))
    return PkeyCtx();
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
  if (!ctx || (sign ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get())) != 1 ||
      (rsa && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1)
    return PkeyCtx();
  return ctx;
}

}  // namespace

void Key::reset() {
  delete impl_;
  impl_ = nullptr;
}

KeyType Key::type() const { return impl_ ? impl_->type : KeyType::none; }

size_t Key::bits() const { return impl_ ? impl_->bits : 0; }

std::optional<Curve> Key::curve() const { return impl_ ? impl_->curve : std::nullopt; }

// ---------------------------------------------------------------- keys from numbers

namespace {

// The first primes, the bases Mbed TLS tries when it factors n from e and d.
constexpr unsigned SMALL_PRIMES[] = {
    2,   3,   5,   7,   11,  13,  17,  19,  23,  29,  31,  37,  41,  43,  47,  53,  59,
    61,  67,  71,  73,  79,  83,  89,  97,  101, 103, 107, 109, 113, 127, 131, 137, 139,
    149, 151, 157, 163, 167, 173, 179, 181, 191, 193, 197, 199, 211, 223, 227, 229};

// p and q from n, e and d, found as Mbed TLS finds them (so that the same
// prime comes first): for each small base k coprime to n, the square roots
// of 1 along k^t, k^2t, ... with d e - 1 = t 2^s, t odd.
bool factor(const BIGNUM *n, const BIGNUM *e, const BIGNUM *d, BN_CTX *ctx, SecretBignum &p,
            SecretBignum &q) {
  if (BN_cmp(d, BN_value_one()) <= 0 || BN_cmp(d, n) >= 0 || BN_cmp(e, BN_value_one()) <= 0 ||
      BN_cmp(e, n) >= 0)
    return false;
  const SecretBignum t(BN_new()), k(BN_new()), g(BN_new());
  p.reset(BN_new());
  q.reset(BN_new());
  if (!t || !k || !g || !p || !q || !BN_mul(t.get(), d, e, ctx) || !BN_sub_word(t.get(), 1) ||
      BN_is_zero(t.get()))
    return false;
  int order = 0;
  while (!BN_is_bit_set(t.get(), order)) order++;
  if (!BN_rshift(t.get(), t.get(), order)) return false;
  // n = 1 mod 8: 2 is a square modulo both primes and gives no root.
  const size_t first = BN_mod_word(n, 8) == 1 ? 1 : 0;
  for (size_t a = first; a < std::size(SMALL_PRIMES); a++) {
    if (!BN_set_word(k.get(), SMALL_PRIMES[a]) || !BN_gcd(g.get(), k.get(), n, ctx)) return false;
    if (!BN_is_one(g.get())) continue;
    if (!BN_mod_exp(k.get(), k.get(), t.get(), n, ctx)) return false;
    for (int i = 1; i <= order; i++) {
      if (BN_is_one(k.get())) break;
      if (!BN_add_word(k.get(), 1) || !BN_gcd(g.get(), k.get(), n, ctx)) return false;
      if (!BN_is_one(g.get()) && BN_cmp(g.get(), n) < 0) {
        return BN_copy(p.get(), g.get()) && BN_div(q.get(), nullptr, n, p.get(), ctx);
      }
      if (!BN_sub_word(k.get(), 1) || !BN_mod_mul(k.get(), k.get(), k.get(), n, ctx)) return false;
    }
    // Consistent n, e, d give k^(d e - 1) = 1; anything else is no key.
    if (!BN_is_one(k.get())) return false;
  }
  return false;
}

// d e = 1 modulo p-1 and q-1: the check Mbed TLS makes of a private key's
// numbers, with 1 < d < n and n = p q (p, q > 1).
bool rsa_numbers_agree(const BIGNUM *n, const BIGNUM *e, const BIGNUM *d, const BIGNUM *p,
                       const BIGNUM *q, BN_CTX *ctx) {
  const SecretBignum t(BN_new()), k(BN_new()), m(BN_new());
  if (!t || !k || !m || BN_cmp(p, BN_value_one()) <= 0 || BN_cmp(q, BN_value_one()) <= 0 ||
      !BN_mul(t.get(), p, q, ctx) || BN_cmp(t.get(), n) != 0 || BN_cmp(d, BN_value_one()) <= 0 ||
      BN_cmp(d, n) >= 0 || !BN_mul(k.get(), d, e, ctx) || !BN_sub_word(k.get(), 1))
    return false;
  for (const BIGNUM *prime : {p, q}) {
    if (!BN_copy(m.get(), prime) || !BN_sub_word(m.get(), 1) ||
        !BN_mod(t.get(), k.get(), m.get(), ctx) || !BN_is_zero(t.get()))
      return false;
  }
  return true;
}

// d = e^-1 modulo lcm(p-1, q-1), as Mbed TLS derives a missing exponent.
SecretBignum private_exponent(const BIGNUM *e, const BIGNUM *p, const BIGNUM *q, BN_CTX *ctx) {
  const SecretBignum p1(BN_dup(p)), q1(BN_dup(q)), g(BN_new()), l(BN_new());
  SecretBignum d(BN_new());
  if (!p1 || !q1 || !g || !l || !d || !BN_sub_word(p1.get(), 1) || !BN_sub_word(q1.get(), 1) ||
      !BN_gcd(g.get(), p1.get(), q1.get(), ctx) || !BN_mul(l.get(), p1.get(), q1.get(), ctx) ||
      !BN_div(l.get(), nullptr, l.get(), g.get(), ctx) || !BN_mod_inverse(d.get(), e, l.get(), ctx))
    return SecretBignum();
  return d;
}

enum class Crt : uint8_t { agree, differ, none };

// dp, dq and qi from d, p and q, and whether the `given` ones are these;
// none when they cannot be derived.
Crt crt_numbers(const BIGNUM *d, const BIGNUM *p, const BIGNUM *q, BN_CTX *ctx,
                const RsaNumbers &num, std::array<SecretBignum, 3> &crt) {
  const SecretBignum m(BN_new());
  for (SecretBignum &c : crt) c.reset(BN_new());
  if (!m || !crt[0] || !crt[1] || !crt[2]) return Crt::none;
  if (!BN_copy(m.get(), p) || !BN_sub_word(m.get(), 1) || !BN_mod(crt[0].get(), d, m.get(), ctx) ||
      !BN_copy(m.get(), q) || !BN_sub_word(m.get(), 1) || !BN_mod(crt[1].get(), d, m.get(), ctx) ||
      !BN_mod_inverse(crt[2].get(), q, p, ctx))
    return Crt::none;
  const std::span<const uint8_t> given[3] = {num.dp, num.dq, num.qi};
  for (size_t i = 0; i < 3; i++) {
    const SecretBignum g = number(given[i]);
    if (!given[i].empty() && (!g || BN_cmp(g.get(), crt[i].get()) != 0)) return Crt::differ;
  }
  return Crt::agree;
}

Import rsa_from_numbers(const RsaNumbers &num, Check check, Key &out) {
  out.reset();
  SecretBignum n = number(num.n), e = number(num.e), d = number(num.d), p = number(num.p),
               q = number(num.q);
  const BnCtx ctx(BN_CTX_new());
  if (!n || !e || !ctx) return Import::invalid;
  const ParamBld bld(made(OSSL_PARAM_BLD_new()));
  if (!bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
    return Import::invalid;
  const bool priv = d || (p && q);
  std::array<SecretBignum, 3> crt;
  Crt agreed = Crt::agree;
  if (priv) {
    if (!p && !q && !factor(n.get(), e.get(), d.get(), ctx.get(), p, q)) return Import::invalid;
    // Odd primes, as the Montgomery arithmetic of either library needs.
    if (!p || !q || !BN_is_odd(p.get()) || !BN_is_odd(q.get())) return Import::invalid;
    if (!d) d = private_exponent(e.get(), p.get(), q.get(), ctx.get());
    if (d) agreed = crt_numbers(d.get(), p.get(), q.get(), ctx.get(), num, crt);
    const bool pair = check == Check::pair;
    if (!d || agreed == Crt::none || (pair && agreed == Crt::differ) ||
        (pair && !rsa_numbers_agree(n.get(), e.get(), d.get(), p.get(), q.get(), ctx.get())) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, crt[0].get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, crt[1].get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, crt[2].get()))
      return Import::invalid;
  }
  Pkey pkey = from_params("RSA", priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, bld.get());
  const Import r = adopt(std::move(pkey), priv, std::nullopt, out);
  if (r == Import::ok && agreed == Crt::differ) out.impl()->can_sign = false;
  return r;
}

}  // namespace

Import load_rsa(const RsaNumbers &num, Check check, Key &out) {
  t_no_memory = false;
  return import_answer(rsa_from_numbers(num, check, out));
}

// ---- EC

namespace {

const char *curve_name(Curve c) {
  constexpr const char *NAMES[] = {"prime256v1",      "secp384r1",      "secp521r1",
                                   "prime192v1",      "secp224r1",      "secp192k1",
                                   "secp224k1",       "secp256k1",      "brainpoolP256r1",
                                   "brainpoolP384r1", "brainpoolP512r1"};
  return NAMES[static_cast<size_t>(c)];
}

// A SEC 1 point of the field size `n`, uncompressed or compressed: OpenSSL
// also reads the hybrid form, which the seam does not take.
bool point_form(std::span<const uint8_t> p, size_t n) {
  if (p.empty()) return false;
  return p[0] == 0x04 ? p.size() == 1 + 2 * n : (p[0] == 0x02 || p[0] == 0x03) && p.size() == 1 + n;
}

// Sizes, then the scalar (in [1, n)), then the point (on the curve, not
// infinity; d G when none is given), then the scalar against the point.
Import ec_from_numbers(const EcNumbers &num, Check check, Key &out) {
  out.reset();
  const char *name = curve_name(num.curve);
  const Group group(made(EC_GROUP_new_by_curve_name(OBJ_sn2nid(name))));
  const BnCtx ctx(made(BN_CTX_new()));
  if (!group || !ctx) return Import::invalid;
  const size_t n = (static_cast<size_t>(EC_GROUP_get_degree(group.get())) + 7) / 8;
  SecretBignum scalar;
  if (!num.d.empty()) {
    scalar = number(num.d);
    const BIGNUM *order = EC_GROUP_get0_order(group.get());
    if (!scalar || !order || BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), order) >= 0)
      return Import::invalid;
  }
  const EcPoint q(made(EC_POINT_new(group.get())));
  if (!q) return Import::invalid;
  if (num.point.empty()) {
    if (!scalar ||
        EC_POINT_mul(group.get(), q.get(), scalar.get(), nullptr, nullptr, ctx.get()) != 1)
      return Import::invalid;
  } else if (!point_form(num.point, n) ||
             EC_POINT_oct2point(group.get(), q.get(), num.point.data(), num.point.size(),
                                ctx.get()) != 1 ||
             EC_POINT_is_at_infinity(group.get(), q.get()) == 1) {
    settle_errors();
    return Import::off_curve;
  }
  if (scalar && !num.point.empty() && check == Check::pair) {
    const EcPoint derived(made(EC_POINT_new(group.get())));
    if (!derived ||
        EC_POINT_mul(group.get(), derived.get(), scalar.get(), nullptr, nullptr, ctx.get()) != 1)
      return Import::invalid;
    if (EC_POINT_cmp(group.get(), derived.get(), q.get(), ctx.get()) != 0) return Import::not_pair;
  }
  std::array<uint8_t, 1 + 2 * 66> pub{};
  const size_t pub_len = EC_POINT_point2oct(group.get(), q.get(), POINT_CONVERSION_UNCOMPRESSED,
                                            pub.data(), pub.size(), ctx.get());
  const ParamBld bld(made(OSSL_PARAM_BLD_new()));
  if (pub_len == 0 || !bld ||
      !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, name, 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub_len) ||
      (scalar && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get())))
    return Import::invalid;
  const bool priv = static_cast<bool>(scalar);
  Pkey pkey = from_params("EC", priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, bld.get());
  const Import r = adopt(std::move(pkey), priv, num.curve, out);
  // OpenSSL reports the order's size; the seam tells the field's.
  if (r == Import::ok) {
    out.impl()->bits = static_cast<size_t>(EC_GROUP_get_degree(group.get()));
    out.impl()->can_sign = out.impl()->can_verify = !num.ecdh;
  }
  return r;
}

}  // namespace

Import load_ec(const EcNumbers &num, Check check, Key &out) {
  t_no_memory = false;
  return import_answer(ec_from_numbers(num, check, out));
}

bool is_pair(const Key &pub, const Key &priv) {
  EVP_PKEY *a = pkey_of(pub);
  EVP_PKEY *b = pkey_of(priv);
  if (!a || !b || EVP_PKEY_eq(a, b) != 1) return false;
  const PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, b, nullptr));
  const bool ok = ctx && EVP_PKEY_pairwise_check(ctx.get()) == 1;
  ERR_clear_error();
  return ok;
}

namespace {

// The key's verification context for `h`, kept with the key; null when
// memory ran out (the next call tries again) or the padding does not fit.
EVP_PKEY_CTX *verifier(const Key &key, Hash h, Padding padding) {
  KeyImpl *impl = key.impl();
  if (!impl->verifier || impl->verifier_hash != h) {
    impl->verifier = op_context(key, h, padding, false);
    impl->verifier_hash = impl->verifier ? h : Hash::none;
  }
  return impl->verifier.get();
}

bool fits(const Key &key, Padding padding) {
  return key.type() == KeyType::rsa ? padding == Padding::pkcs1_v15 : padding == Padding::none;
}

}  // namespace

Verdict verify_digest(const Key &key, Hash h, Padding padding, const Digest &digest,
                      std::span<const uint8_t> sig) {
  if (digest.len != hash_size(h) || digest.len == 0 || !key || !key.impl()->can_verify ||
      !fits(key, padding))
    return Verdict::invalid;
  t_no_memory = false;
  // A loaded key and a known digest make a context unless memory runs out.
  EVP_PKEY_CTX *ctx = verifier(key, h, padding);
  if (!ctx) t_no_memory = true;
  const bool ok =
      ctx && EVP_PKEY_verify(ctx, sig.data(), sig.size(), digest.bytes.data(), digest.len) == 1;
  settle_errors(true);
  if (ok) return Verdict::valid;
  return t_no_memory ? Verdict::no_memory : Verdict::invalid;
}

std::optional<size_t> sign_digest(const Key &key, Hash h, Padding padding, const Digest &digest,
                                  std::span<uint8_t> out) {
  if (digest.len != hash_size(h) || digest.len == 0 || !key || !key.impl()->can_sign)
    return std::nullopt;
  const PkeyCtx ctx = op_context(key, h, padding, true);
  size_t len = 0;
  const bool ok =
      ctx && EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.bytes.data(), digest.len) == 1 &&
      len <= out.size() &&
      EVP_PKEY_sign(ctx.get(), out.data(), &len, digest.bytes.data(), digest.len) == 1 &&
      len <= out.size();
  ERR_clear_error();
  if (!ok) return std::nullopt;
  return len;
}

}  // namespace jwtlens::crypto
