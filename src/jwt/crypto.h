// The crypto seam: the only door from the token layer to a crypto library.
// SHA-2 and HMAC over byte spans, and asymmetric keys behind an owning handle
// that loads from DER or PEM, tells its type and size, and signs or verifies
// a digest. Two backends implement it, chosen when the library is configured
// (JWTLENS_CRYPTO): crypto_mbedtls.cpp and crypto_openssl.cpp; each defines
// these functions and its own `KeyImpl`, and both give the same answers.
#ifndef JWTLENS_CRYPTO_H
#define JWTLENS_CRYPTO_H

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <utility>

namespace jwtlens::crypto {

// ---------------------------------------------------------------- digests

enum class Hash : uint8_t { none, sha256, sha384, sha512 };

inline constexpr size_t DIGEST_CAPACITY = 64;

// 32, 48 or 64; 0 for Hash::none.
constexpr size_t hash_size(Hash h) {
  switch (h) {
    case Hash::sha256:
      return 32;
    case Hash::sha384:
      return 48;
    case Hash::sha512:
      return 64;
    case Hash::none:
      break;
  }
  return 0;
}

// A digest or a MAC: the first `len` bytes of `bytes` hold it.
struct Digest {
  std::array<uint8_t, DIGEST_CAPACITY> bytes{};
  size_t len = 0;
  std::span<const uint8_t> view() const { return {bytes.data(), len}; }
};

// SHA-2 of `input`. False, with out.len 0, for Hash::none or a library
// failure, which for the other hashes is always want of memory.
bool sha2(Hash h, std::span<const uint8_t> input, Digest &out);

// SHA-512 of the concatenation of `parts`, for Ed25519, which hashes its
// inputs in pieces. False on a library failure.
bool sha512_parts(std::initializer_list<std::span<const uint8_t>> parts,
                  std::span<uint8_t, 64> out);

// HMAC with SHA-2 under `key` (any length, also 0), the only HMAC of the
// library: signing and verification both call it. False as for sha2. On the
// Mbed TLS build it takes no memory; on either build, no state derived from
// the key outlives the call.
bool hmac(Hash h, std::span<const uint8_t> key, std::span<const uint8_t> input, Digest &out);

// ---------------------------------------------------------------- keys

enum class KeyType : uint8_t { none, rsa, ec };

struct KeyImpl;  // the backend's key object

// The owner of one parsed key, public or private; move-only. An empty handle
// has type none and size 0. A parsed public key can be kept and reused by
// one thread at a time (the key cache is per thread): what the functions
// below answer never changes, though verify_digest may keep its working
// state, public only, inside the key for the next call. For EC keys, bits() tells the curve
// (256, 384, 521). A backend fills a handle with adopt(); keys built from
// their numbers (JWK) come in through load_rsa and load_ec.
class Key {
 public:
  Key() = default;
  Key(const Key &) = delete;
  Key &operator=(const Key &) = delete;
  Key(Key &&o) noexcept : impl_(o.impl_) { o.impl_ = nullptr; }
  Key &operator=(Key &&o) noexcept {
    if (this != &o) adopt(std::exchange(o.impl_, nullptr));
    return *this;
  }
  ~Key() { reset(); }

  explicit operator bool() const { return impl_ != nullptr; }
  KeyType type() const;
  size_t bits() const;                               // modulus or group order size in bits
  size_t bytes() const { return (bits() + 7) / 8; }  // an RSA signature's length
  void reset();

  KeyImpl *impl() const { return impl_; }
  void adopt(KeyImpl *impl) {
    reset();
    impl_ = impl;
  }

 private:
  KeyImpl *impl_ = nullptr;
};

// What every loader answers when the library ran out of memory on the way:
// the text may well hold a good key, so nothing may be concluded from it. No
// library code has this value.
inline constexpr int NO_MEMORY = INT_MIN;

// Parses a SubjectPublicKeyInfo (or PKCS#1 RSA public key), as DER or as PEM
// text whose span includes its NUL. 0 with the key in `out`, else a negative
// error code below -1 and `out` left empty: NO_MEMORY when memory ran out,
// else Mbed TLS's own code, unchanged, or, from OpenSSL, its reason code
// negated (-2 for a text refused by the backend's own reading). Both
// backends load exactly the same texts.
// `private_key` asks instead for a PKCS#8, PKCS#1 or SEC 1 private key; an EC
// key without its public point gets it derived.
int load_key(std::span<const uint8_t> der_or_pem, bool private_key, Key &out);

inline int load_public(std::span<const uint8_t> der_or_pem, Key &out) {
  return load_key(der_or_pem, false, out);
}
inline int load_private(std::span<const uint8_t> der_or_pem, Key &out) {
  return load_key(der_or_pem, true, out);
}

// Keys from their numbers, as a JWK gives them: big-endian unsigned integers,
// leading zeros allowed. How an import ended:
enum class Import : uint8_t {
  ok,
  invalid,    // the numbers make no key (RSA: also the private part not matching)
  off_curve,  // an EC point that is not on its curve
  not_pair,   // an EC private scalar whose point is not the one given
  no_memory,  // the library ran out of memory: nothing is known of the numbers
};

// An RSA key: n and e, and for a private key d with p, q, dp, dq and qi each
// optional (empty spans); what is missing is derived, what is given must
// agree, and a private key is checked against its public half.
struct RsaNumbers {
  std::span<const uint8_t> n, e, d, p, q, dp, dq, qi;
};
Import load_rsa(const RsaNumbers &num, Key &out);

enum class Curve : uint8_t { p256, p384, p521 };

// An EC key on `curve`: the point (x, y), each exactly the curve's coordinate
// size, and for a private key the scalar d (empty for a public key).
Import load_ec(Curve curve, std::span<const uint8_t> x, std::span<const uint8_t> y,
               std::span<const uint8_t> d, Key &out);

// The subject public key of an X.509 certificate, DER or PEM text whose span
// includes its NUL. Neither the chain nor the dates are looked at. 0, or a
// negative code as load_key's (NO_MEMORY included) with `out` left empty.
int load_certificate(std::span<const uint8_t> der_or_pem, Key &out);

// An RSA key's modulus, big-endian, into `out` (at least the key's bytes()):
// its length, or nothing for a key of another type or when memory ran out.
std::optional<size_t> rsa_modulus(const Key &key, std::span<uint8_t> out);

// True when `priv` is the private half of `pub`.
bool is_pair(const Key &pub, const Key &priv);

// The body of the first PEM block between the markers `begin` and `end` in
// the NUL-terminated `text`: its decoded length, or nothing when there is no
// such block or it does not decode (then `no_memory`, when given, tells
// whether memory ran out on the way). The bytes are copied into `out` only
// when they fit; the library's own copy is wiped.
std::optional<size_t> pem_body(const char *text, const char *begin, const char *end,
                               std::span<uint8_t> out, bool *no_memory = nullptr);

// How a signature check ended: no_memory when the library ran out of memory
// before it could tell valid from invalid.
enum class Verdict : uint8_t { valid, invalid, no_memory };

// RSA keys verify PKCS#1 v1.5 signatures, EC keys ECDSA signatures in DER.
// `digest` is the SHA-2 `h` of the signing input.
Verdict verify_digest(const Key &key, Hash h, const Digest &digest, std::span<const uint8_t> sig);

// Signs `digest` as verify_digest checks it, into `out`; the signature's
// length, or nothing on failure or when it would not fit.
std::optional<size_t> sign_digest(const Key &key, Hash h, const Digest &digest,
                                  std::span<uint8_t> out);

}  // namespace jwtlens::crypto

#endif
