// The crypto seam on Mbed TLS: every Mbed TLS call of the token layer.
#include <mbedtls/bignum.h>
#include <mbedtls/ecp.h>
#include <mbedtls/md.h>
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

// `len` includes the NUL for PEM. Some EC private keys carry no public point,
// which Mbed TLS then derives with a random generator.
int load(std::span<const uint8_t> data, bool priv, Key &out) {
  KeyImpl *impl = fresh_impl(out);
  if (!impl) return MBEDTLS_ERR_PK_ALLOC_FAILED;
  mbedtls_pk_context *pk = impl->pk.get();
  const int rc =
      priv ? mbedtls_pk_parse_key(pk, data.data(), data.size(), nullptr, 0, jwt_rng, nullptr)
           : mbedtls_pk_parse_public_key(pk, data.data(), data.size());
  if (rc != 0) out.reset();
  return rc;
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

using Mpi = Context<mbedtls_mpi, mbedtls_mpi_init, mbedtls_mpi_free>;
using EcPoint = Context<mbedtls_ecp_point, mbedtls_ecp_point_init, mbedtls_ecp_point_free>;
using EcGroup = Context<mbedtls_ecp_group, mbedtls_ecp_group_init, mbedtls_ecp_group_free>;
using Certificate = Context<mbedtls_x509_crt, mbedtls_x509_crt_init, mbedtls_x509_crt_free>;

// An empty span as the null pointer that mbedtls_rsa_import_raw reads as
// "not given".
const unsigned char *given(std::span<const uint8_t> s) { return s.empty() ? nullptr : s.data(); }

// A fresh handle set up for keys of `type`; null when no memory is left.
mbedtls_pk_context *setup(mbedtls_pk_type_t type, Key &out) {
  KeyImpl *impl = fresh_impl(out);
  if (!impl) return nullptr;
  if (mbedtls_pk_setup(impl->pk.get(), mbedtls_pk_info_from_type(type)) != 0) {
    out.reset();
    return nullptr;
  }
  return impl->pk.get();
}

// True when `want` is empty or equals the number `have`.
bool agrees(std::span<const uint8_t> want, const mbedtls_mpi &have) {
  if (want.empty()) return true;
  Mpi w;
  return mbedtls_mpi_read_binary(w.get(), want.data(), want.size()) == 0 &&
         mbedtls_mpi_cmp_mpi(w.get(), &have) == 0;
}

// The CRT numbers a JWK may carry agree with the ones the library derived.
bool crt_agrees(const mbedtls_rsa_context *rsa, const RsaNumbers &num) {
  if (num.dp.empty() && num.dq.empty() && num.qi.empty()) return true;
  Mpi dp, dq, qi;
  return mbedtls_rsa_export_crt(rsa, dp.get(), dq.get(), qi.get()) == 0 &&
         agrees(num.dp, *dp.get()) && agrees(num.dq, *dq.get()) && agrees(num.qi, *qi.get());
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
  if (!pk) return Import::invalid;
  mbedtls_rsa_context *rsa = mbedtls_pk_rsa(*pk);
  const bool priv = !num.d.empty();
  const bool ok = mbedtls_rsa_import_raw(rsa, num.n.data(), num.n.size(), given(num.p),
                                         num.p.size(), given(num.q), num.q.size(), given(num.d),
                                         num.d.size(), num.e.data(), num.e.size()) == 0 &&
                  mbedtls_rsa_complete(rsa) == 0 &&
                  (priv ? mbedtls_rsa_check_privkey(rsa) == 0 && crt_agrees(rsa, num)
                        : mbedtls_rsa_check_pubkey(rsa) == 0);
  if (!ok) out.reset();
  return ok ? Import::ok : Import::invalid;
}

Import load_ec(Curve curve, std::span<const uint8_t> x, std::span<const uint8_t> y,
               std::span<const uint8_t> d, Key &out) {
  const mbedtls_ecp_group_id id = group_of(curve);
  EcGroup grp;
  if (mbedtls_ecp_group_load(grp.get(), id) != 0) return Import::invalid;
  const size_t n = (grp.get()->pbits + 7) / 8;
  if (x.size() != n || y.size() != n) return Import::invalid;

  // The uncompressed form 04 || x || y is what the point reader takes.
  std::array<uint8_t, 1 + 2 * 66> point{};
  point[0] = 0x04;
  std::memcpy(point.data() + 1, x.data(), n);
  std::memcpy(point.data() + 1 + n, y.data(), n);
  EcPoint q;
  if (mbedtls_ecp_point_read_binary(grp.get(), q.get(), point.data(), 1 + 2 * n) != 0)
    return Import::invalid;
  if (mbedtls_ecp_check_pubkey(grp.get(), q.get()) != 0) return Import::off_curve;

  mbedtls_pk_context *pk = setup(MBEDTLS_PK_ECKEY, out);
  if (!pk) return Import::invalid;
  mbedtls_ecp_keypair *kp = mbedtls_pk_ec(*pk);
  if (mbedtls_ecp_set_public_key(id, kp, q.get()) != 0) {
    out.reset();
    return Import::invalid;
  }
  if (d.empty()) return Import::ok;
  if (mbedtls_ecp_read_key(id, kp, d.data(), d.size()) != 0) {
    out.reset();
    return Import::invalid;
  }
  // A second keypair holding the point alone, for the library's own check.
  Context<mbedtls_ecp_keypair, mbedtls_ecp_keypair_init, mbedtls_ecp_keypair_free> pub;
  if (mbedtls_ecp_set_public_key(id, pub.get(), q.get()) != 0 ||
      mbedtls_ecp_check_pub_priv(pub.get(), kp, jwt_rng, nullptr) != 0) {
    out.reset();
    return Import::not_pair;
  }
  return Import::ok;
}

int load_certificate(std::span<const uint8_t> der_or_pem, Key &out) {
  out.reset();
  Certificate crt;
  int rc = mbedtls_x509_crt_parse(crt.get(), der_or_pem.data(), der_or_pem.size());
  if (rc != 0) return rc;
  // The key leaves the certificate as its SubjectPublicKeyInfo, which the
  // writer puts at the end of the buffer.
  std::array<unsigned char, 2048> spki;
  rc = mbedtls_pk_write_pubkey_der(&crt.get()->pk, spki.data(), spki.size());
  if (rc < 0) return rc;
  const size_t len = static_cast<size_t>(rc);
  return load(std::span<const uint8_t>(spki.data() + spki.size() - len, len), false, out);
}

bool is_pair(const Key &pub, const Key &priv) {
  return pub && priv && mbedtls_pk_check_pair(pk_of(pub), pk_of(priv), jwt_rng, nullptr) == 0;
}

std::optional<size_t> pem_body(const char *text, const char *begin, const char *end,
                               std::span<uint8_t> out) {
  PemContext pem;  // its free wipes the decoded body
  size_t used = 0;
  if (mbedtls_pem_read_buffer(pem.get(), begin, end, reinterpret_cast<const unsigned char *>(text),
                              nullptr, 0, &used) != 0)
    return std::nullopt;
  size_t len = 0;
  const unsigned char *buf = mbedtls_pem_get_buffer(pem.get(), &len);
  if (!buf) return std::nullopt;
  if (len <= out.size()) std::memcpy(out.data(), buf, len);
  return len;
}

bool verify_digest(const Key &key, Hash h, const Digest &digest, std::span<const uint8_t> sig) {
  mbedtls_pk_context *pk = pk_of(key);
  return pk && digest.len == hash_size(h) && digest.len != 0 &&
         mbedtls_pk_verify(pk, md_type(h), digest.bytes.data(), digest.len, sig.data(),
                           sig.size()) == 0;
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
