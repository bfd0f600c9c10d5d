// The signature steps of signing by family (HMAC, Ed25519, RSA PKCS#1 v1.5,
// ECDSA), on key material in hand, and the JWK path that picks the signing
// key of a JSON key text. The driver (jwt/sign.h) reads the key and calls
// these; nothing here calls back into it.
#ifndef JWTLENS_SIGN_FAMILY_H
#define JWTLENS_SIGN_FAMILY_H

#include <yyjson.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "jwt/algs.h"
#include "jwt/jwk.h"
#include "jwt/key_material.h"

namespace jwtlens {

// Bounds RSA keys to 4096 bits and holds the longest DER ECDSA signature.
inline constexpr size_t SIGNATURE_CAPACITY = 512;

struct Signature {
  std::array<unsigned char, SIGNATURE_CAPACITY> bytes;
  size_t len = 0;
};

// The families on key material in hand: an HMAC secret, an Ed25519 seed, an
// RSA or EC key handle (a PS name, an RS name with an EC key, or an ES name
// with an EC key on another curve than its own, is "key does not match algorithm"). Each
// answers null with the signature in `out`, or the failure message, a
// static text.
const char *sign_hmac_secret(const Alg &alg, std::span<const uint8_t> secret,
                             std::span<const unsigned char> input, Signature &out);
const char *sign_ed25519_seed(std::span<const uint8_t, 32> seed,
                              std::span<const unsigned char> input, Signature &out);
const char *sign_key_object(const Alg &alg, const crypto::Key &key,
                            std::span<const unsigned char> input, Signature &out);

// The message when memory ran out while the signing key was read: the key
// may well be good, so it is the family's own signing failure, as an
// exhausted heap is for HMAC, never that the key does not parse. (A PS name
// never signs: its message stays the parse failure.)
const char *unread_key_message(const Alg &alg);

// Signing under a JSON key text: a private JWK, or the key of a set that the
// header's "kid" names. A failure's text may be written into `message`.
const char *sign_json_key(const jwk::KeyText &text, const Alg &alg, yyjson_val *header,
                          std::span<const unsigned char> input, Signature &out,
                          jwk::Message &message);

}  // namespace jwtlens

#endif
