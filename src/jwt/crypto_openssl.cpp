// The crypto seam on OpenSSL 3's EVP interfaces: every OpenSSL call of the
// token layer. Which key texts load, and what a loaded key reports, is what
// the Mbed TLS build answers: PEM is read by a reader of Mbed TLS's rules,
// each PEM label and DER form goes to the one structure Mbed TLS parses it
// as, in the same order; private keys and EC public keys are read here, in
// the shapes Mbed TLS reads, and built from their numbers (which also keeps
// private DER out of OpenSSL's unwiped buffers); RSA public keys are left to
// OpenSSL's decoder; and the checks Mbed TLS makes while loading (RSA sizes
// and exponents, curves it knows, EC scalars in range) are made on the
// result. Signing draws on OpenSSL's own generator.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "jwt/crypto.h"
#include "jwt/crypto_hmac.h"
#include "jwt/resources.h"
#include "jwt/thread_slot.h"
#include "jwt/wipe.h"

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
using Asn1Object = Owned<ASN1_OBJECT, ASN1_OBJECT_free>;

// OPENSSL_free is a macro: memory OpenSSL hands out, released through it.
void openssl_free(unsigned char *p) { OPENSSL_free(p); }
using OpensslBytes = Owned<unsigned char, openssl_free>;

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

