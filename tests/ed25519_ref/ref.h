// The reference engine of the Ed25519 tests: the same three operations as
// the library's, by the plain method (ten 26-bit limbs, double-and-add, big
// numbers modulo L). Test code only; the engine is compared with it.
#ifndef JWTLENS_TESTS_ED25519_REF_REF_H
#define JWTLENS_TESTS_ED25519_REF_REF_H

#include <cstdint>

namespace jwtlens::ed25519_ref {

// 0, or -1 if a pointer is absent or hashing fails.
int32_t public_key(const uint8_t *seed, uint8_t *public_key_out);

// 0, or -1 if a pointer is absent (also a null message of length 0) or
// hashing fails.
int32_t sign(const uint8_t *seed, const uint8_t *message, uint64_t message_len,
             uint8_t *signature_out);

// 1 valid, 0 invalid, -1 if a pointer is absent. S is tested only for its
// top bit: S + L verifies here.
int32_t verify(const uint8_t *public_key, const uint8_t *message, uint64_t message_len,
               const uint8_t *signature);

}  // namespace jwtlens::ed25519_ref

#endif
