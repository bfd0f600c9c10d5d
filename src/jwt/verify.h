// Verification: the driver of jwt_verify (order of checks, algorithm choice,
// signing input, time claims, result document) and the signature check of
// each family (HMAC, Ed25519, RSA PKCS#1 v1.5, ECDSA).
#ifndef JWTLENS_VERIFY_H
#define JWTLENS_VERIFY_H

#include <yyjson.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "jwt/algs.h"
#include "jwt/jwk.h"
#include "jwt/keys.h"

namespace jwtlens {

inline constexpr size_t SIGNATURE_MAX = RSA_SIG_MAX;  // decoded signature
inline constexpr size_t DETAIL_CAPACITY = 128;        // 127 bytes and a NUL
inline constexpr size_t RESULT_ALG_CAPACITY = 32;     // 31 bytes and a NUL
inline constexpr size_t KID_CAPACITY = 256;           // a reported "kid", cut to 255 bytes

// What a family check answers: a verdict (valid, or invalid with the family's
// message), or a finished failure whose reason and detail are reported as is.
struct FamilyResult {
  enum Status { valid, invalid, failed } status = valid;
  const char *reason = "";  // failed only
  const char *text = "";    // invalid: the message; failed: the detail
};

inline FamilyResult failed(const char *reason, const char *detail) {
  return {FamilyResult::failed, reason, detail};
}

inline constexpr const char *INTERNAL_ERROR = "internal_error";
inline constexpr const char *OUT_OF_MEMORY = "out of memory";

// The failure of a check that ran out of memory: it proves nothing of the
// key or the token, so no other key may be tried in its place.
inline FamilyResult out_of_memory() { return failed(INTERNAL_ERROR, OUT_OF_MEMORY); }
inline bool is_out_of_memory(const FamilyResult &r) {
  return r.status == FamilyResult::failed && r.text == OUT_OF_MEMORY;
}

// Checks `sig` over `input` under the key text for the algorithm `alg`, by
// its family: HS names to HMAC, "EdDSA" to Ed25519, RS, PS and ES names to
// the public-key check. `alg_text` is the name as given, which the detail of
// a failure may be, so it must outlive the result.
FamilyResult check_signature(const Alg &alg, const char *alg_text, const char *key_text,
                             const KeyKind &kind, std::string_view input,
                             std::span<const unsigned char> sig);

// The family checks on key material in hand: an HMAC secret, a raw Ed25519
// public key, an RSA or EC key handle (a PS name: "unsupported_alg").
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
  jwk::Message message{};
  std::array<char, KID_CAPACITY> kid{};
};

// check_signature for a JSON key text (jwk::is_json_key): a JWK, or the key
// of a set that the header's "kid" names, or without one each key of the set
// that fits `alg`, in order, until one verifies. A failure's detail may point
// into `note`, which must outlive the result.
FamilyResult check_json_key(const jwk::KeyText &text, const Alg &alg, const char *alg_text,
                            yyjson_val *header, std::string_view input,
                            std::span<const unsigned char> sig, KeyNote &note);

// jwt_verify against a given clock reading: the whole call, result document
// published into g_out, the address stored through result_out when present.
const char *verify_token(const char *token, const char *key_text, const char *descriptor,
                         const char **result_out, int64_t now);

}  // namespace jwtlens

#endif