// A decoded key that passed the checks, with what it reports.
struct KeyImpl {
  Pkey pkey;
  KeyType type = KeyType::none;
  size_t bits = 0;
  bool can_sign = true;    // false for an RSA key whose CRT numbers disagree
  bool can_verify = true;  // both false for an ECDH key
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
int load_answer(int rc) {
  settle_errors();
  return rc != 0 && t_no_memory ? NO_MEMORY : rc;
}

Import import_answer(Import r) {
  settle_errors();
  return r != Import::ok && t_no_memory ? Import::no_memory : r;
}

// ---- PEM, read by the rules of Mbed TLS's reader

enum class PemRead : uint8_t { ok, absent, bad };

// All ones when lo <= c <= hi, else 0, without a branch on c.
constexpr int in_range(int c, int lo, int hi) { return ((lo - 1 - c) & (c - hi - 1)) >> 8; }

// The value of a base64 digit, or -1; a key's characters are secret, so the
// digit is found without branching on it.
constexpr int b64_value(unsigned char ch) {
  const int c = ch;
  return ((in_range(c, 'A', 'Z') & (c - 'A' + 1)) | (in_range(c, 'a', 'z') & (c - 'a' + 27)) |
          (in_range(c, '0', '9') & (c - '0' + 53)) | (in_range(c, '+', '+') & 63) |
          (in_range(c, '/', '/') & 64)) -
         1;
}
static_assert(b64_value('A') == 0 && b64_value('z') == 51 && b64_value('9') == 61 &&
              b64_value('+') == 62 && b64_value('/') == 63 && b64_value('=') == -1 &&
              b64_value('-') == -1 && b64_value(0xc3) == -1);

// Base64 between the markers: line ends (LF or CRLF) anywhere, blanks only
// before a line end or at the end, at most two "=" and only last, whole
// groups of four. The decoded length, or nothing.
std::optional<size_t> pem_base64(std::string_view src, WipedHeap &out) {
  size_t digits = 0, equals = 0, i = 0;
  for (; i < src.size(); i++) {
    bool spaces = false;
    while (i < src.size() && src[i] == ' ') {
      i++;
      spaces = true;
    }
    if (i == src.size()) break;
    if (src.size() - i >= 2 && src[i] == '\r' && src[i + 1] == '\n') continue;
    if (src[i] == '\n') continue;
    const auto c = static_cast<unsigned char>(src[i]);
    if (spaces || c > 127) return std::nullopt;
    if (c == '=') {
      if (++equals > 2) return std::nullopt;
    } else if (equals != 0 || b64_value(c) < 0) {
      return std::nullopt;
    }
    digits++;
  }
  if (digits % 4 != 0) return std::nullopt;

  out = WipedHeap(digits / 4 * 3);
  if (!made(out.data())) return std::nullopt;
  uint32_t x = 0;
  size_t acc = 0, n = 0, eq = 0;
  uint8_t *p = out.data();
  for (const char ch : src.substr(0, i)) {
    if (ch == '\r' || ch == '\n' || ch == ' ') continue;
    x <<= 6;
    if (ch == '=')
      eq++;
    else
      x |= static_cast<uint32_t>(b64_value(static_cast<unsigned char>(ch)));
    if (++acc == 4) {
      acc = 0;
      p[n++] = static_cast<uint8_t>(x >> 16);
      if (eq <= 1) p[n++] = static_cast<uint8_t>(x >> 8);
      if (eq == 0) p[n++] = static_cast<uint8_t>(x);
    }
  }
  return n;
}

// The first block between `begin` and `end` of the NUL-terminated `text`:
// the begin marker anywhere, then an optional blank, CR and a required LF;
// the first end marker of the whole text must come after it. An encrypted
// block is refused (there is never a password).
PemRead read_pem(const char *text, const char *begin, const char *end, WipedHeap &body, size_t &len,
                 size_t *used = nullptr) {
  const char *s1 = std::strstr(text, begin);
  if (!s1) return PemRead::absent;
  const char *s2 = std::strstr(text, end);
  if (!s2 || s2 <= s1) return PemRead::absent;
  s1 += std::strlen(begin);
  if (*s1 == ' ') s1++;
  if (*s1 == '\r') s1++;
  if (*s1 != '\n') return PemRead::absent;
  s1++;
  // The block with its end marker and one optional blank, CR and LF.
  const char *after = s2 + std::strlen(end);
  for (const char c : {' ', '\r', '\n'})
    if (*after == c) after++;
  if (used) *used = static_cast<size_t>(after - text);
  constexpr std::string_view ENCRYPTED = "Proc-Type: 4,ENCRYPTED";
  if (s2 - s1 >= static_cast<ptrdiff_t>(ENCRYPTED.size()) &&
      std::memcmp(s1, ENCRYPTED.data(), ENCRYPTED.size()) == 0)
    return PemRead::bad;
  if (s1 >= s2) return PemRead::bad;
  // An empty body is refused, as Mbed TLS refuses it.
  const std::optional<size_t> n = pem_base64({s1, static_cast<size_t>(s2 - s1)}, body);
  if (!n || *n == 0) return PemRead::bad;
  len = *n;
  return PemRead::ok;
}

// ---- DER, read as Mbed TLS reads it

// An ASN.1 length as Mbed TLS reads it: short form, or 1 to 4 length bytes.
bool der_len(std::span<const uint8_t> &p, size_t &len) {
  if (p.empty()) return false;
  const uint8_t first = p[0];
  p = p.subspan(1);
  if (first < 0x80) {
    len = first;
  } else {
    const size_t n = first & 0x7f;
    if (n == 0 || n > 4 || p.size() < n) return false;
    len = 0;
    for (size_t i = 0; i < n; i++) len = len << 8 | p[i];
    p = p.subspan(n);
  }
  return len <= p.size();
}

// The contents of the element with `tag` at the front of `p`, which moves past it.
bool der_take(std::span<const uint8_t> &p, uint8_t tag, std::span<const uint8_t> &content) {
  size_t len = 0;
  if (p.empty() || p[0] != tag) return false;
  p = p.subspan(1);
  if (!der_len(p, len)) return false;
  content = p.first(len);
  p = p.subspan(len);
  return true;
}

// A refusal of our own checks; OpenSSL's refusals carry its reason code.
constexpr int REFUSED = -2;

int openssl_error() {
  const unsigned long e = ERR_peek_last_error();
  settle_errors();
  const int reason = ERR_GET_REASON(e);
  return reason > 2 ? -reason : REFUSED;
}

// The curves the Mbed TLS build knows, by OpenSSL's names.
bool known_curve(std::string_view name) {
  constexpr std::string_view CURVES[] = {
      "prime192v1",      "secp224r1",       "prime256v1",      "secp384r1",
      "secp521r1",       "secp192k1",       "secp224k1",       "secp256k1",
      "brainpoolP256r1", "brainpoolP384r1", "brainpoolP512r1", "P-192",
      "P-224",           "P-256",           "P-384",           "P-521"};
  for (const std::string_view c : CURVES)
    if (c == name) return true;
  return false;
}

// ---- private keys, read here: OpenSSL's decoders copy the DER into memory
// they free unwiped. What is read, and what refused, is Mbed TLS's:
//   PKCS#1  SEQUENCE { INTEGER 0, n, e, d, p, q, dp, dq, qi } and no more
//   SEC 1   SEQUENCE { INTEGER 1, OCTET STRING d, [0] curve OID?, [1] point? }
//   PKCS#8  SEQUENCE { INTEGER 0, SEQUENCE algorithm, OCTET STRING key }, no
//           more; an EC key inside names no other curve than the algorithm.
// INTEGERs are read as unsigned, whatever their leading bytes.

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

bool small_int(std::span<const uint8_t> &p, uint8_t value) {
  std::span<const uint8_t> v;
  return der_take(p, 0x02, v) && v.size() == 1 && v[0] == value;
}

Pkey rsa_from_pkcs1(std::span<const uint8_t> der) {
  static constexpr const char *NAMES[] = {
      OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,           OSSL_PKEY_PARAM_RSA_D,
      OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,     OSSL_PKEY_PARAM_RSA_EXPONENT1,
      OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  std::span<const uint8_t> body;
  if (!der_take(der, 0x30, body) || !der.empty() || !small_int(body, 0)) return Pkey();
  // The parameter list points at the numbers until the key is made.
  std::array<SecretBignum, std::size(NAMES)> num;
  const ParamBld bld(made(OSSL_PARAM_BLD_new()));
  if (!bld) return Pkey();
  for (size_t i = 0; i < num.size(); i++) {
    std::span<const uint8_t> v;
    if (!der_take(body, 0x02, v)) return Pkey();
    num[i] = number(v);
    // Mbed TLS refuses a key with any number 0.
    if (!num[i] || BN_is_zero(num[i].get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), NAMES[i], num[i].get()))
      return Pkey();
  }
  if (!body.empty()) return Pkey();
  return from_params("RSA", EVP_PKEY_KEYPAIR, bld.get());
}

// The curve an OID's whole DER names, when Mbed TLS knows it; else 0.
int curve_nid(std::span<const uint8_t> oid) {
  const unsigned char *p = oid.data();
  const Asn1Object obj(oid.empty() || oid[0] != 0x06
                           ? nullptr
                           : d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(oid.size())));
  const int nid = obj && p == oid.data() + oid.size() ? OBJ_obj2nid(obj.get()) : NID_undef;
  settle_errors();
  const char *name = nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
  return name && known_curve(name) ? nid : 0;
}

