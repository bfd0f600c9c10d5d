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

namespace jwtlens {

inline constexpr size_t SIGNATURE_MAX = 512;       // decoded signature
inline constexpr size_t RSA_SIG_MIN = 256;         // 2048-bit modulus
inline constexpr size_t DETAIL_CAPACITY = 128;     // 127 bytes and a NUL
inline constexpr size_t RESULT_ALG_CAPACITY = 32;  // 31 bytes and a NUL
inline constexpr size_t ECDSA_DER_CAPACITY = 3 + 255;

enum class Family { hmac, ed25519, public_key };

// HS names go to HMAC, "EdDSA" to Ed25519, every other name to the public-key
// family (RS, PS and ES names once the driver has refused the rest).
Family select_family(const char *alg);

// What a family check answers: a verdict (valid, or invalid with the family's
// message), or a finished failure whose reason and detail are reported as is.
struct FamilyResult {
  enum Status { valid, invalid, failed } status = valid;
  const char *reason = "";  // failed only
  const char *text = "";    // invalid: the message; failed: the detail
};

// Checks `sig` over `input` under the key text for the algorithm `alg`. The
// detail of a failure may be `alg` itself, so it must outlive the result.
FamilyResult check_signature(const char *alg, const char *key_text, const char *kind,
                             std::string_view input, std::span<const unsigned char> sig);

using EcdsaDer = std::array<unsigned char, ECDSA_DER_CAPACITY>;

// Rewrites the raw r || s of a token (two big-endian halves of equal size) as
// the DER SEQUENCE of two INTEGERs. Returns the DER length, or -1 when the
// body exceeds 255 bytes or an INTEGER would need a long length form.
int32_t ecdsa_raw_to_der(std::span<const unsigned char> raw, EcdsaDer &der);

// jwt_verify against a given clock reading: the whole call, result document
// published into g_out, the address stored through result_out when present.
const char *verify_token(const char *token, const char *key_text, const char *descriptor,
                         const char **result_out, int64_t now);

}  // namespace jwtlens

#endif
