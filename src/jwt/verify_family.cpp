// The family checks of verification, on key material in hand.
#include "jwt/verify_family.h"

#include <cstring>

#include "ed25519/ed25519.h"
#include "jwt/ecdsa_sig.h"
#include "jwt/text.h"
#include "jwtlens.h"

namespace jwtlens {

namespace {

constexpr const char *LENGTH_MISMATCH = "signature length does not match algorithm";

FamilyResult valid() { return {}; }
FamilyResult invalid(const char *message) { return {FamilyResult::invalid, "", message, DONE}; }

// The family's verdict from the library's.
FamilyResult verdict(const Outcome &v, const char *mismatch) {
  if (v.no_memory()) return out_of_memory();
  return v.ok() ? valid() : invalid(mismatch);
}

// Equal when every byte is; reads all n bytes whatever they hold.
bool ct_equal(const unsigned char *a, const unsigned char *b, size_t n) {
  uint32_t diff = 0;
  for (size_t i = 0; i < n; i++) diff |= static_cast<uint32_t>(a[i] ^ b[i]);
  return ((diff - 1) >> 8) & 1;  // 1 exactly when diff is 0
}

// RS names in PKCS#1 v1.5, PS names in PSS.
FamilyResult verify_rsa(const crypto::Key &key, const Alg &alg, const crypto::Digest &digest,
                        std::span<const unsigned char> sig) {
  // The driver lets any length from 256 to 512 bytes through; the key decides.
  if (key.type() == crypto::KeyType::rsa && key.bytes() != sig.size())
    return failed("signature_mismatch", LENGTH_MISMATCH);
  const bool pss = alg.family == Family::rsa_pss;
  return verdict(
      crypto::verify_digest(key, alg.hash, pss ? crypto::Padding::pss : crypto::Padding::pkcs1_v15,
                            digest, sig),
      pss ? "RSA-PSS verify failed" : "RSA verify failed");
}

FamilyResult verify_ecdsa(const crypto::Key &key, const Alg &alg, const crypto::Digest &digest,
                          std::span<const unsigned char> sig) {
  if (sig.size() != 2 * alg.field_bytes) return invalid("ECDSA verify failed");
  EcdsaDer der;
  const int32_t der_len = ecdsa_raw_to_der(sig, der);
  if (der_len < 0) return failed("signature_mismatch", "ECDSA DER encode failed");
  return verdict(crypto::verify_digest(key, alg.hash, crypto::Padding::none, digest,
                                       std::span(der.data(), static_cast<size_t>(der_len))),
                 "ECDSA verify failed");
}

}  // namespace

// ---------------------------------------------------------------- on key material

FamilyResult check_hmac_secret(const Alg &alg, std::span<const uint8_t> secret,
                               std::string_view input, std::span<const unsigned char> sig) {
  crypto::Digest mac;
  // The MAC of a name with a digest fails only for want of memory.
  if (!crypto::hmac(alg.hash, secret, bytes_of(input), mac)) return out_of_memory();
  const bool same = mac.len == sig.size() && ct_equal(mac.bytes.data(), sig.data(), sig.size());
  return same ? valid() : invalid("HMAC mismatch");
}

FamilyResult check_ed25519_key(std::span<const uint8_t, RAW_KEY_BYTES> pub, std::string_view input,
                               std::span<const unsigned char> sig) {
  if (sig.size() != JWTLENS_ED25519_SIGNATURE_BYTES) return invalid("Ed25519 verify failed");
  const int32_t r = ed25519::verify(pub.data(), reinterpret_cast<const uint8_t *>(input.data()),
                                    input.size(), sig.data());
  if (r == ed25519::NO_HASH) return out_of_memory();
  if (r == ed25519::BAD_KEY) return failed("key_error", "Ed25519 key is not a valid public key");
  return r == 1 ? valid() : invalid("Ed25519 verify failed");
}

FamilyResult check_key_object(const Alg &alg, const char *alg_text, const crypto::Key &key,
                              std::string_view input, std::span<const unsigned char> sig) {
  if (alg.family == Family::refused) return failed("unsupported_alg", alg_text);
  // An ES name takes EC keys on its own curve only; an RSA key simply fails.
  if (alg.family == Family::ecdsa && key.type() == crypto::KeyType::ec && key.curve() != alg.curve)
    return failed("key_error", "key does not match algorithm");
  crypto::Digest digest;
  // Every RS, PS and ES name has a digest, whose computation fails only for
  // want of memory.
  if (!crypto::sha2(alg.hash, bytes_of(input), digest)) return out_of_memory();
  if (alg.family == Family::ecdsa) return verify_ecdsa(key, alg, digest, sig);
  return verify_rsa(key, alg, digest, sig);
}

}  // namespace jwtlens
