// Copying texts into fixed buffers.
#ifndef JWTLENS_TEXT_H
#define JWTLENS_TEXT_H

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace jwtlens {

// The length of the longest prefix of `text` of at most `max` bytes that ends
// at a UTF-8 character boundary: a cut never splits a character, so a cut
// text of valid UTF-8 stays valid. Texts of at most `max` bytes are whole.
constexpr size_t utf8_cut_len(std::string_view text, size_t max) {
  if (text.size() <= max) return text.size();
  size_t n = max;
  // A continuation byte (10xxxxxx) at the cut means a character straddles it.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// Copies at most N - 1 bytes of a text into a fixed buffer, with a NUL, cut
// at a character boundary.
template <size_t N>
void copy_cut(std::array<char, N> &dst, std::string_view src) {
  const size_t n = utf8_cut_len(src, N - 1);
  src.copy(dst.data(), n);
  dst[n] = '\0';
}

// The bytes of a text, for the byte-span interfaces.
inline std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t *>(s.data()), s.size()};
}

}  // namespace jwtlens

#endif
