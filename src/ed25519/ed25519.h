// Pure Ed25519 (RFC 8032, no context, no pre-hashing) over raw bytes: the
// library's own entry points. The exported ed25519_* functions of jwtlens.h
// wrap these; the token layer calls these directly.
#ifndef JWTLENS_ED25519_H
#define JWTLENS_ED25519_H

#include <cstdint>

namespace jwtlens::ed25519 {

// Writes the 32-byte public key of a 32-byte seed. 0, or -1 if a pointer is
// absent. Constant time in the seed.
int32_t public_key(const uint8_t *seed, uint8_t *public_key_out);

// Writes the 64-byte signature R || S of a message. 0, or -1 if a pointer is
// absent (also a null message of length 0). Constant time in the seed and
// the nonce.
int32_t sign(const uint8_t *seed, const uint8_t *message, uint64_t message_len,
             uint8_t *signature_out);

// verify's answers when it could not hash, and for a public key that cannot
// be right.
inline constexpr int32_t NO_HASH = -2;
inline constexpr int32_t BAD_KEY = -3;

// 1 when the signature is valid, 0 when not, -1 if a pointer is absent,
// NO_HASH when SHA-512 could not be computed (OpenSSL's takes memory),
// BAD_KEY when the public key is not canonical (y >= p) or has small order.
// Valid means R canonical and not of small order, S < L, and S B = R + k A
// without the cofactor. All inputs are public: variable time.
// A key seen for the second time gets a table of multiples of A, kept per
// thread for the last few keys, which halves verification under it.
int32_t verify(const uint8_t *public_key, const uint8_t *message, uint64_t message_len,
               const uint8_t *signature);

// How often this thread built a key's table and verified with one kept.
struct TableStats {
  uint64_t built = 0, used = 0;
};
TableStats table_stats();

}  // namespace jwtlens::ed25519

#endif
