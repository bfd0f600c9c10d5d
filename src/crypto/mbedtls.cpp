// The crypto seam on Mbed TLS: every Mbed TLS call of the token layer.
#include <mbedtls/bignum.h>
#include <mbedtls/ecp.h>
#include <mbedtls/md.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha256.h>
#include <mbedtls/sha512.h>

#include <cstring>
#include <new>
#include <utility>

#include "crypto/crypto.h"
#include "crypto/hmac.h"
#include "crypto/rng.h"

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
// below that module).
bool alloc_failed(int rc) {
  if (rc >= 0) return false;
  const int high = -rc & 0x7f80;
  const int low = -rc & 0x007f;
  for (const int code :
       {MBEDTLS_ERR_PK_ALLOC_FAILED, MBEDTLS_ERR_ECP_ALLOC_FAILED, MBEDTLS_ERR_MD_ALLOC_FAILED})
    if (high == -code) return true;
  return low == -MBEDTLS_ERR_MPI_ALLOC_FAILED;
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
  std::optional<Curve> curve;
};

namespace {

mbedtls_pk_context *pk_of(const Key &key) {
  return key ? const_cast<mbedtls_pk_context *>(key.impl()->pk.get()) : nullptr;
}

using Mpi = Context<mbedtls_mpi, mbedtls_mpi_init, mbedtls_mpi_free>;
using EcPoint = Context<mbedtls_ecp_point, mbedtls_ecp_point_init, mbedtls_ecp_point_free>;
using EcGroup = Context<mbedtls_ecp_group, mbedtls_ecp_group_init, mbedtls_ecp_group_free>;

// A fresh handle set up for keys of `type`; null when no memory is left
// (setting up allocates the key's own context, and fails for nothing else).
mbedtls_pk_context *setup(mbedtls_pk_type_t type, Key &out) {
  out.reset();
  KeyImpl *impl = new (std::nothrow) KeyImpl;
  if (!impl) return nullptr;
  out.adopt(impl);
  if (mbedtls_pk_setup(impl->pk.get(), mbedtls_pk_info_from_type(type)) != 0) {
    out.reset();
    return nullptr;
  }
  return impl->pk.get();
}

// How a load whose last library call answered `rc` ended, when it failed.
Outcome failure(int rc, Outcome otherwise, Key &out) {
  out.reset();
  return alloc_failed(rc) ? NO_MEMORY : otherwise;
}

// A big-endian number without its leading zeros: the library sizes its
// numbers by the bytes it reads, and every operation on a longer one costs
// more (an RSA signature a tenth).
std::span<const uint8_t> trimmed(std::span<const uint8_t> b) {
  size_t i = 0;
  while (i < b.size() && b[i] == 0) i++;
  return b.subspan(i);
}

// An empty span as the null pointer that mbedtls_rsa_import_raw reads as
// "not given".
const unsigned char *given(std::span<const uint8_t> s) { return s.empty() ? nullptr : s.data(); }

// 0 when `want` is empty or equals the number `have`; else the library's
// code, or KEY_CHECK_FAILED for another number.
int agrees(std::span<const uint8_t> want, const mbedtls_mpi &have) {
  if (want.empty()) return 0;
  Mpi w;
  const int rc = mbedtls_mpi_read_binary(w.get(), want.data(), want.size());
  if (rc != 0) return rc;
  return mbedtls_mpi_cmp_mpi(w.get(), &have) == 0 ? 0 : MBEDTLS_ERR_RSA_KEY_CHECK_FAILED;
}

// Sets the CRT numbers of a key file as given, as the library's own reader
// does: deriving them again costs a third of a signature.
int import_crt(mbedtls_rsa_context *rsa, const RsaNumbers &num) {
  int rc = mbedtls_mpi_read_binary(&rsa->MBEDTLS_PRIVATE(DP), num.dp.data(), num.dp.size());
  if (rc == 0)
    rc = mbedtls_mpi_read_binary(&rsa->MBEDTLS_PRIVATE(DQ), num.dq.data(), num.dq.size());
  if (rc == 0)
    rc = mbedtls_mpi_read_binary(&rsa->MBEDTLS_PRIVATE(QP), num.qi.data(), num.qi.size());
  return rc;
}

// 0 when the CRT numbers given agree with the ones the library derived; else
// as agrees.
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
    case Curve::p192:
      return MBEDTLS_ECP_DP_SECP192R1;
    case Curve::p224:
      return MBEDTLS_ECP_DP_SECP224R1;
    case Curve::k192:
      return MBEDTLS_ECP_DP_SECP192K1;
    case Curve::k224:
      return MBEDTLS_ECP_DP_SECP224K1;
    case Curve::k256:
      return MBEDTLS_ECP_DP_SECP256K1;
    case Curve::bp256:
      return MBEDTLS_ECP_DP_BP256R1;
    case Curve::bp384:
      return MBEDTLS_ECP_DP_BP384R1;
    case Curve::bp512:
      return MBEDTLS_ECP_DP_BP512R1;
  }
  return MBEDTLS_ECP_DP_NONE;
}

