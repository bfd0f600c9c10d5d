// The signature checks of verification by family (HMAC, Ed25519, RSA
// PKCS#1 v1.5, ECDSA), on key material in hand, and the JWK paths that choose
// the key of a JSON key text. The driver (jwt/verify.h) reads the key and
// calls these; nothing here calls back into it.
#ifndef JWTLENS_VERIFY_FAMILY_H
#define JWTLENS_VERIFY_FAMILY_H

#include <yyjson.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "jwt/algs.h"
#include "jwt/jwk.h"
#include "jwt/key_material.h"

namespace jwtlens {

inline constexpr size_t KID_CAPACITY = 256;  // a reported "kid", cut to 255 bytes

// What a family check answers: a verdict (valid, or invalid with the family's
// message), or a finished failure whose reason and detail are reported as is.
// A check that ran out of memory fails with `read` no_memory: it proves
// nothing of the key or the token, so no other key may be tried in its place.
struct FamilyResult {
  enum Status { valid, invalid, failed } status = valid;
  const char *reason = "";  // failed only
  const char *text = "";    // invalid: the message; failed: the detail
  Outcome read;
};

inline FamilyResult failed(const char *reason, const char *detail) {
  return {FamilyResult::failed, reason, detail, DONE};
}

inline constexpr const char *INTERNAL_ERROR = "internal_error";
inline constexpr const char *OUT_OF_MEMORY = "out of memory";

inline FamilyResult out_of_memory() {
  return {FamilyResult::failed, INTERNAL_ERROR, OUT_OF_MEMORY, NO_MEMORY};
}

// The failure of a key that did not read: "key_error" with `detail`, or out
// of memory.
inline FamilyResult unread_key(const Outcome &read, const char *detail) {
  return read.no_memory() ? out_of_memory() : failed("key_error", detail);
}

// The family checks on key material in hand: an HMAC secret, a raw Ed25519
// public key, an RSA or EC key handle (a PS name: "unsupported_alg"; an ES
// name refuses an EC key on another curve than its own).
FamilyResult check_hmac_secret(const Alg &alg, std::span<const uint8_t> secret,
                               std::string_view input, std::span<const unsigned char> sig);
FamilyResult check_ed25519_key(std::span<const uint8_t, RAW_KEY_BYTES> pub, std::string_view input,
                               std::span<const unsigned char> sig);
FamilyResult check_key_object(const Alg &alg, const char *alg_text, const crypto::Key &key,
                              std::string_view input, std::span<const unsigned char> sig);

// What verification under a JSON key text leaves beside its result: the text
// of a failure's detail, and the deciding key's "kid" ("" when it has none or
// no key decided).
struct KeyNote {
  // Empty texts; only their first bytes are set, as every write ends in a NUL.
  KeyNote() { message[0] = kid[0] = '\0'; }
  jwk::Message message;
  std::array<char, KID_CAPACITY> kid;
};

// The check for a JSON key text (jwk::is_json_key): a JWK, or the key
// of a set that the header's "kid" names, or without one each key of the set
// that fits `alg`, in order, until one verifies. A failure's detail may point
// into `note`, which must outlive the result.
FamilyResult check_json_key(const jwk::KeyText &text, const Alg &alg, const char *alg_text,
                            yyjson_val *header, std::string_view input,
                            std::span<const unsigned char> sig, KeyNote &note);

}  // namespace jwtlens

#endif
