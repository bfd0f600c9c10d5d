// Certificates whose subject key is Ed25519, which the crypto backends'
// certificate readers do not take: a small strict DER reader of our own that
// walks only as far as the key and checks the shape of everything around it.
#ifndef JWTLENS_CERT_DER_H
#define JWTLENS_CERT_DER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace jwtlens {

inline constexpr size_t CERT_ED25519_KEY_BYTES = 32;

// True when `der` is exactly one X.509 certificate in DER (definite, shortest
// lengths; every element inside its container; nothing after it) whose
// SubjectPublicKeyInfo is the 44-byte Ed25519 form (RFC 8410: OID 1.3.101.112,
// no parameters, a 32-byte key); then `key` holds that key. Neither the
// certificate's signature, its algorithm, names, dates nor extensions are
// judged beyond their shape. On false `key` is untouched.
bool certificate_ed25519_key(std::span<const uint8_t> der,
                             std::array<uint8_t, CERT_ED25519_KEY_BYTES> &key);

}  // namespace jwtlens

#endif
