// The crypto seam on Mbed TLS: every Mbed TLS call of the token layer.
#include <mbedtls/asn1.h>
#include <mbedtls/bignum.h>
#include <mbedtls/ecp.h>
#include <mbedtls/md.h>
#include <mbedtls/oid.h>
#include <mbedtls/pem.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha256.h>
#include <mbedtls/sha512.h>
#include <mbedtls/x509_crt.h>

#include <cstring>
#include <new>
#include <utility>

#include "jwt/crypto.h"
#include "jwt/crypto_hmac.h"
#include "jwt/rng.h"

namespace jwtlens::crypto {

namespace {

// A library context, initialised on construction and freed on every path.
template <class T, void (*Init)(T *), void (*Free)(T *)>
class Context {
 public:
  Context() { Init(&ctx_); }
  Context(const Context &) = delete;
  Context &operator=(const Context &) = delete;
  ~Context() { Free(&ctx_); }
  T *get() { return &ctx_; }
  const T *get() const { return &ctx_; }

 private:
  T ctx_;
};

using PemContext = Context<mbedtls_pem_context, mbedtls_pem_init, mbedtls_pem_free>;

mbedtls_md_type_t md_type(Hash h) {
  switch (h) {
    case Hash::sha256:
      return MBEDTLS_MD_SHA256;
    case Hash::sha384:
      return MBEDTLS_MD_SHA384;
    case Hash::sha512:
      return MBEDTLS_MD_SHA512;
    case Hash::none:
      break;
  }
  return MBEDTLS_MD_NONE;
}

// Whether an Mbed TLS code says memory ran out: in its high-level part (the
// module that failed) or in the low-level part added to it (the big numbers
// or the ASN.1 reader below that module).
bool alloc_failed(int rc) {
  if (rc >= 0) return false;
  const int high = -rc & 0x7f80;
  const int low = -rc & 0x007f;
  for (const int code :
       {MBEDTLS_ERR_PK_ALLOC_FAILED, MBEDTLS_ERR_ECP_ALLOC_FAILED, MBEDTLS_ERR_X509_ALLOC_FAILED,
        MBEDTLS_ERR_PEM_ALLOC_FAILED, MBEDTLS_ERR_MD_ALLOC_FAILED})
    if (high == -code) return true;
  return low == -MBEDTLS_ERR_MPI_ALLOC_FAILED || low == -MBEDTLS_ERR_ASN1_ALLOC_FAILED;
}

// A loader's answer for the library's code `rc`.
int load_code(int rc) { return alloc_failed(rc) ? NO_MEMORY : rc; }

// The library's descriptor of h, whose output fits a Digest; else null.
const mbedtls_md_info_t *md_info(Hash h) {
  const mbedtls_md_info_t *md = mbedtls_md_info_from_type(md_type(h));
  return md && mbedtls_md_get_size(md) == hash_size(h) ? md : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- digests

bool sha2(Hash h, std::span<const uint8_t> input, Digest &out) {
  out.len = 0;
  const mbedtls_md_info_t *md = md_info(h);
  if (!md || mbedtls_md(md, input.data(), input.size(), out.bytes.data()) != 0) return false;
  out.len = hash_size(h);
  return true;
}

bool sha512_parts(std::initializer_list<std::span<const uint8_t>> parts,
                  std::span<uint8_t, 64> out) {
  Context<mbedtls_sha512_context, mbedtls_sha512_init, mbedtls_sha512_free> ctx;
  if (mbedtls_sha512_starts(ctx.get(), 0) != 0) return false;
  for (const std::span<const uint8_t> &p : parts)
    if (mbedtls_sha512_update(ctx.get(), p.data(), p.size()) != 0) return false;
  return mbedtls_sha512_finish(ctx.get(), out.data()) == 0;
}

namespace {

// SHA-2 in pieces with its context on the stack: SHA-256's, or SHA-512's for
// SHA-384 and SHA-512, set up at the first start of that digest. Freeing a
// context zeroes it.
class Sha2Pieces {
 public:
  Sha2Pieces() = default;
  Sha2Pieces(const Sha2Pieces &) = delete;
  Sha2Pieces &operator=(const Sha2Pieces &) = delete;
  ~Sha2Pieces() { release(); }

  bool start(Hash h) {
    if (hash_size(h) == 0) return false;
    if (wide(h) != wide(h_) || h_ == Hash::none) {
      release();
      if (wide(h))
        mbedtls_sha512_init(&ctx_.s512);
      else
        mbedtls_sha256_init(&ctx_.s256);
    }
    h_ = h;
    if (!wide(h)) return mbedtls_sha256_starts(&ctx_.s256, 0) == 0;
    return mbedtls_sha512_starts(&ctx_.s512, h == Hash::sha384) == 0;
  }
  bool update(std::span<const uint8_t> in) {
    if (!wide(h_)) return mbedtls_sha256_update(&ctx_.s256, in.data(), in.size()) == 0;
    return mbedtls_sha512_update(&ctx_.s512, in.data(), in.size()) == 0;
  }
  // Writes hash_size(h) bytes: SHA-512's context writes 48 for SHA-384.
  bool finish(std::span<uint8_t> out) {
    if (!wide(h_)) return mbedtls_sha256_finish(&ctx_.s256, out.data()) == 0;
    return mbedtls_sha512_finish(&ctx_.s512, out.data()) == 0;
  }

 private:
  static bool wide(Hash h) { return h == Hash::sha384 || h == Hash::sha512; }
  void release() {
    if (h_ == Hash::none) return;
    if (wide(h_))
      mbedtls_sha512_free(&ctx_.s512);
    else
      mbedtls_sha256_free(&ctx_.s256);
    h_ = Hash::none;
  }

  Hash h_ = Hash::none;  // none: no context set up
  union {
    mbedtls_sha256_context s256;
    mbedtls_sha512_context s512;
  } ctx_;
};

}  // namespace

// No memory taken: verification runs it on every request.
bool hmac(Hash h, std::span<const uint8_t> key, std::span<const uint8_t> input, Digest &out) {
  Sha2Pieces sha;
  return hmac_with(sha, h, key, input, out);
}

// ---------------------------------------------------------------- keys

struct KeyImpl {
  Context<mbedtls_pk_context, mbedtls_pk_init, mbedtls_pk_free> pk;
};

namespace {

mbedtls_pk_context *pk_of(const Key &key) {
  return key ? const_cast<mbedtls_pk_context *>(key.impl()->pk.get()) : nullptr;
}

// A fresh, empty key object owned by `out`; null when no memory is left.
KeyImpl *fresh_impl(Key &out) {
  out.reset();
  KeyImpl *impl = new (std::nothrow) KeyImpl;
  if (impl) out.adopt(impl);
  return impl;
}

// ---- RSA public keys read again
//
// The SubjectPublicKeyInfo reader answers a failed allocation of the RSA
// modulus or exponent as MBEDTLS_ERR_PK_INVALID_PUBKEY with nothing added,
// as it answers numbers that make no key. Such an answer is checked here:
// the same numbers, imported by calls that tell memory apart, either make a
// key (so memory ran out) or run out of memory themselves, or they do not
// make a key, and the answer stands.

using Rsa = Context<mbedtls_rsa_context, mbedtls_rsa_init, mbedtls_rsa_free>;
using Asn1Cursor = unsigned char *;  // the reader's cursor; it never writes

constexpr unsigned char OID_RSA[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
constexpr int SEQUENCE = MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE;

// Moves `p` past one element with `tag`.
bool skip(Asn1Cursor &p, const unsigned char *end, int tag) {
  size_t len = 0;
  if (mbedtls_asn1_get_tag(&p, end, &len, tag) != 0) return false;
  p += len;
  return true;
}

// The contents of the INTEGER at `p`, which moves past it.
bool integer(Asn1Cursor &p, const unsigned char *end, std::span<const uint8_t> &out) {
  size_t len = 0;
  if (mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_INTEGER) != 0) return false;
  out = {p, len};
  p += len;
  return true;
}

// 0, or the first code of the calls that make a public key of n and e.
int rsa_numbers_check(std::span<const uint8_t> n, std::span<const uint8_t> e) {
  // The library refuses longer numbers with the code of a failed allocation:
  // they make no key.
  if (n.size() > MBEDTLS_MPI_MAX_SIZE || e.size() > MBEDTLS_MPI_MAX_SIZE)
    return MBEDTLS_ERR_PK_INVALID_PUBKEY;
  Rsa rsa;
  int rc = mbedtls_rsa_import_raw(rsa.get(), n.data(), n.size(), nullptr, 0, nullptr, 0, nullptr, 0,
                                  e.data(), e.size());
  if (rc == 0) rc = mbedtls_rsa_complete(rsa.get());
  if (rc == 0) rc = mbedtls_rsa_check_pubkey(rsa.get());
  return rc;
}

// The answer for a SubjectPublicKeyInfo at `p` that the reader refused with
// `rc`: NO_MEMORY when it holds an RSA key's numbers that make a key, or
// whose check runs out of memory; else rc.
int spki_recheck(Asn1Cursor p, const unsigned char *end, int rc) {
  size_t len = 0;
  mbedtls_asn1_buf alg, params;
  if (mbedtls_asn1_get_tag(&p, end, &len, SEQUENCE) != 0) return rc;
  end = p + len;
  if (mbedtls_asn1_get_alg(&p, end, &alg, &params) != 0 || alg.len != sizeof OID_RSA ||
      std::memcmp(alg.p, OID_RSA, sizeof OID_RSA) != 0 ||
      mbedtls_asn1_get_bitstring_null(&p, end, &len) != 0)
    return rc;
  end = p + len;
  // RSAPublicKey: the modulus and the exponent, filling the bit string.
  std::span<const uint8_t> n, e;
  if (mbedtls_asn1_get_tag(&p, end, &len, SEQUENCE) != 0 || p + len != end || !integer(p, end, n) ||
      !integer(p, end, e) || p != end)
    return rc;
  const int check = rsa_numbers_check(n, e);
  return check == 0 || alloc_failed(check) ? NO_MEMORY : rc;
}

// The DER of `data`: the body of its first block between `begin` and `end`
// when it is PEM text (its span ends in the NUL), else `data` itself, into
// `pem`. Null with `no_memory` set when the block could not be read for
// want of memory, or null when there is none.
Asn1Cursor der_of(std::span<const uint8_t> data, const char *begin, const char *end,
                  PemContext &pem, size_t &len, bool &no_memory) {
  no_memory = false;
  if (data.empty() || data.back() != '\0') {
    len = data.size();
    return const_cast<unsigned char *>(data.data());
  }
  size_t used = 0;
  const int rc = mbedtls_pem_read_buffer(pem.get(), begin, end, data.data(), nullptr, 0, &used);
  no_memory = alloc_failed(rc);
  const unsigned char *body = rc == 0 ? mbedtls_pem_get_buffer(pem.get(), &len) : nullptr;
  return const_cast<unsigned char *>(body);
}

// The answer for a public key text refused with `rc`.
int public_key_answer(std::span<const uint8_t> data, int rc) {
  if (rc != MBEDTLS_ERR_PK_INVALID_PUBKEY) return load_code(rc);
  PemContext pem;
  size_t len = 0;
  bool no_memory = false;
  const Asn1Cursor der =
      der_of(data, "-----BEGIN PUBLIC KEY-----", "-----END PUBLIC KEY-----", pem, len, no_memory);
  if (no_memory) return NO_MEMORY;
  return der ? spki_recheck(der, der + len, rc) : rc;
}

// The answer for a certificate text refused with `rc`: its subject key read
// again as above.
int certificate_answer(std::span<const uint8_t> data, int rc) {
  if (rc != MBEDTLS_ERR_PK_INVALID_PUBKEY) return load_code(rc);
  PemContext pem;
  size_t len = 0;
  bool no_memory = false;
  Asn1Cursor p =
      der_of(data, "-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----", pem, len, no_memory);
  if (no_memory) return NO_MEMORY;
  if (!p) return rc;
  // Certificate and TBSCertificate; then version, serial number, signature
  // algorithm, issuer, validity and subject before the key.
  const unsigned char *end = p + len;
  for (int i = 0; i < 2; i++) {
    if (mbedtls_asn1_get_tag(&p, end, &len, SEQUENCE) != 0) return rc;
    end = p + len;
  }
  if (p < end && *p == (MBEDTLS_ASN1_CONTEXT_SPECIFIC | MBEDTLS_ASN1_CONSTRUCTED) &&
      !skip(p, end, MBEDTLS_ASN1_CONTEXT_SPECIFIC | MBEDTLS_ASN1_CONSTRUCTED))
    return rc;
  if (!skip(p, end, MBEDTLS_ASN1_INTEGER)) return rc;
  for (int i = 0; i < 4; i++)
    if (!skip(p, end, SEQUENCE)) return rc;
  return spki_recheck(p, end, rc);
}

// ---- EC private keys read again
//
// The SEC 1 reader (also inside PKCS#8) answers a failed allocation while it
// reads the public point as MBEDTLS_ERR_PK_KEY_INVALID_FORMAT with nothing
// added, as it answers keys that are not well formed. Such an answer is
// checked here the same way: version, curve, scalar and point read again.

using Mpi = Context<mbedtls_mpi, mbedtls_mpi_init, mbedtls_mpi_free>;
using EcPoint = Context<mbedtls_ecp_point, mbedtls_ecp_point_init, mbedtls_ecp_point_free>;
using EcGroup = Context<mbedtls_ecp_group, mbedtls_ecp_group_init, mbedtls_ecp_group_free>;

constexpr unsigned char OID_EC[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
constexpr int CONTEXT_0 = MBEDTLS_ASN1_CONTEXT_SPECIFIC | MBEDTLS_ASN1_CONSTRUCTED;
constexpr int CONTEXT_1 = CONTEXT_0 | 1;

bool small_int(Asn1Cursor &p, const unsigned char *end, int want) {
  int v = -1;
  return mbedtls_asn1_get_int(&p, end, &v) == 0 && v == want;
}

// 0, or the first code of the calls that make a key of the curve `oid`, the
// scalar `d` and, unless empty, the point.
int ec_numbers_check(const mbedtls_asn1_buf &oid, std::span<const uint8_t> d,
                     std::span<const uint8_t> point) {
  mbedtls_ecp_group_id id = MBEDTLS_ECP_DP_NONE;
  if (mbedtls_oid_get_ec_grp(&oid, &id) != 0) return MBEDTLS_ERR_PK_UNKNOWN_NAMED_CURVE;
  EcGroup grp;
  Mpi scalar;
  EcPoint q;
  int rc = mbedtls_ecp_group_load(grp.get(), id);
  if (rc == 0) rc = mbedtls_mpi_read_binary(scalar.get(), d.data(), d.size());
  if (rc == 0) rc = mbedtls_ecp_check_privkey(grp.get(), scalar.get());
  if (rc == 0 && !point.empty())
    rc = mbedtls_ecp_point_read_binary(grp.get(), q.get(), point.data(), point.size());
  if (rc == 0 && !point.empty()) rc = mbedtls_ecp_check_pubkey(grp.get(), q.get());
  return rc;
}

// The answer for an ECPrivateKey at `p` refused with `rc`; `outer` is the
// curve a PKCS#8 algorithm names (its tag 0 when there is none).
int sec1_recheck(Asn1Cursor p, const unsigned char *end, mbedtls_asn1_buf outer, int rc) {
  size_t len = 0;
  if (mbedtls_asn1_get_tag(&p, end, &len, SEQUENCE) != 0) return rc;
  end = p + len;
  if (!small_int(p, end, 1) || mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_OCTET_STRING) != 0)
    return rc;
  const std::span<const uint8_t> d(p, len);
  p += len;
  mbedtls_asn1_buf curve = outer;
  if (p < end && *p == CONTEXT_0) {
    if (mbedtls_asn1_get_tag(&p, end, &len, CONTEXT_0) != 0 ||
        mbedtls_asn1_get_tag(&p, p + len, &len, MBEDTLS_ASN1_OID) != 0)
      return rc;
    const mbedtls_asn1_buf inner = {MBEDTLS_ASN1_OID, len, p};
    if (outer.tag != 0 && (outer.len != len || std::memcmp(outer.p, p, len) != 0)) return rc;
    curve = inner;
    p += len;
  }
  std::span<const uint8_t> point;
  if (p < end && *p == CONTEXT_1) {
    if (mbedtls_asn1_get_tag(&p, end, &len, CONTEXT_1) != 0 ||
        mbedtls_asn1_get_bitstring_null(&p, p + len, &len) != 0)
      return rc;
    point = {p, len};
    p += len;
  }
  if (p != end || curve.tag != MBEDTLS_ASN1_OID) return rc;
  const int check = ec_numbers_check(curve, d, point);
  return check == 0 || alloc_failed(check) ? NO_MEMORY : rc;
}

// The same for a PKCS#8 PrivateKeyInfo at `p` holding an EC key.
int pkcs8_recheck(Asn1Cursor p, const unsigned char *end, int rc) {
  size_t len = 0;
  mbedtls_asn1_buf alg, params;
  if (mbedtls_asn1_get_tag(&p, end, &len, SEQUENCE) != 0 || p + len != end ||
      !small_int(p, end, 0) || mbedtls_asn1_get_alg(&p, end, &alg, &params) != 0 ||
      alg.len != sizeof OID_EC || std::memcmp(alg.p, OID_EC, sizeof OID_EC) != 0 ||
      params.tag != MBEDTLS_ASN1_OID ||
      mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_OCTET_STRING) != 0 || p + len != end)
    return rc;
  return sec1_recheck(p, end, params, rc);
}

// The answer for a private key text refused with `rc`.
int private_key_answer(std::span<const uint8_t> data, int rc) {
  if (rc != MBEDTLS_ERR_PK_KEY_INVALID_FORMAT) return load_code(rc);
  PemContext pem;
  size_t len = 0;
  bool no_memory = false;
  Asn1Cursor der = der_of(data, "-----BEGIN EC PRIVATE KEY-----", "-----END EC PRIVATE KEY-----",
                          pem, len, no_memory);
  if (no_memory) return NO_MEMORY;
  const bool text = !data.empty() && data.back() == '\0';
  if (der && text) return sec1_recheck(der, der + len, {}, rc);
  PemContext pkcs8;
  der = der_of(data, "-----BEGIN PRIVATE KEY-----", "-----END PRIVATE KEY-----", pkcs8, len,
               no_memory);
  if (no_memory) return NO_MEMORY;
  if (!der) return rc;
  const int as_pkcs8 = pkcs8_recheck(der, der + len, rc);
  return as_pkcs8 != rc || text ? as_pkcs8 : sec1_recheck(der, der + len, {}, rc);
}

// `len` includes the NUL for PEM. Some EC private keys carry no public point,
// which Mbed TLS then derives with a random generator.
int load(std::span<const uint8_t> data, bool priv, Key &out) {
  KeyImpl *impl = fresh_impl(out);
  if (!impl) return NO_MEMORY;
  mbedtls_pk_context *pk = impl->pk.get();
  const int rc =
      priv ? mbedtls_pk_parse_key(pk, data.data(), data.size(), nullptr, 0, jwt_rng, nullptr)
           : mbedtls_pk_parse_public_key(pk, data.data(), data.size());
  if (rc == 0) return 0;
  out.reset();
  return priv ? private_key_answer(data, rc) : public_key_answer(data, rc);
}

}  // namespace

void Key::reset() {
  delete impl_;
  impl_ = nullptr;
}

KeyType Key::type() const {
  const mbedtls_pk_context *pk = pk_of(*this);
  if (!pk || mbedtls_pk_get_type(pk) == MBEDTLS_PK_NONE) return KeyType::none;
  // The parsers make RSA and EC keys only.
  return mbedtls_pk_get_type(pk) == MBEDTLS_PK_RSA ? KeyType::rsa : KeyType::ec;
}

size_t Key::bits() const {
  const mbedtls_pk_context *pk = pk_of(*this);
  return pk ? mbedtls_pk_get_bitlen(pk) : 0;
}

int load_key(std::span<const uint8_t> der_or_pem, bool private_key, Key &out) {
  return load(der_or_pem, private_key, out);
}

// ---------------------------------------------------------------- keys from numbers

namespace {

using Certificate = Context<mbedtls_x509_crt, mbedtls_x509_crt_init, mbedtls_x509_crt_free>;

// An empty span as the null pointer that mbedtls_rsa_import_raw reads as
// "not given".
const unsigned char *given(std::span<const uint8_t> s) { return s.empty() ? nullptr : s.data(); }

// A fresh handle set up for keys of `type`; null when no memory is left
// (setting up allocates the key's own context, and fails for nothing else).
mbedtls_pk_context *setup(mbedtls_pk_type_t type, Key &out) {
  KeyImpl *impl = fresh_impl(out);
  if (!impl) return nullptr;
  if (mbedtls_pk_setup(impl->pk.get(), mbedtls_pk_info_from_type(type)) != 0) {
    out.reset();
    return nullptr;
  }
  return impl->pk.get();
}

// How an import whose last library call answered `rc` ended, when it failed.
Import import_failure(int rc, Import otherwise) {
  return alloc_failed(rc) ? Import::no_memory : otherwise;
}

// 0 when `want` is empty or equals the number `have`; else the library's
// code, or KEY_CHECK_FAILED for another number.
int agrees(std::span<const uint8_t> want, const mbedtls_mpi &have) {
  if (want.empty()) return 0;
  Mpi w;
  const int rc = mbedtls_mpi_read_binary(w.get(), want.data(), want.size());
  if (rc != 0) return rc;
  return mbedtls_mpi_cmp_mpi(w.get(), &have) == 0 ? 0 : MBEDTLS_ERR_RSA_KEY_CHECK_FAILED;
}

// 0 when the CRT numbers a JWK may carry agree with the ones the library
// derived; else as agrees.
int crt_agrees(const mbedtls_rsa_context *rsa, const RsaNumbers &num) {
  if (num.dp.empty() && num.dq.empty() && num.qi.empty()) return 0;
  Mpi dp, dq, qi;
  int rc = mbedtls_rsa_export_crt(rsa, dp.get(), dq.get(), qi.get());
  if (rc == 0) rc = agrees(num.dp, *dp.get());
  if (rc == 0) rc = agrees(num.dq, *dq.get());
  if (rc == 0) rc = agrees(num.qi, *qi.get());
  return rc;
}

mbedtls_ecp_group_id group_of(Curve c) {
  switch (c) {
    case Curve::p256:
      return MBEDTLS_ECP_DP_SECP256R1;
    case Curve::p384:
      return MBEDTLS_ECP_DP_SECP384R1;
    case Curve::p521:
      return MBEDTLS_ECP_DP_SECP521R1;
  }
  return MBEDTLS_ECP_DP_NONE;
}

}  // namespace

Import load_rsa(const RsaNumbers &num, Key &out) {
  mbedtls_pk_context *pk = setup(MBEDTLS_PK_RSA, out);
  if (!pk) return Import::no_memory;
  mbedtls_rsa_context *rsa = mbedtls_pk_rsa(*pk);
  const bool priv = !num.d.empty();
  int rc = mbedtls_rsa_import_raw(rsa, num.n.data(), num.n.size(), given(num.p), num.p.size(),
                                  given(num.q), num.q.size(), given(num.d), num.d.size(),
                                  num.e.data(), num.e.size());
  if (rc == 0) rc = mbedtls_rsa_complete(rsa);
  if (rc == 0) rc = priv ? mbedtls_rsa_check_privkey(rsa) : mbedtls_rsa_check_pubkey(rsa);
  if (rc == 0 && priv) rc = crt_agrees(rsa, num);
  if (rc == 0) return Import::ok;
  out.reset();
  return import_failure(rc, Import::invalid);
}

Import load_ec(Curve curve, std::span<const uint8_t> x, std::span<const uint8_t> y,
               std::span<const uint8_t> d, Key &out) {
  const mbedtls_ecp_group_id id = group_of(curve);
  EcGroup grp;
  int rc = mbedtls_ecp_group_load(grp.get(), id);
  if (rc != 0) return import_failure(rc, Import::invalid);
  const size_t n = (grp.get()->pbits + 7) / 8;
  if (x.size() != n || y.size() != n) return Import::invalid;

  // The uncompressed form 04 || x || y is what the point reader takes.
  std::array<uint8_t, 1 + 2 * 66> point{};
  point[0] = 0x04;
  std::memcpy(point.data() + 1, x.data(), n);
  std::memcpy(point.data() + 1 + n, y.data(), n);
  EcPoint q;
  rc = mbedtls_ecp_point_read_binary(grp.get(), q.get(), point.data(), 1 + 2 * n);
  if (rc != 0) return import_failure(rc, Import::invalid);
  rc = mbedtls_ecp_check_pubkey(grp.get(), q.get());
  if (rc != 0) return import_failure(rc, Import::off_curve);

  mbedtls_pk_context *pk = setup(MBEDTLS_PK_ECKEY, out);
  if (!pk) return Import::no_memory;
  mbedtls_ecp_keypair *kp = mbedtls_pk_ec(*pk);
  rc = mbedtls_ecp_set_public_key(id, kp, q.get());
  if (rc == 0 && !d.empty()) rc = mbedtls_ecp_read_key(id, kp, d.data(), d.size());
  if (rc != 0) {
    out.reset();
    return import_failure(rc, Import::invalid);
  }
  if (d.empty()) return Import::ok;
  // A second keypair holding the point alone, for the library's own check.
  Context<mbedtls_ecp_keypair, mbedtls_ecp_keypair_init, mbedtls_ecp_keypair_free> pub;
  rc = mbedtls_ecp_set_public_key(id, pub.get(), q.get());
  if (rc == 0) rc = mbedtls_ecp_check_pub_priv(pub.get(), kp, jwt_rng, nullptr);
  if (rc == 0) return Import::ok;
  out.reset();
  return import_failure(rc, Import::not_pair);
}

int load_certificate(std::span<const uint8_t> der_or_pem, Key &out) {
  out.reset();
  Certificate crt;
  int rc = mbedtls_x509_crt_parse(crt.get(), der_or_pem.data(), der_or_pem.size());
  if (rc != 0) return certificate_answer(der_or_pem, rc);
  // The key leaves the certificate as its SubjectPublicKeyInfo, which the
  // writer puts at the end of the buffer.
  std::array<unsigned char, 2048> spki;
  rc = mbedtls_pk_write_pubkey_der(&crt.get()->pk, spki.data(), spki.size());
  if (rc < 0) return load_code(rc);
  const size_t len = static_cast<size_t>(rc);
  return load(std::span<const uint8_t>(spki.data() + spki.size() - len, len), false, out);
}

std::optional<size_t> rsa_modulus(const Key &key, std::span<uint8_t> out) {
  const mbedtls_pk_context *pk = pk_of(key);
  if (!pk || mbedtls_pk_get_type(pk) != MBEDTLS_PK_RSA) return std::nullopt;
  const mbedtls_rsa_context *rsa = mbedtls_pk_rsa(*pk);
  const size_t len = mbedtls_rsa_get_len(rsa);
  if (len > out.size() || mbedtls_rsa_export_raw(rsa, out.data(), len, nullptr, 0, nullptr, 0,
                                                 nullptr, 0, nullptr, 0) != 0)
    return std::nullopt;
  return len;
}

bool is_pair(const Key &pub, const Key &priv) {
  return pub && priv && mbedtls_pk_check_pair(pk_of(pub), pk_of(priv), jwt_rng, nullptr) == 0;
}

std::optional<size_t> pem_body(const char *text, const char *begin, const char *end,
                               std::span<uint8_t> out, bool *no_memory) {
  if (no_memory) *no_memory = false;
  PemContext pem;  // its free wipes the decoded body
  size_t used = 0;
  const int rc = mbedtls_pem_read_buffer(
      pem.get(), begin, end, reinterpret_cast<const unsigned char *>(text), nullptr, 0, &used);
  if (rc != 0) {
    if (no_memory) *no_memory = alloc_failed(rc);
    return std::nullopt;
  }
  size_t len = 0;
  const unsigned char *buf = mbedtls_pem_get_buffer(pem.get(), &len);
  if (!buf) return std::nullopt;
  if (len <= out.size()) std::memcpy(out.data(), buf, len);
  return len;
}

Verdict verify_digest(const Key &key, Hash h, const Digest &digest, std::span<const uint8_t> sig) {
  mbedtls_pk_context *pk = pk_of(key);
  if (!pk || digest.len != hash_size(h) || digest.len == 0) return Verdict::invalid;
  const int rc =
      mbedtls_pk_verify(pk, md_type(h), digest.bytes.data(), digest.len, sig.data(), sig.size());
  if (rc == 0) return Verdict::valid;
  return alloc_failed(rc) ? Verdict::no_memory : Verdict::invalid;
}

std::optional<size_t> sign_digest(const Key &key, Hash h, const Digest &digest,
                                  std::span<uint8_t> out) {
  mbedtls_pk_context *pk = pk_of(key);
  if (!pk || digest.len != hash_size(h) || digest.len == 0) return std::nullopt;
  size_t len = 0;
  if (mbedtls_pk_sign(pk, md_type(h), digest.bytes.data(), digest.len, out.data(), out.size(), &len,
                      jwt_rng, nullptr) != 0 ||
      len > out.size())
    return std::nullopt;
  return len;
}

}  // namespace jwtlens::crypto