// A point as Mbed TLS reads one: compressed or uncompressed (not hybrid), on
// the curve, not infinity.
bool read_point(const EC_GROUP *group, std::span<const uint8_t> point, EC_POINT *q, BN_CTX *ctx) {
  const bool ok = !point.empty() && (point[0] == 0x02 || point[0] == 0x03 || point[0] == 0x04) &&
                  EC_POINT_oct2point(group, q, point.data(), point.size(), ctx) == 1 &&
                  EC_POINT_is_at_infinity(group, q) != 1;
  settle_errors();
  return ok;
}

// An EC key on curve `nid` with the point q and, unless null, the scalar d.
Pkey ec_key(const EC_GROUP *group, int nid, const EC_POINT *q, const BIGNUM *d, BN_CTX *ctx) {
  std::array<uint8_t, 1 + 2 * 66> pub{};
  const size_t pub_len =
      EC_POINT_point2oct(group, q, POINT_CONVERSION_UNCOMPRESSED, pub.data(), pub.size(), ctx);
  const ParamBld bld(made(OSSL_PARAM_BLD_new()));
  if (pub_len == 0 || !bld ||
      !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, OBJ_nid2sn(nid), 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub_len) ||
      (d && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d)))
    return Pkey();
  return from_params("EC", d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, bld.get());
}

// `outer` is the curve OID of a PKCS#8 algorithm, empty for a bare SEC 1 key.
// The public point, when given, must lie on the curve (it is not compared
// with d); when not, it is d G.
Pkey ec_from_sec1(std::span<const uint8_t> der, std::span<const uint8_t> outer) {
  std::span<const uint8_t> body, d, curve = outer, inner, point;
  if (!der_take(der, 0x30, body) || !small_int(body, 1) || !der_take(body, 0x04, d)) return Pkey();
  if (!body.empty() && body[0] == 0xa0) {
    if (!der_take(body, 0xa0, inner)) return Pkey();
    if (!outer.empty() && !std::equal(inner.begin(), inner.end(), outer.begin(), outer.end()))
      return Pkey();
    curve = inner;
  }
  if (!body.empty() && body[0] == 0xa1) {
    std::span<const uint8_t> wrapped, bits;
    if (!der_take(body, 0xa1, wrapped) || !der_take(wrapped, 0x03, bits) || bits.empty() ||
        bits[0] != 0)
      return Pkey();
    point = bits.subspan(1);
  }
  const int nid = curve_nid(curve);
  const Group group(nid ? EC_GROUP_new_by_curve_name(nid) : nullptr);
  const BnCtx ctx(BN_CTX_new());
  const SecretBignum scalar = number(d);
  const BIGNUM *order = group ? EC_GROUP_get0_order(group.get()) : nullptr;
  if (!group || !ctx || !scalar || !order || BN_is_zero(scalar.get()) ||
      BN_cmp(scalar.get(), order) >= 0)
    return Pkey();
  const EcPoint q(EC_POINT_new(group.get()));
  const bool read = q && (point.empty() ? EC_POINT_mul(group.get(), q.get(), scalar.get(), nullptr,
                                                       nullptr, ctx.get()) == 1
                                        : read_point(group.get(), point, q.get(), ctx.get()));
  return read ? ec_key(group.get(), nid, q.get(), scalar.get(), ctx.get()) : Pkey();
}

