// Signing: the signature step of jwt_encode, one routine per family (HMAC,
// Ed25519, RSA PKCS#1 v1.5, ECDSA), and the DER to raw r||s conversion.
#ifndef JWTLENS_SIGN_H
#define JWTLENS_SIGN_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace jwtlens {

// Bounds RSA keys to 4096 bits and holds the longest DER ECDSA signature.
inline constexpr size_t SIGNATURE_CAPACITY = 512;

struct Signature {
  std::array<unsigned char, SIGNATURE_CAPACITY> bytes;
  size_t len = 0;
};

// Signs `input` under the algorithm `alg` (a known name other than "none").
// Returns null with the signature in `out`, or the failure message, a static
// text. Whatever it acquired is released before it returns.
const char *sign_input(const char *alg, const char *key_text, const char *kind,
                       std::span<const unsigned char> input, Signature &out);

// A DER SEQUENCE of two INTEGERs, r and s, into raw r || s of 2n bytes, each
// half big-endian and left-padded with zeros. 0, or -1 for DER that does not
// convert (raw_out may then hold part of the result).
int32_t ecdsa_der_to_raw(std::span<const unsigned char> der, size_t n, unsigned char *raw_out);

}  // namespace jwtlens

#endif
