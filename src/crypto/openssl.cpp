// The crypto seam on OpenSSL 3's EVP interfaces: keys and signatures
// (digests and HMAC are in openssl_digest.cpp, RSA number checks in
// openssl_rsa.cpp). Keys are made from their
// numbers (EVP_PKEY_fromdata, so private numbers never pass through
// OpenSSL's unwiped DER buffers) and checked as the seam promises. Signing
// draws on OpenSSL's own generator.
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
#include "crypto/openssl_digest.h"
#include "crypto/openssl_rsa.h"
#include "crypto/owned.h"
#include "crypto/thread_slot.h"
#include "crypto/wipe.h"

namespace jwtlens::crypto {

using Pkey = Owned<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtx = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;

// A made key that passed the checks, with what it reports.
struct KeyImpl {
  Pkey pkey;
  KeyType type = KeyType::none;
  size_t bits = 0;
  std::optional<Curve> curve;
  bool can_sign = true;    // false for an RSA key whose CRT numbers disagree
  bool can_verify = true;  // both false for a key-agreement key
  // Made at the first verification and kept: making one takes locks and
  // references every thread shares. Public state only.
  PkeyCtx verifier;
  Hash verifier_hash = Hash::none;
  Padding verifier_padding = Padding::none;
};

namespace {

using FromData = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using Group = Owned<EC_GROUP, EC_GROUP_free>;
using EcPoint = Owned<EC_POINT, EC_POINT_free>;
using BnCtx = Owned<BN_CTX, BN_CTX_free>;

// What a thread keeps between calls, made at its first use: a key-making
// context per type ("RSA", "EC") costs more to make than the key.
struct ThreadContexts {
  FromData rsa_maker, ec_maker;
};

constinit thread_local ThreadSlot<ThreadContexts> t_contexts;

EVP_PKEY *pkey_of(const Key &key) { return key ? key.impl()->pkey.get() : nullptr; }

// ---- memory

// Whether memory ran out in this thread since its current load or check
// began (the error queue named it, or an allocation came back null): a
// failure after that proves nothing about the key or the signature.
thread_local bool t_no_memory = false;

// Empties the error queue, noting a failed allocation among its entries
// (OpenSSL 3.0 reports some of its own as internal errors). With
// `arithmetic`, for a signature check, also a failure of the big-number or
// curve library, which fails only for want of memory there and does not
// always say so; a sum at infinity is the one failure a signature can cause.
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

// `p`, noted when null: for constructors that fail silently for want of memory.
template <class T>
T *made(T *p) {
  if (!p) t_no_memory = true;
  return p;
}

// A loader's answer for `rc`: NO_MEMORY for a failure after memory ran out.
Outcome import_answer(Outcome r) {
  settle_errors();
  return !r.ok() && t_no_memory ? NO_MEMORY : r;
}

using ParamBld = Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
// A parameter list may hold secret numbers outside its wiped block too.
void wipe_free_params(OSSL_PARAM *params) {
  for (OSSL_PARAM *p = params; p && p->key; p++)
    if (p->data) OPENSSL_cleanse(p->data, p->data_size);
  OSSL_PARAM_free(params);
}
using Params = Owned<OSSL_PARAM, wipe_free_params>;

// A big-endian unsigned number, or null for an empty span (not given) and,
// noted, for want of memory. Its memory is wiped when freed, and so is the
// copy a parameter list makes; arithmetic on it takes OpenSSL's
// constant-time paths, as a private number's must.
SecretBignum number(std::span<const uint8_t> b) {
  if (b.empty()) return SecretBignum();
  SecretBignum bn(made(BN_secure_new()));
  if (!bn) return bn;
  BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
  if (!made(BN_bin2bn(b.data(), static_cast<int>(b.size()), bn.get()))) bn.reset();
  return bn;
}

// This thread's key-making context for `type`, "RSA" or "EC".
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

// The public part the seam takes: an odd modulus of 128 to 8192 bits, an
// odd exponent of at least 3 below it.
bool rsa_acceptable(const BIGNUM *n, const BIGNUM *e) {
  const int bits = BN_num_bits(n);
  return BN_is_odd(n) && BN_is_odd(e) && bits >= 128 && bits <= 8192 && BN_num_bits(e) >= 2 &&
         BN_cmp(e, n) < 0;
}

// Keeps a made key in `out`.
Outcome adopt(Pkey pkey, KeyType type, size_t bits, std::optional<Curve> curve, Key &out) {
  out.reset();
  if (!pkey) return refused();
  KeyImpl *impl = made(new (std::nothrow) KeyImpl);
  if (!impl) return NO_MEMORY;
  impl->pkey = std::move(pkey);
  impl->type = type;
  impl->bits = bits;
  impl->curve = curve;
  out.adopt(impl);
  return DONE;
}

// ---- signatures

// PKCS#1 v1.5 or PSS for RSA keys, none for EC keys.
bool fits(const Key &key, Padding padding) {
  return key.type() == KeyType::rsa ? padding != Padding::none : padding == Padding::none;
}

// A context for one operation with the key, its padding and its digest `h`,
// or null. PSS takes MGF1 over `h` and a salt of the digest's length, which
// verification then requires exactly.
PkeyCtx op_context(const Key &key, Hash h, Padding padding, bool sign) {
  EVP_PKEY *pkey = pkey_of(key);
  const EVP_MD *md = md_of(h);
  const bool rsa = key.type() == KeyType::rsa;
  const bool pss = padding == Padding::pss;
  if (!pkey || !md) return PkeyCtx();
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
  if (!ctx || (sign ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get())) != 1 ||
      (rsa && EVP_PKEY_CTX_set_rsa_padding(ctx.get(),
                                           pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING) != 1) ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1 ||
      (pss && (EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md) != 1 ||
               EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), RSA_PSS_SALTLEN_DIGEST) != 1)))
    return PkeyCtx();
  return ctx;
}

