// The crypto seam on Mbed TLS: every Mbed TLS call of the token layer.
#include <mbedtls/md.h>
#include <mbedtls/pem.h>
#include <mbedtls/pk.h>

#include <cstring>
#include <new>
#include <utility>

#include "jwt/crypto.h"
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

bool hmac(Hash h, std::span<const uint8_t> key, std::span<const uint8_t> input, Digest &out) {
  out.len = 0;
  const mbedtls_md_info_t *md = md_info(h);
  if (!md || mbedtls_md_hmac(md, key.data(), key.size(), input.data(), input.size(),
                             out.bytes.data()) != 0)
    return false;
  out.len = hash_size(h);
  return true;
}

// ---------------------------------------------------------------- keys

struct KeyImpl {
  Context<mbedtls_pk_context, mbedtls_pk_init, mbedtls_pk_free> pk;
};

namespace {

mbedtls_pk_context *pk_of(const Key &key) {
  return key ? const_cast<mbedtls_pk_context *>(key.impl()->pk.get()) : nullptr;
}

// `len` includes the NUL for PEM. Some EC private keys carry no public point,
// which Mbed TLS then derives with a random generator.
int load(std::span<const uint8_t> data, bool priv, Key &out) {
  out.reset();
  KeyImpl *impl = new (std::nothrow) KeyImpl;
  if (!impl) return MBEDTLS_ERR_PK_ALLOC_FAILED;
  out.adopt(impl);
  mbedtls_pk_context *pk = impl->pk.get();
  const int rc =
      priv ? mbedtls_pk_parse_key(pk, data.data(), data.size(), nullptr, 0, jwt_rng, nullptr)
           : mbedtls_pk_parse_public_key(pk, data.data(), data.size());
  if (rc != 0) out.reset();
  return rc;
}

}  // namespace

Key &Key::operator=(Key &&o) noexcept {
  if (this != &o) adopt(std::exchange(o.impl_, nullptr));
  return *this;
}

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

size_t Key::bytes() const { return (bits() + 7) / 8; }

int load_public(std::span<const uint8_t> der_or_pem, Key &out) {
  return load(der_or_pem, false, out);
}

int load_private(std::span<const uint8_t> der_or_pem, Key &out) {
  return load(der_or_pem, true, out);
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
