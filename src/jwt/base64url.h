// Base64url without padding (RFC 4648 section 5), sized: every length is a
// size_t and every buffer a span that says its own capacity.
#ifndef JWTLENS_BASE64URL_H
#define JWTLENS_BASE64URL_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace jwtlens::b64url {

inline constexpr char ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Characters the encoding of n bytes takes, without a NUL.
constexpr size_t encoded_len(size_t n) { return 4 * (n / 3) + (n % 3 == 0 ? 0 : n % 3 + 1); }

// The most bytes n characters decode to.
constexpr size_t decoded_max(size_t n) { return 3 * (n / 4) + 3 * (n % 4) / 4; }

// Writes the text and a NUL into dst; its length, or nothing (dst untouched)
// when text and NUL do not fit.
std::optional<size_t> encode(std::span<const uint8_t> src, std::span<char> dst);

// What decode_count answers for a text that does not decode.
inline constexpr size_t UNDECODED = SIZE_MAX;

// Decodes src; the first "=" ends the input. The byte count, or UNDECODED for
// a character outside the alphabet or output beyond dst (which may then hold
// part of the output). Trailing bits that do not make a byte are dropped
// unchecked. Constant time in the characters' values: secrets go through it.
size_t decode_count(std::string_view src, std::span<uint8_t> dst);

// decode_count without the AVX2 steps it takes where the processor has them:
// what runs elsewhere, for the tests to hold to the same answers.
size_t decode_portable_count(std::string_view src, std::span<uint8_t> dst);

// decode_count as an optional, made in the caller: returned from the codec,
// an optional would come back through memory, and wait there.
inline std::optional<size_t> decode(std::string_view src, std::span<uint8_t> dst) {
  const size_t n = decode_count(src, dst);
  return n == UNDECODED ? std::nullopt : std::optional<size_t>(n);
}
inline std::optional<size_t> decode_portable(std::string_view src, std::span<uint8_t> dst) {
  const size_t n = decode_portable_count(src, dst);
  return n == UNDECODED ? std::nullopt : std::optional<size_t>(n);
}

}  // namespace jwtlens::b64url

#endif