// The key's verification context for `h` and `padding`, kept with the key;
// null when memory ran out (the next call tries again).
EVP_PKEY_CTX *verifier(const Key &key, Hash h, Padding padding) {
  KeyImpl *impl = key.impl();
  if (!impl->verifier || impl->verifier_hash != h || impl->verifier_padding != padding) {
    impl->verifier = op_context(key, h, padding, false);
    impl->verifier_hash = impl->verifier ? h : Hash::none;
    impl->verifier_padding = padding;
  }
  return impl->verifier.get();
}

}  // namespace

void Key::reset() {
  delete impl_;
  impl_ = nullptr;
}

KeyType Key::type() const { return impl_ ? impl_->type : KeyType::none; }

size_t Key::bits() const { return impl_ ? impl_->bits : 0; }

std::optional<Curve> Key::curve() const { return impl_ ? impl_->curve : std::nullopt; }

// ---------------------------------------------------------------- RSA

namespace {

bool push_all(OSSL_PARAM_BLD *bld,
              std::initializer_list<std::pair<const char *, const BIGNUM *>> v) {
  for (const auto &[name, bn] : v)
    if (!OSSL_PARAM_BLD_push_BN(bld, name, bn)) return false;
  return true;
}

// The private part, pushed to `bld` (which points into `crt`). A key file's
// CRT numbers are taken as it holds them, and it signs only when they agree;
// a JWK's are derived and any given must be these, with d checked too.
// Without its primes, d alone.
Outcome rsa_private(const BIGNUM *n, const BIGNUM *e, const BIGNUM *d, const BIGNUM *p,
                    const BIGNUM *q, const RsaNumbers &num, Check check, BN_CTX *ctx,
                    OSSL_PARAM_BLD *bld, std::array<SecretBignum, 3> &crt, bool &can_sign) {
  if (!p || !q) {
    const bool ok = !p && !q && exponent_agrees(n, e, d, ctx);
    return ok && push_all(bld, {{OSSL_PKEY_PARAM_RSA_D, d}}) ? DONE : refused();
  }
  // Odd primes, as the Montgomery arithmetic of either library needs.
  if (!BN_is_odd(p) || !BN_is_odd(q)) return refused();
  const std::span<const uint8_t> given[3] = {num.dp, num.dq, num.qi};
  if (check == Check::as_read && !num.dp.empty()) {
    for (size_t i = 0; i < 3; i++)
      if (!(crt[i] = number(given[i]))) return refused();
    can_sign = crt_consistent(n, e, p, q, crt, ctx);
  } else {
    if (!derive_crt(d, p, q, ctx, crt)) return refused();
    for (size_t i = 0; i < 3; i++) {
      const SecretBignum g = number(given[i]);
      if (!given[i].empty() && (!g || BN_cmp(g.get(), crt[i].get()) != 0)) return refused();
    }
    if (!rsa_numbers_agree(n, e, d, p, q, ctx)) return refused();
  }
  return push_all(bld, {{OSSL_PKEY_PARAM_RSA_D, d},
                        {OSSL_PKEY_PARAM_RSA_FACTOR1, p},
                        {OSSL_PKEY_PARAM_RSA_FACTOR2, q},
                        {OSSL_PKEY_PARAM_RSA_EXPONENT1, crt[0].get()},
                        {OSSL_PKEY_PARAM_RSA_EXPONENT2, crt[1].get()},
                        {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, crt[2].get()}})
             ? DONE
             : refused();
}

Outcome rsa_from_numbers(const RsaNumbers &num, Check check, Key &out) {
  out.reset();
  const SecretBignum n = number(num.n), e = number(num.e), d = number(num.d), p = number(num.p),
                     q = number(num.q);
  const BnCtx ctx(made(BN_CTX_new()));
  const ParamBld bld(made(OSSL_PARAM_BLD_new()));
  // A number given but not made would turn a private key into a public one.
  const bool all_made = (num.d.empty() || d) && (num.p.empty() || p) && (num.q.empty() || q);
  if (!n || !e || !all_made || !ctx || !bld || !rsa_acceptable(n.get(), e.get()) ||
      !push_all(bld.get(), {{OSSL_PKEY_PARAM_RSA_N, n.get()}, {OSSL_PKEY_PARAM_RSA_E, e.get()}}))
    return refused();
  bool can_sign = true;
  std::array<SecretBignum, 3> crt;  // the builder points at them until the key is made
  if (d) {
    const Outcome r = rsa_private(n.get(), e.get(), d.get(), p.get(), q.get(), num, check,
                                  ctx.get(), bld.get(), crt, can_sign);
    if (!r.ok()) return r;
  }
  Pkey pkey = from_params("RSA", d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, bld.get());
  const Outcome r = adopt(std::move(pkey), KeyType::rsa, BN_num_bits(n.get()), std::nullopt, out);
  if (r.ok()) out.impl()->can_sign = can_sign;
  return r;
}

// ---- EC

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
Outcome ec_from_numbers(const EcNumbers &num, Check check, Key &out) {
  out.reset();
  const char *name = curve_name(num.curve);
  const Group group(made(EC_GROUP_new_by_curve_name(OBJ_sn2nid(name))));
  const BnCtx ctx(made(BN_CTX_new()));
  if (!group || !ctx) return refused();
  const size_t n = (static_cast<size_t>(EC_GROUP_get_degree(group.get())) + 7) / 8;
  SecretBignum scalar;
  if (!num.d.empty()) {
    scalar = number(num.d);
    const BIGNUM *order = EC_GROUP_get0_order(group.get());
    if (!scalar || !order || BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), order) >= 0)
      return refused();
  }
  // d G: the point when none is given, else what a pair's must be.
  const bool want_dg = scalar && (num.point.empty() || check == Check::pair);
  const EcPoint q(made(EC_POINT_new(group.get()))), dg(made(EC_POINT_new(group.get())));
  if (!q || !dg ||
      (want_dg &&
       EC_POINT_mul(group.get(), dg.get(), scalar.get(), nullptr, nullptr, ctx.get()) != 1))
    return refused();
  if (num.point.empty()) {
    if (!scalar || EC_POINT_copy(q.get(), dg.get()) != 1) return refused();
  } else if (!point_form(num.point, n) ||
             EC_POINT_oct2point(group.get(), q.get(), num.point.data(), num.point.size(),
                                ctx.get()) != 1 ||
             EC_POINT_is_at_infinity(group.get(), q.get()) == 1) {
    settle_errors();
    return refused(OFF_CURVE);
  }
  if (scalar && check == Check::pair &&
      EC_POINT_cmp(group.get(), dg.get(), q.get(), ctx.get()) != 0)
    return refused(NOT_PAIR);
  std::array<uint8_t, 1 + 2 * 66> pub{};
  const size_t pub_len = EC_POINT_point2oct(group.get(), q.get(), POINT_CONVERSION_UNCOMPRESSED,
                                            pub.data(), pub.size(), ctx.get());
  const ParamBld bld(made(OSSL_PARAM_BLD_new()));
  if (pub_len == 0 || !bld ||
      !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, name, 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub_len) ||
      (scalar && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get())))
    return refused();
  const bool priv = static_cast<bool>(scalar);
  Pkey pkey = from_params("EC", priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, bld.get());
  // The size is the field's, as the seam tells it, not the order's.
  const Outcome r =
      adopt(std::move(pkey), KeyType::ec, EC_GROUP_get_degree(group.get()), num.curve, out);
  if (r.ok()) out.impl()->can_sign = out.impl()->can_verify = !num.ecdh;
  return r;
}

}  // namespace

