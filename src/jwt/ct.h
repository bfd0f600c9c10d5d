// Character classes without branches on the character: the decoders of
// secrets (base64url, hexadecimal) read every byte the same way, so their
// timing tells nothing of the text beyond its length.
#ifndef JWTLENS_CT_H
#define JWTLENS_CT_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace jwtlens::ct {

// All ones when lo <= c <= hi, else 0; c, lo and hi are bytes.
constexpr uint32_t in_range(uint32_t c, uint32_t lo, uint32_t hi) {
  // Both differences are negative (bit 8 set) exactly inside the range.
  return 0u - ((((lo - 1 - c) & (c - hi - 1)) >> 8) & 1u);
}

// All ones when c == v, else 0.
constexpr uint32_t equals(uint32_t c, uint32_t v) { return in_range(c, v, v); }

// Whether `word` (1 to 32 bytes, public) occurs in `text`, in a time that
// depends on the lengths alone: each byte is compared with every letter of
// the word, and bit k of `state` tells that the last k + 1 bytes spell the
// word's first k + 1 letters.
constexpr bool contains(std::string_view text, std::string_view word) {
  uint32_t state = 0, found = 0;
  const uint32_t last = 1u << (word.size() - 1);
  for (const char c : text) {
    uint32_t letters = 0;
    for (size_t k = 0; k < word.size(); ++k)
      letters |= (equals(static_cast<unsigned char>(c), static_cast<unsigned char>(word[k])) & 1u)
                 << k;
    state = ((state << 1) | 1u) & letters;
    found |= state & last;
  }
  return found != 0;
}

}  // namespace jwtlens::ct

#endif