constexpr uint8_t OID_RSA[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
constexpr uint8_t OID_EC[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
constexpr uint8_t OID_EC_DH[] = {0x2b, 0x81, 0x04, 0x01, 0x0c};
constexpr uint8_t OID_X25519[] = {0x2b, 0x65, 0x6e};
constexpr uint8_t OID_X448[] = {0x2b, 0x65, 0x6f};

bool is_oid(std::span<const uint8_t> oid, std::span<const uint8_t> want) {
  return std::equal(oid.begin(), oid.end(), want.begin(), want.end());
}

// A key as read, and whether it came as an ECDH key: Mbed TLS reads those as
// EC keys that neither sign nor verify.
struct Decoded {
  Pkey pkey;
  bool ecdh = false;
};

Decoded from_pkcs8(std::span<const uint8_t> der) {
  std::span<const uint8_t> body, alg, key, oid;
  if (!der_take(der, 0x30, body) || !der.empty() || !small_int(body, 0) ||
      !der_take(body, 0x30, alg) || !der_take(body, 0x04, key) || !body.empty() ||
      !der_take(alg, 0x06, oid))
    return {};
  if (is_oid(oid, OID_RSA)) {
    constexpr uint8_t NULL_PARAMS[] = {0x05, 0x00};
    if (!alg.empty() && !is_oid(alg, NULL_PARAMS)) return {};
    return {rsa_from_pkcs1(key)};
  }
  const bool ecdh = is_oid(oid, OID_EC_DH);
  if (is_oid(oid, OID_EC) || ecdh) return {alg.empty() ? Pkey() : ec_from_sec1(key, alg), ecdh};
  const bool x25519 = is_oid(oid, OID_X25519);
  if ((x25519 || is_oid(oid, OID_X448)) && alg.empty()) {
    std::span<const uint8_t> raw;
    if (!der_take(key, 0x04, raw) || raw.size() != (x25519 ? 32u : 56u)) return {};
    return {Pkey(EVP_PKEY_new_raw_private_key(x25519 ? EVP_PKEY_X25519 : EVP_PKEY_X448, nullptr,
                                              raw.data(), raw.size()))};
  }
  return {};
}

// RSAPublicKey (PKCS#1): SEQUENCE { INTEGER n, INTEGER e } and nothing after.
Pkey rsa_public(std::span<const uint8_t> der) {
  std::span<const uint8_t> body, n, e;
  if (!der_take(der, 0x30, body) || !der.empty() || !der_take(body, 0x02, n) ||
      !der_take(body, 0x02, e) || !body.empty())
    return Pkey();
  const SecretBignum bn_n = number(n), bn_e = number(e);
  const ParamBld bld(made(OSSL_PARAM_BLD_new()));
  if (!bn_n || !bn_e || !bld ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get()))
    return Pkey();
  return from_params("RSA", EVP_PKEY_PUBLIC_KEY, bld.get());
}

// An EC public point on the named curve `params`: compressed or
// uncompressed, never hybrid; OpenSSL reads it and checks it is on the curve.
Pkey ec_public(std::span<const uint8_t> params, std::span<const uint8_t> point) {
  const int nid = curve_nid(params);
  const ParamBld bld(made(OSSL_PARAM_BLD_new()));
  if (!nid || point.empty() || (point[0] != 0x02 && point[0] != 0x03 && point[0] != 0x04) || !bld ||
      !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, OBJ_nid2sn(nid), 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                        point.size()))
    return Pkey();
  return from_params("EC", EVP_PKEY_PUBLIC_KEY, bld.get());
}

// SubjectPublicKeyInfo: SEQUENCE { SEQUENCE { OID, parameters }, BIT STRING }
// and nothing after; RSA (parameters NULL or none), EC and ECDH (a named
// curve), X25519 and X448 (no parameters).
Decoded from_spki(std::span<const uint8_t> der) {
  std::span<const uint8_t> body, alg, oid, bits;
  if (!der_take(der, 0x30, body) || !der.empty() || !der_take(body, 0x30, alg) ||
      !der_take(alg, 0x06, oid) || !der_take(body, 0x03, bits) || !body.empty() || bits.empty() ||
      bits[0] != 0)
    return {};
  const std::span<const uint8_t> key = bits.subspan(1);
  if (is_oid(oid, OID_RSA)) {
    constexpr uint8_t NULL_PARAMS[] = {0x05, 0x00};
    if (!alg.empty() && !is_oid(alg, NULL_PARAMS)) return {};
    return {rsa_public(key)};
  }
  const bool ecdh = is_oid(oid, OID_EC_DH);
  if (is_oid(oid, OID_EC) || ecdh) return {ec_public(alg, key), ecdh};
  const bool x25519 = is_oid(oid, OID_X25519);
  if ((x25519 || is_oid(oid, OID_X448)) && alg.empty() && key.size() == (x25519 ? 32u : 56u))
    return {Pkey(EVP_PKEY_new_raw_public_key(x25519 ? EVP_PKEY_X25519 : EVP_PKEY_X448, nullptr,
                                             key.data(), key.size()))};
  return {};
}

// The DER structures keys are read from.
// (none: a block that never loads.)
enum class DerForm : uint8_t { rsa_public, spki, rsa_private, sec1, pkcs8, none };

constexpr bool is_private(DerForm f) { return f >= DerForm::rsa_private && f != DerForm::none; }

Decoded decode(std::span<const uint8_t> der, DerForm form) {
  switch (form) {
    case DerForm::rsa_public:
      return {rsa_public(der)};
    case DerForm::spki:
      return from_spki(der);
    case DerForm::rsa_private:
      return {rsa_from_pkcs1(der)};
    case DerForm::sec1:
      return {ec_from_sec1(der, {})};
    case DerForm::pkcs8:
      return from_pkcs8(der);
    case DerForm::none:
      break;
  }
  return {};
}

Bignum bn_param(const EVP_PKEY *pkey, const char *name) {
  BIGNUM *bn = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, name, &bn) != 1) return Bignum();
  return Bignum(bn);
}

