// Copying texts into fixed buffers.
#ifndef JWTLENS_TEXT_H
#define JWTLENS_TEXT_H

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace jwtlens {

// Copies at most N - 1 bytes of src into a fixed buffer, with a NUL.
template <size_t N>
void copy_cut(std::array<char, N> &dst, std::string_view src) {
  size_t n = src.size() < N - 1 ? src.size() : N - 1;
  src.copy(dst.data(), n);
  dst[n] = '\0';
}

// The bytes of a text, for the byte-span interfaces.
inline std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t *>(s.data()), s.size()};
}

}  // namespace jwtlens

#endif
