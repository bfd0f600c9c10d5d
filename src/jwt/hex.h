// Hexadecimal texts of secret bytes (raw Ed25519 seeds and public keys).
#ifndef JWTLENS_HEX_H
#define JWTLENS_HEX_H

#include <cstdint>
#include <span>
#include <string_view>

namespace jwtlens::hex {

// Decodes exactly 2 * out.size() characters, either case, into out; false
// when the length differs or any character is not a hexadecimal digit (out
// then holds nothing of use). Constant time in the characters' values.
bool decode(std::string_view text, std::span<uint8_t> out);

}  // namespace jwtlens::hex

#endif
