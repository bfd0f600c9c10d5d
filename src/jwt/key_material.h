// Key material: what a key text holds once it is read for one purpose, and
// the one resolver that reads it. Every reading of a key text's form lives in
// resolve_key: a JWK or JWK Set, PEM, base64url DER, raw Ed25519 texts and
// HMAC secrets. Verification, signing and inspection ask it; verification
// keeps its parsed public keys in a per-thread cache.
#ifndef JWTLENS_KEY_MATERIAL_H
#define JWTLENS_KEY_MATERIAL_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/crypto.h"
#include "crypto/outcome.h"
#include "crypto/wipe.h"
#include "jwt/algs.h"
#include "jwt/jwk.h"
#include "jwt/key_reader.h"
#include "jwt/keys.h"

namespace jwtlens {

// A key read from PEM or DER: raw Ed25519 bytes, or a key handle.
struct ParsedKey {
  keys::KeyForm form = keys::KeyForm::rsa;
  Wiped<RAW_KEY_BYTES> raw;  // Ed25519: the public key, or a private key's seed
  crypto::Key key;           // RSA and EC
};

enum class Purpose : uint8_t { verify, sign, inspect };

struct KeyMaterial {
  enum class Kind : uint8_t {
    secret,      // `secret`: an HMAC secret
    ed25519,     // `ed25519`: the public key (verify) or the seed (sign)
    asymmetric,  // `key`: an RSA or EC key, or (inspect only) an Ed25519 one
    json,        // `json`: a JWK or a JWK Set, read further by the JWK paths
  };
  Kind kind = Kind::secret;
  bool is_private = false;  // inspect: the text was read for a private key
  HmacSecret secret;
  Wiped<RAW_KEY_BYTES> ed25519;
  const ParsedKey *key = nullptr;  // points at `owned` or into the key cache
  ParsedKey owned;
  jwk::KeyText json;
  bool json_read = false;
};

// The first step of resolve_key on its own, for a driver that must know
// early whether a text is a JWK Set: reads a JSON key text into `out.json`.
void read_json_form(const char *text, KeyMaterial &out);

// Reads `text` for `purpose` under the algorithm `alg` (null to inspect).
// Done with `out` filled; refused with the detail the purpose reports (a
// verification's "key_error" detail, a signing's message), or no memory.
// `text` may be null only to sign or inspect.
//
// The forms, by the first that applies:
//  - a text whose first non-blank character (a byte-order mark counts as a
//    blank) is "{": a JWK or a JWK Set; refused when it is not JSON; other
//    JSON keeps the meaning it has as text;
//  - inspect: PEM (any begin marker) read for a private key when it holds a
//    private-key block, else for a public key or certificate; otherwise a
//    secret;
//  - HMAC: the text, or its base64url decoding (kind "b64url"); verification
//    refuses PEM, JSON and base64url DER texts;
//  - EdDSA: verification reads PEM, JSON and base64url DER by the kind, else
//    64 hexadecimal digits or base64url of 32 bytes; signing reads 64
//    hexadecimal digits, PEM private keys (the kind plays no part), or
//    base64url of 32 bytes;
//  - RS, PS and ES names: PEM or base64url DER by the kind (signing: a PEM
//    private key when no kind is given); never an Ed25519 key.
Outcome resolve_key(const char *text, const KeyKind &kind, Purpose purpose, const Alg *alg,
                    KeyMaterial &out);

// ---------------------------------------------------------------- key cache

inline constexpr size_t KEY_CACHE_ENTRIES = 4;

// How a kept key was read from its text: as a key file (PEM or base64url
// DER), as raw Ed25519 bytes (64 hexadecimal digits or base64url of 32
// bytes), or as one entry of a JWK or JWK Set.
enum class KeySource : uint8_t { file, raw_ed25519, jwk };

// What names a cached key: SHA-256 of its text, how it was read, the one
// kind word that changes a key file's reading ("der_b64url"), and a JWK's
// place in its set (0 for a lone JWK). The text itself is not kept.
struct KeyId {
  crypto::Digest text_hash;
  KeySource source = KeySource::file;
  bool der_b64url = false;
  uint32_t entry = 0;
  bool operator==(const KeyId &o) const;
};

// `id` for `text`, read from `source` with the descriptor's `der_b64url`
// (a file's reading only); false when the hash ran out of memory.
bool key_id(std::string_view text, KeySource source, bool der_b64url, KeyId &id);

// At most KEY_CACHE_ENTRIES parsed public keys of one thread, of every form
// verification reads (key files, raw Ed25519 texts, JWKs and the entries of
// JWK Sets); the least recently used makes room. A text that holds any
// private-key block or private JWK member, or is read with a private kind,
// is never kept, nor is an HMAC secret. A hit gives the very key a fresh
// reading would, so no answer depends on the cache.
class KeyCache {
 public:
  // The key kept under `id`, now the most recently used, or null.
  const ParsedKey *find(const KeyId &id);
  // Keeps `key` under `id` in place of the least recently used entry.
  const ParsedKey *keep(const KeyId &id, ParsedKey &&key);

  size_t size() const;
  uint64_t hits() const { return hits_; }
  void clear();

 private:
  struct Entry {
    KeyId id;
    uint64_t used = 0;  // 0: empty
    ParsedKey key;
  };
  std::array<Entry, KEY_CACHE_ENTRIES> entries_;
  uint64_t clock_ = 0;
  uint64_t hits_ = 0;
};

// This thread's cache, made at its first use; null when there is no memory.
KeyCache *thread_key_cache();

}  // namespace jwtlens

#endif