// The point of `num`, read and checked on the curve, or d G when none is
// given.
int ec_point(mbedtls_ecp_group *grp, const EcNumbers &num, const mbedtls_mpi *d,
             mbedtls_ecp_point *q) {
  if (num.point.empty()) return mbedtls_ecp_mul(grp, q, d, &grp->G, jwt_rng, nullptr);
  int rc = mbedtls_ecp_point_read_binary(grp, q, num.point.data(), num.point.size());
  if (rc == 0) rc = mbedtls_ecp_check_pubkey(grp, q);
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
  // The loaders make RSA and EC keys only.
  return mbedtls_pk_get_type(pk) == MBEDTLS_PK_RSA ? KeyType::rsa : KeyType::ec;
}

size_t Key::bits() const {
  const mbedtls_pk_context *pk = pk_of(*this);
  return pk ? mbedtls_pk_get_bitlen(pk) : 0;
}

std::optional<Curve> Key::curve() const { return impl_ ? impl_->curve : std::nullopt; }

Outcome load_rsa(const RsaNumbers &num, Check check, Key &out) {
  // Longer numbers make no key; the library refuses them with the code of a
  // failed allocation.
  const RsaNumbers t = {trimmed(num.n), trimmed(num.e),  trimmed(num.d),  trimmed(num.p),
                        trimmed(num.q), trimmed(num.dp), trimmed(num.dq), trimmed(num.qi)};
  if (t.n.size() > MBEDTLS_MPI_MAX_SIZE || t.e.size() > MBEDTLS_MPI_MAX_SIZE) {
    out.reset();
    return refused();
  }
  mbedtls_pk_context *pk = setup(MBEDTLS_PK_RSA, out);
  if (!pk) return NO_MEMORY;
  mbedtls_rsa_context *rsa = mbedtls_pk_rsa(*pk);
  const bool priv = !num.d.empty();
  int rc = mbedtls_rsa_import_raw(rsa, t.n.data(), t.n.size(), given(t.p), t.p.size(), given(t.q),
                                  t.q.size(), given(t.d), t.d.size(), t.e.data(), t.e.size());
  const bool as_read = priv && check == Check::as_read && !num.dp.empty();
  if (rc == 0 && as_read) rc = import_crt(rsa, t);
  if (rc == 0) rc = mbedtls_rsa_complete(rsa);
  if (rc == 0) rc = mbedtls_rsa_check_pubkey(rsa);
  if (rc == 0 && priv && !as_read) rc = mbedtls_rsa_check_privkey(rsa);
  // A key file's CRT numbers are taken as it holds them: when they disagree
  // the library refuses what it signs with them.
  if (rc == 0 && priv && !as_read) rc = crt_agrees(rsa, num);
  if (rc != 0) return failure(rc, refused(), out);
  return DONE;
}