// Mbed TLS's public-key check: an odd modulus of 128 to 8192 bits, an odd
// exponent of at least 3 below it.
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

// Mbed TLS signs with the CRT numbers and refuses a result that does not
// verify; OpenSSL falls back to d and signs anyway. So a private key whose
// CRT numbers disagree (n = p q, e dp = 1 mod p-1, e dq = 1 mod q-1,
// q qi = 1 mod p) loads, but does not sign. A key without them signs.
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

// A curve Mbed TLS knows, named (not spelt out), a point other than
// infinity and, for a private key, a scalar in [1, n). `bits` is the size of
// the field, as Mbed TLS reports it.
bool ec_acceptable(const EVP_PKEY *pkey, bool priv, size_t &bits) {
  std::array<char, 64> name{};
  std::array<char, 16> encoding{};
  size_t point_len = 0;
  if (EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, name.data(), name.size(),
                                     nullptr) != 1 ||
      !known_curve(name.data()) ||
      EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_EC_ENCODING, encoding.data(),
                                     encoding.size(), nullptr) != 1 ||
      std::string_view(encoding.data()) != OSSL_PKEY_EC_ENCODING_GROUP)
    return false;
  // Infinity's encoding is the one byte 00.
  if (EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &point_len) != 1 ||
      point_len <= 1)
    return false;
  const Group group(EC_GROUP_new_by_curve_name(OBJ_sn2nid(name.data())));
  if (!group) return false;
  if (priv) {
    BIGNUM *d = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1) return false;
    const SecretBignum scalar(d);
    const BIGNUM *order = EC_GROUP_get0_order(group.get());
    if (!order || BN_is_zero(scalar.get()) || BN_is_negative(scalar.get()) ||
        BN_cmp(scalar.get(), order) >= 0)
      return false;
  }
  bits = static_cast<size_t>(EC_GROUP_get_degree(group.get()));
  return true;
}

// Keeps `pkey` in `out` when Mbed TLS would have loaded it: RSA and EC keys
// on its curves, and the Montgomery curves, which load as EC keys there (and
// then neither sign nor verify).
int adopt(Pkey pkey, bool priv, Key &out, bool ecdh = false) {
  out.reset();
  if (!pkey) return openssl_error();
  KeyType type = KeyType::none;
  size_t bits = 0;
  bool can_sign = true;
  switch (EVP_PKEY_get_base_id(pkey.get())) {
    case EVP_PKEY_RSA:
      if (rsa_acceptable(pkey.get(), bits)) type = KeyType::rsa;
      if (priv) can_sign = rsa_crt_consistent(pkey.get());
      break;
    case EVP_PKEY_EC:
      if (ec_acceptable(pkey.get(), priv, bits)) type = KeyType::ec;
      break;
    case EVP_PKEY_X25519:
      type = KeyType::ec;
      bits = 255;
      break;
    case EVP_PKEY_X448:
      type = KeyType::ec;
      bits = 448;
      break;
    default:
      break;
  }
  settle_errors();
  if (type == KeyType::none) return REFUSED;
  KeyImpl *impl = made(new (std::nothrow) KeyImpl);
  if (!impl) return REFUSED;
  impl->pkey = std::move(pkey);
  impl->type = type;
  impl->bits = bits;
  impl->can_sign = can_sign && !ecdh;
  impl->can_verify = !ecdh;
  out.adopt(impl);
  return 0;
}

int decode_into(std::span<const uint8_t> der, DerForm form, Key &out) {
  Decoded d = decode(der, form);
  return adopt(std::move(d.pkey), is_private(form), out, d.ecdh);
}

// One PEM label and the structure its body is decoded as.
struct PemForm {
  const char *begin, *end;
  DerForm form;
};

constexpr PemForm PUBLIC_FORMS[] = {
    {"-----BEGIN RSA PUBLIC KEY-----", "-----END RSA PUBLIC KEY-----", DerForm::rsa_public},
    {"-----BEGIN PUBLIC KEY-----", "-----END PUBLIC KEY-----", DerForm::spki},
};

constexpr PemForm PRIVATE_FORMS[] = {
    {"-----BEGIN RSA PRIVATE KEY-----", "-----END RSA PRIVATE KEY-----", DerForm::rsa_private},
    {"-----BEGIN EC PRIVATE KEY-----", "-----END EC PRIVATE KEY-----", DerForm::sec1},
    {"-----BEGIN PRIVATE KEY-----", "-----END PRIVATE KEY-----", DerForm::pkcs8},
    // There is never a password: a block found here does not load.
    {"-----BEGIN ENCRYPTED PRIVATE KEY-----", "-----END ENCRYPTED PRIVATE KEY-----", DerForm::none},
};

