// The one reader of key texts: PEM armour and its labels, then the DER forms
// of RSA, EC and Ed25519 keys and of X.509 certificates, into the numbers the
// crypto seam loads keys from. Strict and short: every form is one small
// function over der.h, and nothing here knows a crypto library.
#ifndef JWTLENS_KEY_READER_H
#define JWTLENS_KEY_READER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "crypto/crypto.h"
#include "crypto/outcome.h"
#include "crypto/wipe.h"

namespace jwtlens::keys {

inline constexpr size_t PEM_TEXT_MAX = 8190;  // a longer PEM text is refused
inline constexpr size_t DER_MAX = 8192;       // decoded base64url DER
inline constexpr size_t ED25519_BYTES = 32;

// ---------------------------------------------------------------- PEM armour

// The labels a key text may carry, in the order they are looked for.
enum class Label : uint8_t {
  rsa_public,         // RSA PUBLIC KEY: PKCS#1 RSAPublicKey
  spki,               // PUBLIC KEY: SubjectPublicKeyInfo
  rsa_private,        // RSA PRIVATE KEY: PKCS#1 RSAPrivateKey
  sec1,               // EC PRIVATE KEY: SEC 1 ECPrivateKey
  pkcs8,              // PRIVATE KEY: PKCS#8 PrivateKeyInfo
  encrypted_private,  // ENCRYPTED PRIVATE KEY: never read (there is no password)
  certificate,        // CERTIFICATE: X.509
};

// The first block labelled `label` in the NUL-terminated `text`, found as
// begin marker, an optional blank and CR, a line feed, then the first end
// marker of the whole text after it: nothing when there is none. Else its
// body decoded into `body` and `len`, refused when it is not base64 with
// line breaks (LF or CRLF) anywhere and blanks only before a line break or
// at the end, whole groups of four, at most two "=" and only last, or when
// it is empty or encrypted ("Proc-Type: 4,ENCRYPTED"). `used`, when given,
// receives the length of text up to the block's end marker and one optional
// blank, CR and LF.
std::optional<Outcome> read_pem(const char *text, Label label, WipedHeap &body, size_t &len,
                                size_t *used = nullptr);

// True when the text carries a PEM begin marker of any label.
bool has_pem_block(std::string_view text);

// True when the text carries a begin marker of a private-key label (any
// label ending in "PRIVATE KEY").
bool has_private_block(std::string_view text);

// ---------------------------------------------------------------- numbers

enum class KeyForm : uint8_t { rsa, ec, ed25519 };

struct EcDomain;

// A named curve the readers know. Compressed points are read only where the
// square root is one exponentiation (p = 3 mod 4); elsewhere such a point is
// one the reader cannot read (a private key then derives its point).
struct CurveInfo {
  std::span<const uint8_t> oid;  // the OID's contents
  crypto::Curve curve;
  size_t bits;        // field size
  size_t coordinate;  // bytes of a coordinate and of d
  bool compressed_ok;
  const EcDomain *domain = nullptr;  // when a key may spell the curve out in full
};

// What a key file holds, as views into the bytes it was read from.
struct KeyNumbers {
  KeyForm form = KeyForm::rsa;
  bool is_private = false;
  crypto::RsaNumbers rsa;
  const CurveInfo *curve = nullptr;  // EC only
  crypto::EcNumbers ec;
  std::span<const uint8_t> ed25519;  // the public key, or a private key's seed
};

// A read key: `num` points into `der`, which holds the decoded DER and wipes it.
struct ReadKey {
  WipedHeap der;
  KeyNumbers num;
};

// ---------------------------------------------------------------- forms

// DER of one form into numbers. Key structures are read as they are written
// by every common tool: definite lengths in any long form, INTEGERs as
// unsigned, and (as other readers do) data after a SubjectPublicKeyInfo or
// inside an ECPrivateKey after its known members is not looked at. An EC
// key's curve is a named-curve OID, or ECParameters spelling out exactly the
// domain of P-256, P-384, P-521 or secp256k1, which is then that curve.
Outcome read_rsa_public(std::span<const uint8_t> der, KeyNumbers &out);
Outcome read_spki(std::span<const uint8_t> der, KeyNumbers &out);
Outcome read_rsa_private(std::span<const uint8_t> der, KeyNumbers &out);
Outcome read_sec1(std::span<const uint8_t> der, const CurveInfo *outer, KeyNumbers &out);
Outcome read_pkcs8(std::span<const uint8_t> der, KeyNumbers &out);

// The subject key of exactly one X.509 certificate in DER (definite, shortest
// lengths; every element inside its container; the algorithm named alike
// twice; nothing after it). Neither its signature, names, dates nor
// extensions are judged beyond their shape.
Outcome read_certificate(std::span<const uint8_t> der, KeyNumbers &out);

// ---------------------------------------------------------------- key texts

// How a key text is read: as PEM or as base64url DER, public or private.
struct Reading {
  bool private_key = false;
  bool der_b64url = false;
};

// Reads a key text. PEM: the labels of the reading in order (RSA PUBLIC
// KEY, PUBLIC KEY; or RSA PRIVATE KEY, EC PRIVATE KEY, PRIVATE KEY,
// ENCRYPTED PRIVATE KEY); the first found decides, read or refused. A public
// reading in which no key block reads takes the first certificate's subject
// key, when every CERTIFICATE block reads. Base64url DER: public forms
// PKCS#1 then SubjectPublicKeyInfo; private forms PKCS#8, PKCS#1, SEC 1. A
// private reading also takes an Ed25519 SubjectPublicKeyInfo.
Outcome read_key(const char *text, Reading reading, ReadKey &out);

// Loads read numbers through the seam, as they were read (crypto::Check::as_read).
// Ed25519 numbers load no handle: `key` stays empty.
Outcome load_numbers(const KeyNumbers &num, crypto::Key &key);

}  // namespace jwtlens::keys

#endif
