// Scalars modulo the group order L = 2^252 + 27742317777372353535851937790883648493,
// as 32 little-endian bytes. Fixed size, no allocation; everything here but
// sc_is_canonical runs in the same time for every value.
#ifndef JWTLENS_ED25519_SCALAR_H
#define JWTLENS_ED25519_SCALAR_H

#include <array>
#include <cstdint>
#include <span>

#include "ed25519/field.h"

namespace jwtlens::ed25519 {

using In64 = std::span<const uint8_t, 64>;

// L, little-endian.
inline constexpr Bytes32 L_BYTES = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// out = x mod L, x any 64-byte number.
void sc_reduce(Out32 out, In64 x);

// out = (a * b + c) mod L, a, b and c any 32-byte numbers.
void sc_muladd(Out32 out, In32 a, In32 b, In32 c);

// Whether s < L. Inputs are public: variable time.
bool sc_is_canonical(In32 s);

}  // namespace jwtlens::ed25519

#endif