Outcome load_rsa(const RsaNumbers &num, Check check, Key &out) {
  t_no_memory = false;
  return import_answer(rsa_from_numbers(num, check, out));
}

Outcome load_ec(const EcNumbers &num, Check check, Key &out) {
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

Outcome verify_digest(const Key &key, Hash h, Padding padding, const Digest &digest,
                      std::span<const uint8_t> sig) {
  if (digest.len != hash_size(h) || digest.len == 0 || !key || !key.impl()->can_verify ||
      !fits(key, padding))
    return refused();
  t_no_memory = false;
  // A loaded key and a known digest make a context unless memory runs out.
  EVP_PKEY_CTX *ctx = verifier(key, h, padding);
  if (!ctx) t_no_memory = true;
  const bool ok =
      ctx && EVP_PKEY_verify(ctx, sig.data(), sig.size(), digest.bytes.data(), digest.len) == 1;
  settle_errors(true);
  if (ok) return DONE;
  return t_no_memory ? NO_MEMORY : refused();
}

std::optional<size_t> sign_digest(const Key &key, Hash h, Padding padding, const Digest &digest,
                                  std::span<uint8_t> out) {
  if (digest.len != hash_size(h) || digest.len == 0 || !key || !key.impl()->can_sign ||
      !fits(key, padding))
    return std::nullopt;
  const PkeyCtx ctx = op_context(key, h, padding, true);
  size_t len = 0;
  const bool ok =
      ctx && EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.bytes.data(), digest.len) == 1 &&
      len <= out.size() &&
      EVP_PKEY_sign(ctx.get(), out.data(), &len, digest.bytes.data(), digest.len) == 1 &&
      len <= out.size();  // OpenSSL 3.0 can answer 1 with no length after a failed allocation
  ERR_clear_error();
  if (!ok) return std::nullopt;
  return len;
}

}  // namespace jwtlens::crypto
