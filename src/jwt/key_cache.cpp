#include "jwt/key_cache.h"

#include <cstring>
#include <utility>

#include "jwt/thread_slot.h"
#include "jwt/weak_rsa.h"

namespace jwtlens {

namespace {

constinit thread_local ThreadSlot<KeyCache> t_key_cache;

bool same_text(const WipedHeap &kept, std::string_view text) {
  return kept.span().size() == text.size() &&
         std::memcmp(kept.data(), text.data(), text.size()) == 0;
}

}  // namespace

const ParsedKey *KeyCache::find(std::string_view text, bool der_b64url) {
  for (Entry &e : entries_) {
    if (e.used != 0 && e.der_b64url == der_b64url && same_text(e.text, text)) {
      e.used = ++clock_;
      ++hits_;
      return &e.key;
    }
  }
  return nullptr;
}

const ParsedKey *KeyCache::keep(std::string_view text, bool der_b64url, ParsedKey &&key) {
  Entry *victim = &entries_[0];
  for (Entry &e : entries_)
    if (e.used < victim->used) victim = &e;
  WipedHeap copy(text.size());
  if (!copy) return nullptr;
  if (!text.empty()) std::memcpy(copy.data(), text.data(), text.size());
  victim->text = std::move(copy);
  victim->der_b64url = der_b64url;
  victim->used = ++clock_;
  victim->key.raw = key.raw;
  victim->key.raw_key = key.raw_key;
  victim->key.key = std::move(key.key);
  return &victim->key;
}

size_t KeyCache::size() const {
  size_t n = 0;
  for (const Entry &e : entries_) n += e.used != 0;
  return n;
}

void KeyCache::clear() {
  for (Entry &e : entries_) {
    e.text.release();
    e.key.key.reset();
    e.used = 0;
  }
  hits_ = 0;
}

KeyCache *thread_key_cache() { return t_key_cache.get(); }

int32_t verification_key(const char *key_text, const KeyKind &kind, bool handle, ParsedKey &scratch,
                         const ParsedKey *&out) {
  out = nullptr;
  KeyCache *cache = kind.private_key ? nullptr : thread_key_cache();
  const std::string_view text(key_text);
  const bool asked = handle;
  if (cache) {
    if (const ParsedKey *hit = cache->find(text, kind.der_b64url)) {
      out = hit;
      return 0;
    }
    handle = true;  // what is kept must serve every family
  }
  const int32_t rc = parse_asymmetric_key(key_text, kind, handle ? &scratch.key : nullptr,
                                          scratch.raw, scratch.raw_key);
  if (rc != 0) return rc;
  // Checked once, before the key is kept: a weak key is never cached, and is
  // refused to a caller that asked for its handle; to one that did not (a
  // raw key was wanted) it is what it would be without the cache.
  if (const int32_t weak = rsa_weakness(scratch.key)) {
    if (asked) return weak;
    out = &scratch;
    return 0;
  }
  const ParsedKey *kept = cache ? cache->keep(text, kind.der_b64url, std::move(scratch)) : nullptr;
  out = kept ? kept : &scratch;
  return 0;
}

}  // namespace jwtlens