// The first label whose block is found decides; a text with none of them is
// tried as DER, form after form, as Mbed TLS does.
int load(std::span<const uint8_t> data, bool priv, Key &out) {
  out.reset();
  if (data.empty()) return REFUSED;
  if (data.back() == '\0') {
    const char *text = reinterpret_cast<const char *>(data.data());
    for (const PemForm &f :
         priv ? std::span<const PemForm>(PRIVATE_FORMS) : std::span<const PemForm>(PUBLIC_FORMS)) {
      WipedHeap body;
      size_t len = 0;
      const PemRead r = read_pem(text, f.begin, f.end, body, len);
      if (r == PemRead::absent) continue;
      if (r == PemRead::bad || f.form == DerForm::none) return REFUSED;
      return decode_into({body.data(), len}, f.form, out);
    }
  }
  if (!priv) {
    if (decode_into(data, DerForm::rsa_public, out) == 0) return 0;
    return decode_into(data, DerForm::spki, out);
  }
  if (decode_into(data, DerForm::pkcs8, out) == 0) return 0;
  if (decode_into(data, DerForm::rsa_private, out) == 0) return 0;
  return decode_into(data, DerForm::sec1, out);
}

// ---- signatures

// A context for one operation with the key, its RSA padding PKCS#1 v1.5 and
// its digest `h`; null when any step fails.
PkeyCtx op_context(const Key &key, Hash h, bool sign) {
  EVP_PKEY *pkey = pkey_of(key);
  const EVP_MD *md = md_of(h);
  if (!pkey || !md) return PkeyCtx();
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
  if (!ctx || (sign ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get())) != 1 ||
      (key.type() == KeyType::rsa &&
       EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1)
    return PkeyCtx();
  return ctx;
}

constexpr size_t ECDSA_INT_MAX = 66;  // the largest order, P-521's, in bytes

// Appends an unsigned big-endian integer as a minimal DER INTEGER.
bool put_int(std::span<const uint8_t> v, std::array<uint8_t, 3 + 2 * (3 + ECDSA_INT_MAX)> &der,
             size_t &n) {
  while (!v.empty() && v[0] == 0) v = v.subspan(1);
  if (v.size() > ECDSA_INT_MAX) return false;  // above every order: never valid
  const bool pad = v.empty() || v[0] & 0x80;
  der[n++] = 0x02;
  der[n++] = static_cast<uint8_t>(v.size() + pad);
  if (pad) der[n++] = 0;
  std::memcpy(der.data() + n, v.data(), v.size());
  n += v.size();
  return true;
}

// OpenSSL verifies only minimal DER; Mbed TLS reads any length form, leading
// zeros and high bits as unsigned, so the signature is read as Mbed TLS reads
// it and written again in minimal form. Nothing may follow s.
bool ecdsa_verify(EVP_PKEY_CTX *ctx, const Digest &digest, std::span<const uint8_t> sig) {
  std::span<const uint8_t> seq, r, s;
  std::span<const uint8_t> p = sig;
  if (!der_take(p, 0x30, seq) || !p.empty()) return false;
  if (!der_take(seq, 0x02, r) || !der_take(seq, 0x02, s) || !seq.empty()) return false;
  std::array<uint8_t, 3 + 2 * (3 + ECDSA_INT_MAX)> der;
  size_t n = 3;
  if (!put_int(r, der, n) || !put_int(s, der, n)) return false;
  const size_t body = n - 3;
  size_t start = 0;
  if (body < 0x80) {
    start = 1;
    der[1] = 0x30;
    der[2] = static_cast<uint8_t>(body);
  } else {
    der[0] = 0x30;
    der[1] = 0x81;
    der[2] = static_cast<uint8_t>(body);
  }
  return EVP_PKEY_verify(ctx, der.data() + start, n - start, digest.bytes.data(), digest.len) == 1;
}

}  // namespace

void Key::reset() {
  delete impl_;
  impl_ = nullptr;
}

KeyType Key::type() const { return impl_ ? impl_->type : KeyType::none; }

size_t Key::bits() const { return impl_ ? impl_->bits : 0; }

int load_key(std::span<const uint8_t> der_or_pem, bool private_key, Key &out) {
  t_no_memory = false;
  return load_answer(load(der_or_pem, private_key, out));
}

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

// dp, dq and qi from d, p and q; `given` ones must be these.
bool crt_numbers(const BIGNUM *d, const BIGNUM *p, const BIGNUM *q, BN_CTX *ctx,
                 const RsaNumbers &num, std::array<SecretBignum, 3> &crt) {
  const SecretBignum m(BN_new());
  for (SecretBignum &c : crt) c.reset(BN_new());
  if (!m || !crt[0] || !crt[1] || !crt[2]) return false;
  if (!BN_copy(m.get(), p) || !BN_sub_word(m.get(), 1) || !BN_mod(crt[0].get(), d, m.get(), ctx) ||
      !BN_copy(m.get(), q) || !BN_sub_word(m.get(), 1) || !BN_mod(crt[1].get(), d, m.get(), ctx) ||
      !BN_mod_inverse(crt[2].get(), q, p, ctx))
    return false;
  const std::span<const uint8_t> given[3] = {num.dp, num.dq, num.qi};
  for (size_t i = 0; i < 3; i++) {
    const SecretBignum g = number(given[i]);
    if (!given[i].empty() && (!g || BN_cmp(g.get(), crt[i].get()) != 0)) return false;
  }
  return true;
}

