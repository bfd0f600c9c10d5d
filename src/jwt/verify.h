// Verification: the driver of jwt_verify (order of checks, algorithm choice,
// signing input, key, time and claim checks, result document). The family
// checks are in jwt/verify_family.h.
#ifndef JWTLENS_VERIFY_H
#define JWTLENS_VERIFY_H

#include <cstddef>
#include <cstdint>

#include "jwt/verify_family.h"

namespace jwtlens {

inline constexpr size_t SIGNATURE_MAX = RSA_SIG_MAX;  // decoded signature
inline constexpr size_t DETAIL_CAPACITY = 128;        // 127 bytes and a NUL
inline constexpr size_t RESULT_ALG_CAPACITY = 32;     // 31 bytes and a NUL

// jwt_verify against a given clock reading: the whole call, result document
// published into g_out, the address stored through result_out when present.
const char *verify_token(const char *token, const char *key_text, const char *descriptor,
                         const char **result_out, int64_t now);

}  // namespace jwtlens

#endif
