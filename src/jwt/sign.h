// Signing: the signature step of jwt_encode, one routine per family (HMAC,
// Ed25519, RSA PKCS#1 v1.5, ECDSA).
#ifndef JWTLENS_SIGN_H
#define JWTLENS_SIGN_H

#include <yyjson.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "jwt/algs.h"
#include "jwt/base64url.h"
#include "jwt/jwk.h"
#include "jwt/keys.h"

namespace jwtlens {

// Bounds RSA keys to 4096 bits and holds the longest DER ECDSA signature.
inline constexpr size_t SIGNATURE_CAPACITY = 512;

struct Signature {
  std::array<unsigned char, SIGNATURE_CAPACITY> bytes;
  size_t len = 0;
};

// Signs `input` under the algorithm `alg` (any family but the unsecured one).
// Returns null with the signature in `out`, or the failure message, a static
// text. Whatever it acquired is released before it returns.
const char *sign_input(const Alg &alg, const char *key_text, const KeyKind &kind,
                       std::span<const unsigned char> input, Signature &out);

// The families on key material in hand: an HMAC secret, an Ed25519 seed, an
// RSA or EC key handle (a PS name, or an RS name with an EC key, is "key does
// not match algorithm"). As sign_input answers.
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

// sign_input for a JSON key text: a private JWK, or the key of a set that the
// header's "kid" names. A failure's text may be written into `message`.
const char *sign_json_key(const jwk::KeyText &text, const Alg &alg, yyjson_val *header,
                          std::span<const unsigned char> input, Signature &out,
                          jwk::Message &message);

inline constexpr size_t ALG_CAPACITY = 32;   // the header's "alg", cut to 31 bytes
inline constexpr size_t COMPACT_MAX = 8191;  // a compacted header or payload
inline constexpr size_t ENCODED_PART_MAX = b64url::encoded_len(COMPACT_MAX);  // 10922
inline constexpr size_t SIGNING_INPUT_MAX = 2 * ENCODED_PART_MAX + 1;         // 21845
inline constexpr size_t TOKEN_MAX =
    SIGNING_INPUT_MAX + 1 + b64url::encoded_len(SIGNATURE_CAPACITY);  // 22529

// What a signing call makes: a token, or the message of the step that failed.
struct Encoded {
  bool too_large = false;                 // an input over 16383 bytes: a fixed answer
  const char *error = nullptr;            // a static text
  std::array<char, TOKEN_MAX + 1> token;  // set by encode_token
  std::array<char, ALG_CAPACITY> alg;
  jwk::Message message{};  // a failure's text when it is not a static one

  void fail(const char *text) { error = text; }
};

// The whole of jwt_encode but its answer: parses, compacts and signs.
void encode_token(const char *header_json, const char *payload_json, const char *key_text,
                  const char *descriptor, Encoded &out);

// jwt_encode's answer for `e`, published into g_out.
const char *publish_encoded(const Encoded &e);

}  // namespace jwtlens

#endif