Outcome load_ec(const EcNumbers &num, Check check, Key &out) {
  out.reset();
  const mbedtls_ecp_group_id id = group_of(num.curve);
  EcGroup grp;
  Mpi d;
  EcPoint q;
  int rc = mbedtls_ecp_group_load(grp.get(), id);
  if (rc == 0 && !num.d.empty()) rc = mbedtls_mpi_read_binary(d.get(), num.d.data(), num.d.size());
  if (rc == 0 && !num.d.empty()) rc = mbedtls_ecp_check_privkey(grp.get(), d.get());
  if (rc != 0) return failure(rc, refused(), out);
  rc = ec_point(grp.get(), num, d.get(), q.get());
  if (rc != 0) return failure(rc, num.point.empty() ? refused() : refused(OFF_CURVE), out);

  mbedtls_pk_context *pk = setup(num.ecdh ? MBEDTLS_PK_ECKEY_DH : MBEDTLS_PK_ECKEY, out);
  if (!pk) return NO_MEMORY;
  mbedtls_ecp_keypair *kp = mbedtls_pk_ec(*pk);
  rc = mbedtls_ecp_set_public_key(id, kp, q.get());
  if (rc == 0 && !num.d.empty()) rc = mbedtls_ecp_read_key(id, kp, num.d.data(), num.d.size());
  if (rc != 0) return failure(rc, refused(), out);
  if (!num.d.empty() && !num.point.empty() && check == Check::pair) {
    // A second keypair holding the point alone, for the library's own check.
    Context<mbedtls_ecp_keypair, mbedtls_ecp_keypair_init, mbedtls_ecp_keypair_free> pub;
    rc = mbedtls_ecp_set_public_key(id, pub.get(), q.get());
    if (rc == 0) rc = mbedtls_ecp_check_pub_priv(pub.get(), kp, jwt_rng, nullptr);
    if (rc != 0) return failure(rc, refused(NOT_PAIR), out);
  }
  out.impl()->curve = num.curve;
  return DONE;
}

bool is_pair(const Key &pub, const Key &priv) {
  return pub && priv && mbedtls_pk_check_pair(pk_of(pub), pk_of(priv), jwt_rng, nullptr) == 0;
}

namespace {

// The key object a padding asks for: PKCS#1 v1.5 or PSS for RSA, none for EC;
// MBEDTLS_PK_NONE when it does not fit the key or the digest is not `h`'s.
mbedtls_pk_type_t scheme(const Key &key, Padding padding, const Digest &digest, Hash h) {
  if (!pk_of(key) || digest.len != hash_size(h) || digest.len == 0) return MBEDTLS_PK_NONE;
  if (key.type() != KeyType::rsa)
    return padding == Padding::none ? MBEDTLS_PK_ECKEY : MBEDTLS_PK_NONE;
  switch (padding) {
    case Padding::pkcs1_v15:
      return MBEDTLS_PK_RSA;
    case Padding::pss:
      return MBEDTLS_PK_RSASSA_PSS;
    case Padding::none:
      break;
  }
  return MBEDTLS_PK_NONE;
}

}  // namespace

Outcome verify_digest(const Key &key, Hash h, Padding padding, const Digest &digest,
                      std::span<const uint8_t> sig) {
  const mbedtls_pk_type_t type = scheme(key, padding, digest, h);
  if (type == MBEDTLS_PK_NONE) return refused();
  // PSS: MGF1 over the same digest, and a salt of exactly the digest's length.
  const mbedtls_pk_rsassa_pss_options pss = {md_type(h), static_cast<int>(digest.len)};
  const int rc =
      mbedtls_pk_verify_ext(type, type == MBEDTLS_PK_RSASSA_PSS ? &pss : nullptr, pk_of(key),
                            md_type(h), digest.bytes.data(), digest.len, sig.data(), sig.size());
  if (rc == 0) return DONE;
  return alloc_failed(rc) ? NO_MEMORY : refused();
}

// PSS signs with MGF1 over `h` (a key loaded from numbers names no digest of
// its own) and the longest salt up to the digest's length: the digest's
// length for every key of 2048 bits or more.
std::optional<size_t> sign_digest(const Key &key, Hash h, Padding padding, const Digest &digest,
                                  std::span<uint8_t> out) {
  const mbedtls_pk_type_t type = scheme(key, padding, digest, h);
  if (type == MBEDTLS_PK_NONE) return std::nullopt;
  size_t len = 0;
  if (mbedtls_pk_sign_ext(type, pk_of(key), md_type(h), digest.bytes.data(), digest.len, out.data(),
                          out.size(), &len, jwt_rng, nullptr) != 0 ||
      len > out.size())
    return std::nullopt;
  return len;
}

}  // namespace jwtlens::crypto
