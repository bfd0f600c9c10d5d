// The signature steps of signing by family, on key material in hand.
#include "jwt/sign_family.h"

#include <cstring>
#include <optional>

#include "ed25519/ed25519.h"
#include "jwt/ecdsa_sig.h"
#include "jwtlens.h"

namespace jwtlens {
namespace {

constexpr char HMAC_FAILED[] = "HMAC signing failed";
constexpr char ED25519_FAILED[] = "Ed25519 signing failed";
constexpr char KEY_UNPARSED[] = "private key parse failed";
constexpr char KEY_MISMATCH[] = "key does not match algorithm";
constexpr char ECDSA_FAILED[] = "ECDSA sign failed";
constexpr char DER_UNDECODED[] = "ECDSA DER decode failed";
constexpr char RSA_HASH_FAILED[] = "RSA hash failed";
constexpr char RSA_FAILED[] = "RSA sign failed";

constexpr size_t SEED_BYTES = JWTLENS_ED25519_SEED_BYTES;
constexpr size_t ED25519_SIGNATURE_BYTES = JWTLENS_ED25519_SIGNATURE_BYTES;
// A bound in bits, to compare with key.bits(): an RSA signature is as long as its modulus, so a
// key of this size signs in RSA_SIG_MIN bytes.
constexpr size_t RSA_KEY_BITS_MIN = 8 * RSA_SIG_MIN;

const char *sign_rsa(const crypto::Key &key, crypto::Hash h, std::span<const unsigned char> input,
                     Signature &out) {
  crypto::Digest d;
  if (!crypto::sha2(h, input, d)) return RSA_HASH_FAILED;
  const std::optional<size_t> len =
      crypto::sign_digest(key, h, crypto::Padding::pkcs1_v15, d, out.bytes);
  // The length is set only on success; after a failure the bytes may be partly written and must
  // not be read.
  if (!len) return RSA_FAILED;
  out.len = *len;
  return nullptr;
}

// The field size n comes from the name: the key is on the name's curve, or
// (an RSA key) signs something that is no ECDSA signature.
const char *sign_ecdsa(const crypto::Key &key, const Alg &alg, std::span<const unsigned char> input,
                       Signature &out) {
  // The DER form goes to a scratch buffer, since a token carries the two integers side by side at
  // fixed width instead.
  std::array<unsigned char, SIGNATURE_CAPACITY> der;
  crypto::Digest d;
  if (!crypto::sha2(alg.hash, input, d)) return ECDSA_FAILED;
  // sign_key_object checks the curve of EC keys only, so an RSA key gets this far under an ECDSA
  // name. It needs an RSA padding to sign at all, and its output is left for the DER decoding
  // below to turn down.
  const crypto::Padding padding =
      key.type() == crypto::KeyType::rsa ? crypto::Padding::pkcs1_v15 : crypto::Padding::none;
  const std::optional<size_t> der_len = crypto::sign_digest(key, alg.hash, padding, d, der);
  if (!der_len) return ECDSA_FAILED;
  const size_t n = alg.field_bytes;
  if (ecdsa_der_to_raw(std::span(der.data(), *der_len), n, out.bytes.data()) != 0)
    return DER_UNDECODED;
  // The length depends on the curve alone, not on the DER length: a 32-byte field gives 64 bytes.
  out.len = 2 * n;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// The families on key material in hand.

const char *unread_key_message(const Alg &alg) {
  switch (alg.family) {
    case Family::hmac:
      return HMAC_FAILED;
    case Family::ed25519:
      return ED25519_FAILED;
    case Family::rsa:
      return RSA_FAILED;
    case Family::ecdsa:
      return ECDSA_FAILED;
    case Family::unsecured:
    case Family::rsa_pss:
      break;
  }
  return KEY_UNPARSED;
}

// Copies the MAC whole, so its length is that of the hash: 32 bytes for SHA-256.
const char *sign_hmac_secret(const Alg &alg, std::span<const uint8_t> secret,
                             std::span<const unsigned char> input, Signature &out) {
  crypto::Digest mac;
  if (!crypto::hmac(alg.hash, secret, input, mac)) return HMAC_FAILED;
  std::memcpy(out.bytes.data(), mac.bytes.data(), mac.len);
  out.len = mac.len;
  return nullptr;
}

// Ed25519 hashes the message itself, so the input goes in undigested and no Alg is needed. The
// signature has one fixed size, which is why the length is a constant.
const char *sign_ed25519_seed(std::span<const uint8_t, SEED_BYTES> seed,
                              std::span<const unsigned char> input, Signature &out) {
  if (ed25519::sign(seed.data(), input.data(), input.size(), out.bytes.data()) != 0)
    return ED25519_FAILED;
  out.len = ED25519_SIGNATURE_BYTES;
  return nullptr;
}

// Sets apart only the PS and ECDSA families; whatever else arrives with a long enough RSA key is
// signed with PKCS#1 v1.5. Callers must therefore send HMAC and Ed25519 names to their own
// functions.
const char *sign_key_object(const Alg &alg, const crypto::Key &key,
                            std::span<const unsigned char> input, Signature &out) {
  if (alg.family == Family::rsa_pss) return KEY_MISMATCH;
  if (alg.family == Family::ecdsa) {
    // Compared before signing, because sign_ecdsa takes the field size from the name and would lay
    // out another curve's integers at the wrong width.
    if (key.type() == crypto::KeyType::ec && key.curve() != alg.curve) return KEY_MISMATCH;
    return sign_ecdsa(key, alg, input, out);
  }
  // Shorter RSA keys make signatures that verification refuses.
  if (key.type() != crypto::KeyType::rsa || key.bits() < RSA_KEY_BITS_MIN) return KEY_MISMATCH;
  return sign_rsa(key, alg.hash, input, out);
}

}  // namespace jwtlens