Import rsa_from_numbers(const RsaNumbers &num, Key &out) {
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
  if (priv) {
    if (!p && !q && !factor(n.get(), e.get(), d.get(), ctx.get(), p, q)) return Import::invalid;
    if (!p || !q) return Import::invalid;
    if (!d) d = private_exponent(e.get(), p.get(), q.get(), ctx.get());
    if (!d || !rsa_numbers_agree(n.get(), e.get(), d.get(), p.get(), q.get(), ctx.get()) ||
        !crt_numbers(d.get(), p.get(), q.get(), ctx.get(), num, crt) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, crt[0].get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, crt[1].get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, crt[2].get()))
      return Import::invalid;
  }
  Pkey pkey = from_params("RSA", priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, bld.get());
  return adopt(std::move(pkey), priv, out) == 0 && out.type() == KeyType::rsa ? Import::ok
                                                                              : Import::invalid;
}

}  // namespace

Import load_rsa(const RsaNumbers &num, Key &out) {
  t_no_memory = false;
  return import_answer(rsa_from_numbers(num, out));
}

// ---- EC

namespace {

const char *curve_name(Curve c) {
  switch (c) {
    case Curve::p256:
      return "prime256v1";
    case Curve::p384:
      return "secp384r1";
    case Curve::p521:
      return "secp521r1";
  }
  return nullptr;
}

// Mbed TLS's order of checks: sizes, then the point (in range and on the
// curve), then the scalar (in [1, n)), then the scalar against the point.
Import ec_from_numbers(Curve curve, std::span<const uint8_t> x, std::span<const uint8_t> y,
                       std::span<const uint8_t> d, Key &out) {
  out.reset();
  const char *name = curve_name(curve);
  const Group group(name ? EC_GROUP_new_by_curve_name(OBJ_sn2nid(name)) : nullptr);
  const BnCtx ctx(BN_CTX_new());
  if (!group || !ctx) return Import::invalid;
  const size_t n = (static_cast<size_t>(EC_GROUP_get_degree(group.get())) + 7) / 8;
  if (x.size() != n || y.size() != n) return Import::invalid;

  std::array<uint8_t, 1 + 2 * 66> point{};
  point[0] = 0x04;
  std::memcpy(point.data() + 1, x.data(), n);
  std::memcpy(point.data() + 1 + n, y.data(), n);
  const std::span<const uint8_t> encoded(point.data(), 1 + 2 * n);
  const EcPoint q(EC_POINT_new(group.get()));
  if (!q) return Import::invalid;
  if (EC_POINT_oct2point(group.get(), q.get(), encoded.data(), encoded.size(), ctx.get()) != 1 ||
      EC_POINT_is_on_curve(group.get(), q.get(), ctx.get()) != 1) {
    settle_errors();
    return Import::off_curve;
  }

  const ParamBld bld(made(OSSL_PARAM_BLD_new()));
  if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, name, 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded.data(),
                                        encoded.size()))
    return Import::invalid;
  SecretBignum scalar;
  if (!d.empty()) {
    scalar = number(d);
    const BIGNUM *order = EC_GROUP_get0_order(group.get());
    if (!scalar || !order || BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), order) >= 0)
      return Import::invalid;
    const EcPoint derived(EC_POINT_new(group.get()));
    if (!derived ||
        EC_POINT_mul(group.get(), derived.get(), scalar.get(), nullptr, nullptr, ctx.get()) != 1)
      return Import::invalid;
    if (EC_POINT_cmp(group.get(), derived.get(), q.get(), ctx.get()) != 0) return Import::not_pair;
    if (!OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()))
      return Import::invalid;
  }
  const bool priv = !d.empty();
  Pkey pkey = from_params("EC", priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, bld.get());
  return adopt(std::move(pkey), priv, out) == 0 ? Import::ok : Import::invalid;
}

}  // namespace

Import load_ec(Curve curve, std::span<const uint8_t> x, std::span<const uint8_t> y,
               std::span<const uint8_t> d, Key &out) {
  t_no_memory = false;
  return import_answer(ec_from_numbers(curve, x, y, d, out));
}

// ---- certificates

