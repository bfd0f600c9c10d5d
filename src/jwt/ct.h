// Character classes without branches on the character: the decoders of
// secrets (base64url, hexadecimal) read every byte the same way, so their
// timing tells nothing of the text beyond its length.
#ifndef JWTLENS_CT_H
#define JWTLENS_CT_H

#include <cstdint>

namespace jwtlens::ct {

// All ones when lo <= c <= hi, else 0; c, lo and hi are bytes.
constexpr uint32_t in_range(uint32_t c, uint32_t lo, uint32_t hi) {
  // Both differences are negative (bit 8 set) exactly inside the range.
  return 0u - ((((lo - 1 - c) & (c - hi - 1)) >> 8) & 1u);
}

// All ones when c == v, else 0.
constexpr uint32_t equals(uint32_t c, uint32_t v) { return in_range(c, v, v); }

}  // namespace jwtlens::ct

#endif
