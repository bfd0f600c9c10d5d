// A small per-thread cache of parsed public keys for verification, keyed by
// the exact key text and the one kind word that changes how it is read
// ("der_b64url"). Private kinds are never kept: they are parsed per call, as
// signing keys are. A hit gives the very key a fresh parse would, so the
// answer of a call does not depend on the cache.
#ifndef JWTLENS_KEY_CACHE_H
#define JWTLENS_KEY_CACHE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crypto/crypto.h"
#include "crypto/wipe.h"
#include "jwt/keys.h"

namespace jwtlens {

inline constexpr size_t KEY_CACHE_ENTRIES = 4;

// What parse_asymmetric_key made of a key text: raw Ed25519 bytes, or a
// parsed key.
struct ParsedKey {
  bool raw = false;
  std::array<uint8_t, RAW_KEY_BYTES> raw_key{};
  crypto::Key key;
};

// At most KEY_CACHE_ENTRIES keys; the least recently used one makes room.
class KeyCache {
 public:
  // The key kept for this text and reading, now the most recently used, or
  // null.
  const ParsedKey *find(std::string_view text, bool der_b64url);
  // Keeps `key` under this text and reading in place of the least recently
  // used entry; the kept key, or null when the text cannot be copied.
  const ParsedKey *keep(std::string_view text, bool der_b64url, ParsedKey &&key);

  size_t size() const;
  uint64_t hits() const { return hits_; }
  void clear();

 private:
  struct Entry {
    WipedHeap text;  // a public key's text may carry other blocks too
    bool der_b64url = false;
    uint64_t used = 0;  // 0: empty
    ParsedKey key;
  };
  std::array<Entry, KEY_CACHE_ENTRIES> entries_;
  uint64_t clock_ = 0;
  uint64_t hits_ = 0;
};

// This thread's cache, made at its first use; null when there is no memory.
KeyCache *thread_key_cache();

// parse_asymmetric_key for a verification: 0 with `out` pointing at the
// parsed key, or the parser's code. Public kinds come from this thread's
// cache, or are parsed and kept; private kinds, and any key when the cache
// cannot be had, are parsed into `scratch`, with a key handle only when
// `handle` (as parse_asymmetric_key with a null `key`).
int32_t verification_key(const char *key_text, const KeyKind &kind, bool handle, ParsedKey &scratch,
                         const ParsedKey *&out);

}  // namespace jwtlens

#endif
