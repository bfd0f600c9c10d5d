// Raw Ed25519 (RFC 8032, pure, no context): the three exported operations.
// The token layer calls these for "EdDSA" signing and verification.
#ifndef JWTLENS_ED25519_H
#define JWTLENS_ED25519_H

#include <stdint.h>

#if defined(JWTLENS_BUILDING)
#define JWTLENS_ED25519_API __attribute__((visibility("default")))
#else
#define JWTLENS_ED25519_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// 0, or -1 if a pointer is absent.
JWTLENS_ED25519_API int32_t ed25519_public_key(const uint8_t *seed, uint8_t *public_key_out);

// 0, or -1 if a pointer is absent (also a null message of length 0) or a
// big-number step fails.
JWTLENS_ED25519_API int32_t ed25519_sign(const uint8_t *seed, const uint8_t *message,
                                         uint64_t message_len, uint8_t *signature_out);

// 1 valid, 0 invalid, -1 if a pointer is absent.
JWTLENS_ED25519_API int32_t ed25519_verify(const uint8_t *public_key, const uint8_t *message,
                                           uint64_t message_len, const uint8_t *signature);

#ifdef __cplusplus
}
#endif

#endif
