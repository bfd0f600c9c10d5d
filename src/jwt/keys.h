// Keys: the key descriptor and its kind words, HMAC secrets, and loading of
// PEM and base64url DER keys into Mbed TLS contexts or raw Ed25519 bytes.
#ifndef JWTLENS_KEYS_H
#define JWTLENS_KEYS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "jwt/resources.h"

namespace jwtlens {

inline constexpr size_t DESCRIPTOR_MAX = 1023;
inline constexpr size_t KIND_CAPACITY = 64;
inline constexpr size_t OVERRIDE_CAPACITY = 32;
inline constexpr size_t KEY_TEXT_MAX = 8190;  // PEM text handed to Mbed TLS
inline constexpr size_t KEY_BUFFER = 8192;
inline constexpr size_t RAW_KEY_BYTES = 32;

// The kind acts only through the words it contains (case-sensitive).
inline bool kind_has(const char *kind, const char *word) {
  return std::strstr(kind, word) != nullptr;
}

// Reads {"kind":..,"alg_override":..} into a 64-byte kind and a 32-byte
// override; every defect leaves both empty. Never fails.
void parse_key_format(const char *descriptor, char *kind_out, char *override_out);

struct KeyFormat {
  std::array<char, KIND_CAPACITY> kind{};
  std::array<char, OVERRIDE_CAPACITY> alg_override{};
};
inline KeyFormat parse_key_format(const char *descriptor) {
  KeyFormat f;
  parse_key_format(descriptor, f.kind.data(), f.alg_override.data());
  return f;
}

// The HMAC secret: the key text itself, or its base64url decoding when the
// kind contains "b64url" (then *to_free_out owns the bytes). 0, or -1 for an
// absent key, no memory or bad base64url, with nothing left allocated.
int32_t resolve_hmac_key(const char *key, const char *kind, const unsigned char **secret_out,
                         int32_t *secret_len_out, HeapBytes *to_free_out);

// Loads key_text by the kind's "private" and "der_b64url" words. 0 with
// *raw_flag_out 1 and 32 raw Ed25519 bytes in raw_key_out, or 0 with the key
// in ctx; -1 for bad base64url, an empty or over-long PEM text, or no ctx
// and no raw key; any other negative value is Mbed TLS's error, unchanged.
// ctx may be null.
int32_t parse_asymmetric_key(const char *key_text, const char *kind, mbedtls_pk_context *ctx,
                             int32_t *raw_flag_out, unsigned char *raw_key_out);

}  // namespace jwtlens

#endif
