// Verification: the driver of jwt_verify (order of checks, algorithm choice,
// signing input, time claims, result document) and the signature check of
// each family (HMAC, Ed25519, RSA PKCS#1 v1.5, ECDSA).
#ifndef JWTLENS_VERIFY_H
#define JWTLENS_VERIFY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "jwt/algs.h"
#include "jwt/keys.h"

namespace jwtlens {

inline constexpr size_t SIGNATURE_MAX = RSA_SIG_MAX;  // decoded signature
inline constexpr size_t DETAIL_CAPACITY = 128;        // 127 bytes and a NUL
inline constexpr size_t RESULT_ALG_CAPACITY = 32;     // 31 bytes and a NUL

// What a family check answers: a verdict (valid, or invalid with the family's
// message), or a finished failure whose reason and detail are reported as is.
struct FamilyResult {
  enum Status { valid, invalid, failed } status = valid;
  const char *reason = "";  // failed only
  const char *text = "";    // invalid: the message; failed: the detail
};

// Checks `sig` over `input` under the key text for the algorithm `alg`, by
// its family: HS names to HMAC, "EdDSA" to Ed25519, RS, PS and ES names to
// the public-key check. `alg_text` is the name as given, which the detail of
// a failure may be, so it must outlive the result.
FamilyResult check_signature(const Alg &alg, const char *alg_text, const char *key_text,
                             const KeyKind &kind, std::string_view input,
                             std::span<const unsigned char> sig);

// jwt_verify against a given clock reading: the whole call, result document
// published into g_out, the address stored through result_out when present.
const char *verify_token(const char *token, const char *key_text, const char *descriptor,
                         const char **result_out, int64_t now);

}  // namespace jwtlens

#endif
