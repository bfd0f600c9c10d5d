// The two forms of an ECDSA signature: raw r || s (two big-endian halves of
// n bytes each) in tokens, a DER SEQUENCE of two INTEGERs for the crypto
// library. The two conversions are inverses on every raw signature.
#ifndef JWTLENS_ECDSA_SIG_H
#define JWTLENS_ECDSA_SIG_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace jwtlens {

// The longest DER form: a 0x81 long length and a 255-byte body.
inline constexpr size_t ECDSA_DER_CAPACITY = 3 + 255;
using EcdsaDer = std::array<unsigned char, ECDSA_DER_CAPACITY>;

// Rewrites raw r || s as DER. Returns the DER length, or -1 for an odd or
// empty input, a body over 255 bytes, or an INTEGER that would need a long
// length form.
int32_t ecdsa_raw_to_der(std::span<const unsigned char> raw, EcdsaDer &der);

// DER into raw r || s of 2n bytes, each half left-padded with zeros. 0, or -1
// for DER that does not convert (raw_out may then hold part of the result).
int32_t ecdsa_der_to_raw(std::span<const unsigned char> der, size_t n, unsigned char *raw_out);

}  // namespace jwtlens

#endif