namespace {

using X509Owned = Owned<X509, X509_free>;

constexpr const char *PEM_BEGIN_CERTIFICATE = "-----BEGIN CERTIFICATE-----";
constexpr const char *PEM_END_CERTIFICATE = "-----END CERTIFICATE-----";

X509Owned certificate_of(std::span<const uint8_t> der) {
  const unsigned char *p = der.data();
  X509Owned crt(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  settle_errors();
  return crt;
}

// The public key of `crt` through the SubjectPublicKeyInfo reader, so that
// it loads exactly when that key would.
int load_subject_key(const X509 *crt, Key &out) {
  X509_PUBKEY *spki = X509_get_X509_PUBKEY(crt);
  unsigned char *der = nullptr;
  const int len = spki ? i2d_X509_PUBKEY(spki, &der) : -1;
  const OpensslBytes owned(der);
  if (len <= 0) return openssl_error();
  return decode_into(std::span<const uint8_t>(der, static_cast<size_t>(len)), DerForm::spki, out);
}

// As Mbed TLS reads a chain: PEM text is every CERTIFICATE block in turn (a
// block that fails makes the whole text fail), DER one certificate; the key
// is the first certificate's.
int certificate_key(std::span<const uint8_t> der_or_pem, Key &out) {
  out.reset();
  if (der_or_pem.empty()) return REFUSED;
  const char *text = reinterpret_cast<const char *>(der_or_pem.data());
  if (der_or_pem.back() != '\0' || !std::strstr(text, PEM_BEGIN_CERTIFICATE)) {
    const X509Owned crt = certificate_of(der_or_pem);
    return crt ? load_subject_key(crt.get(), out) : REFUSED;
  }
  X509Owned first;
  bool failed = false;
  for (size_t at = 0; der_or_pem.size() - at > 1;) {
    WipedHeap body;
    size_t len = 0, used = 0;
    const PemRead r =
        read_pem(text + at, PEM_BEGIN_CERTIFICATE, PEM_END_CERTIFICATE, body, len, &used);
    if (r == PemRead::absent) break;
    at += used;
    X509Owned crt = r == PemRead::ok ? certificate_of({body.data(), len}) : X509Owned();
    if (!crt) {
      failed = true;
    } else if (!first) {
      first = std::move(crt);
    } else if (Key later; load_subject_key(crt.get(), later) != 0) {
      failed = true;  // Mbed TLS reads the key of every certificate
    }
  }
  if (!first || failed) return REFUSED;
  return load_subject_key(first.get(), out);
}

}  // namespace

int load_certificate(std::span<const uint8_t> der_or_pem, Key &out) {
  t_no_memory = false;
  return load_answer(certificate_key(der_or_pem, out));
}

std::optional<size_t> rsa_modulus(const Key &key, std::span<uint8_t> out) {
  if (key.type() != KeyType::rsa) return std::nullopt;
  const Bignum n = bn_param(pkey_of(key), OSSL_PKEY_PARAM_RSA_N);
  ERR_clear_error();
  if (!n || static_cast<size_t>(BN_num_bytes(n.get())) > out.size()) return std::nullopt;
  return static_cast<size_t>(BN_bn2bin(n.get(), out.data()));
}

// The public halves agree and the private key is consistent in itself (for
// EC: its point is its scalar times the generator).
bool is_pair(const Key &pub, const Key &priv) {
  EVP_PKEY *a = pkey_of(pub);
  EVP_PKEY *b = pkey_of(priv);
  if (!a || !b || EVP_PKEY_eq(a, b) != 1) return false;
  const PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, b, nullptr));
  const bool ok = ctx && EVP_PKEY_pairwise_check(ctx.get()) == 1;
  ERR_clear_error();
  return ok;
}

std::optional<size_t> pem_body(const char *text, const char *begin, const char *end,
                               std::span<uint8_t> out, bool *no_memory) {
  t_no_memory = false;
  WipedHeap body;
  size_t len = 0;
  const bool read = read_pem(text, begin, end, body, len) == PemRead::ok;
  if (no_memory) *no_memory = !read && t_no_memory;
  if (!read) return std::nullopt;
  if (len <= out.size()) std::memcpy(out.data(), body.data(), len);
  return len;
}

namespace {

// The key's verification context for `h`, kept with the key; null when
// memory ran out (the next call tries again).
EVP_PKEY_CTX *verifier(const Key &key, Hash h) {
  KeyImpl *impl = key.impl();
  if (!impl->verifier || impl->verifier_hash != h) {
    impl->verifier = op_context(key, h, false);
    impl->verifier_hash = impl->verifier ? h : Hash::none;
  }
  return impl->verifier.get();
}

}  // namespace

Verdict verify_digest(const Key &key, Hash h, const Digest &digest, std::span<const uint8_t> sig) {
  if (digest.len != hash_size(h) || digest.len == 0 || !key || !key.impl()->can_verify)
    return Verdict::invalid;
  t_no_memory = false;
  // An RSA or EC key and a known digest make a context unless memory runs
  // out; the Montgomery keys, which load as EC keys, make none.
  EVP_PKEY_CTX *ctx = verifier(key, h);
  const int id = EVP_PKEY_get_base_id(pkey_of(key));
  if (!ctx && (id == EVP_PKEY_RSA || id == EVP_PKEY_EC)) t_no_memory = true;
  bool ok = false;
  if (ctx && key.type() == KeyType::rsa)
    ok = EVP_PKEY_verify(ctx, sig.data(), sig.size(), digest.bytes.data(), digest.len) == 1;
  else if (ctx)
    ok = ecdsa_verify(ctx, digest, sig);
  settle_errors(true);
  if (ok) return Verdict::valid;
  return t_no_memory ? Verdict::no_memory : Verdict::invalid;
}

std::optional<size_t> sign_digest(const Key &key, Hash h, const Digest &digest,
                                  std::span<uint8_t> out) {
  if (digest.len != hash_size(h) || digest.len == 0 || !key || !key.impl()->can_sign)
    return std::nullopt;
  const PkeyCtx ctx = op_context(key, h, true);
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
