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

// Whether `word` (public) occurs in `text`, in a time that depends on the
// lengths alone: at every position each letter of the word is compared, and
// the differences are gathered without a branch.
constexpr bool contains(std::string_view text, std::string_view word) {
  uint32_t found = 0;
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    uint32_t diff = 0;
    for (size_t k = 0; k < word.size(); ++k)
      diff |= static_cast<uint32_t>(static_cast<unsigned char>(text[i + k]) ^
                                    static_cast<unsigned char>(word[k]));
    found |= (diff - 1) >> 31;  // 1 exactly when every letter matched
  }
  return found != 0;
}

}  // namespace jwtlens::ct

#endif
