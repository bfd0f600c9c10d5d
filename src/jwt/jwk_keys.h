// JWKs made usable: the numbers of a read JWK (jwt/jwk.h) become a crypto key
// handle through the seam, an HMAC secret or raw Ed25519 bytes; and the one
// entry of a key text that serves a call is chosen.
#ifndef JWTLENS_JWK_KEYS_H
#define JWTLENS_JWK_KEYS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/crypto.h"
#include "crypto/wipe.h"
#include "jwt/jwk.h"

namespace jwtlens::jwk {

inline constexpr size_t ED25519_BYTES = 32;

// What a JWK gives a family: `key` for RSA and EC, `secret` (a view of the
// JWK's "k") for "oct", `raw` for OKP: the public key, or the seed when the
// key is private and asked to sign.
struct Material {
  crypto::Key key;
  std::span<const uint8_t> secret;
  Wiped<ED25519_BYTES> raw;
  Outcome read;  // no_memory: the numbers went unread, nothing is known of them
};

// Builds the material of a read JWK. RSA and EC numbers go to the seam (an
// RSA private key checked against its public half, an EC point checked on
// its curve); an Ed25519 "x" must be the public key of its "d". False with
// `err` saying why, or with `out.read` no_memory and `err` "out of memory"
// when the seam ran out of memory.
bool make_material(const Jwk &key, Use use, Material &out, Message &err);

// make_material, then the refusal of an RSA modulus with the ROCA
// fingerprint: a read JWK that fits made usable.
bool make_usable(const Jwk &key, Use use, Material &out, Message &err);

// Reads the JWK object, checks it fits `alg` for `use`, and makes its
// material: the whole path from an entry to a usable key. When memory ran
// out on the way, `out.read` is no_memory.
bool prepare(yyjson_val *obj, const Alg &alg, Use use, Jwk &key, Material &out, Message &err);

}  // namespace jwtlens::jwk

#endif
