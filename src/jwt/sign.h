// Signing: the driver of jwt_encode (parsing, compacting, the algorithm and
// its allow-list, the key, the token). The family steps are in
// jwt/sign_family.h.
#ifndef JWTLENS_SIGN_H
#define JWTLENS_SIGN_H

#include <array>
#include <cstddef>

#include "jwt/base64url.h"
#include "jwt/sign_family.h"

namespace jwtlens {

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
