// The crypto seam: the only door from the token layer to a crypto library.
// SHA-2 and HMAC over byte spans, and asymmetric keys behind an owning handle
// that loads from a key's numbers, tells its type, size and curve, and signs
// or verifies a digest. Key texts are read above it (jwt/key_reader.h). Two backends implement it,
// chosen when the library is configured (JWTLENS_CRYPTO): mbedtls.cpp and openssl.cpp; each defines
// these functions and its own `KeyImpl`, and both give the same answers.
#ifndef JWTLENS_CRYPTO_H
#define JWTLENS_CRYPTO_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <utility>

#include "crypto/outcome.h"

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

// The named curves a key may be on. Only P-256, P-384, P-521 and secp256k1
// (k256, ES256K) have an algorithm; keys on the others load, to be told apart
// and refused by name.
enum class Curve : uint8_t { p256, p384, p521, p192, p224, k192, k224, k256, bp256, bp384, bp512 };

struct KeyImpl;  // the backend's key object

// The owner of one parsed key, public or private; move-only. An empty handle
// has type none and size 0. A parsed public key can be kept and reused by
// one thread at a time (the key cache is per thread): what the functions
// below answer never changes, though verify_digest may keep its working
// state, public only, inside the key for the next call. A backend fills a
// handle with adopt() in load_rsa and load_ec.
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
  size_t bits() const;                               // modulus or field size in bits
  std::optional<Curve> curve() const;                // an EC key's curve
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

// Keys come in as their numbers only, read from their texts above this seam:
// big-endian unsigned integers, leading zeros allowed. A load is done; or
// refused, its detail OFF_CURVE (an EC point that is not on its curve),
// NOT_PAIR (an EC private scalar whose point is not the one given) or ""
// (the numbers make no key; RSA: also the private part not matching); or
// stopped for want of memory, when nothing is known of the numbers.
inline constexpr char OFF_CURVE[] = "point not on curve";
inline constexpr char NOT_PAIR[] = "scalar does not match the point";

// How far a private key's numbers are checked against each other. `pair`
// (a JWK): the private part must be that of the public one, or the numbers
// make no key. `as_read` (a key file): they are taken as the file holds them;
// an RSA key whose CRT numbers disagree loads and then does not sign, an EC
// point given beside its scalar is not compared with it.
enum class Check : uint8_t { pair, as_read };

// An RSA key: n and e, and for a private key d with p, q, dp, dq and qi each
// optional (empty spans); what is missing is derived, what is given must
// agree as `check` asks. The public part must make a key: an odd n of 128 to
// 8192 bits, an odd e of at least 3 below it.
struct RsaNumbers {
  std::span<const uint8_t> n, e, d, p, q, dp, dq, qi;
};
Outcome load_rsa(const RsaNumbers &num, Check check, Key &out);

// An EC key on `curve`: its point in the uncompressed or compressed form of
// SEC 1 (empty for a private key whose point is d times the generator), and
// for a private key the scalar d in [1, n) (empty for a public key). The
// point must lie on the curve and not be infinity. A key named for key
// agreement (`ecdh`) loads, and neither signs nor verifies.
struct EcNumbers {
  Curve curve = Curve::p256;
  std::span<const uint8_t> point, d;
  bool ecdh = false;
};
Outcome load_ec(const EcNumbers &num, Check check, Key &out);

// True when `priv` is the private half of `pub`.
bool is_pair(const Key &pub, const Key &priv);

// The RSA signature scheme of a call; EC keys take `none` (ECDSA). `pss` is
// RSASSA-PSS with MGF1 over `h` and a salt as long as the digest, which
// verification requires exactly.
enum class Padding : uint8_t { none, pkcs1_v15, pss };

// RSA keys verify signatures in `padding`, EC keys ECDSA signatures in DER.
// `digest` is the SHA-2 `h` of the signing input. Done when the signature is
// valid; refused when it is not (a padding that does not fit the key's type
// included); no memory when the library ran out of memory before it could
// tell.
Outcome verify_digest(const Key &key, Hash h, Padding padding, const Digest &digest,
                      std::span<const uint8_t> sig);

// Signs `digest` as verify_digest checks it, into `out`; the signature's
// length, or nothing on failure or when it would not fit.
std::optional<size_t> sign_digest(const Key &key, Hash h, Padding padding, const Digest &digest,
                                  std::span<uint8_t> out);

}  // namespace jwtlens::crypto

#endif
