// Verification under JWKs and JWK Sets: choosing the key, then the family
// check on its material.
#include "jwt/jwk_keys.h"
#include "jwt/key_material.h"
#include "jwt/text.h"
#include "jwt/verify_family.h"

namespace jwtlens {

namespace {

// The cache's name for one JSON key text, made when an entry first asks.
class TextId {
 public:
  explicit TextId(const jwk::KeyText &text) : text_(text) {}

  // This thread's cache and the name of the text's entry `i`; null when
  // the text may not be kept (it holds a private or secret member) or
  // memory ran out.
  KeyCache *cache(size_t i, KeyId &id) {
    if (!tried_) {
      tried_ = true;
      if (!jwk::holds_private_member(text_) && key_id(text_.json, KeySource::jwk, false, id_))
        cache_ = thread_key_cache();
    }
    id = id_;
    id.entry = static_cast<uint32_t>(i);
    return cache_;
  }

 private:
  const jwk::KeyText &text_;
  bool tried_ = false;
  KeyCache *cache_ = nullptr;
  KeyId id_;
};

// One entry made usable to verify: the JWK as read, and its material; the
// RSA or EC key is the material's own or one kept in the cache.
struct EntryKey {
  jwk::Jwk jwk;
  jwk::Material m;
  const crypto::Key *key = &m.key;

  void use(const ParsedKey &kept) {
    if (jwk.kty == jwk::Kty::okp)
      m.raw.bytes = kept.raw.bytes;
    else
      key = &kept.key;
  }
};

// Keeps the material made for entry `id` of a text, moved out of `m`.
const ParsedKey &keep(KeyCache &cache, const KeyId &id, jwk::Kty kty, jwk::Material &m) {
  ParsedKey p;
  p.form = kty == jwk::Kty::rsa  ? keys::KeyForm::rsa
           : kty == jwk::Kty::ec ? keys::KeyForm::ec
                                 : keys::KeyForm::ed25519;
  p.raw.bytes = m.raw.bytes;
  p.key = std::move(m.key);
  return *cache.keep(id, std::move(p));
}

// Entry `i` of the text read, checked to fit `alg`, and made usable: its
// public key from the cache when kept there, else made (and kept when the
// text may be). Every defect is found as without the cache: the entry is
// read and fitted first, and only a key that was made usable is kept.
bool prepare_entry(yyjson_val *obj, size_t i, const Alg &alg, TextId &text, EntryKey &e,
                   jwk::Message &err) {
  if (!jwk::parse_jwk(obj, e.jwk, err)) {
    e.m.read = e.jwk.read;
    return false;
  }
  if (!jwk::fits(e.jwk, alg, jwk::Use::verify, err)) return false;
  KeyId id;
  KeyCache *cache = e.jwk.is_private ? nullptr : text.cache(i, id);
  if (const ParsedKey *kept = cache ? cache->find(id) : nullptr) {
    e.use(*kept);
    return true;
  }
  if (!jwk::make_usable(e.jwk, jwk::Use::verify, e.m, err)) return false;
  if (cache) e.use(keep(*cache, id, e.jwk.kty, e.m));
  return true;
}

FamilyResult check_material(const Alg &alg, const char *alg_text, const EntryKey &e,
                            std::string_view input, std::span<const unsigned char> sig) {
  switch (e.jwk.kty) {
    case jwk::Kty::oct:
      return check_hmac_secret(alg, e.m.secret, input, sig);
    case jwk::Kty::okp:
      return check_ed25519_key(std::span<const uint8_t, RAW_KEY_BYTES>(e.m.raw.bytes), input, sig);
    case jwk::Kty::rsa:
    case jwk::Kty::ec:
      break;
  }
  return check_key_object(alg, alg_text, *e.key, input, sig);
}

// One JWK object, whose every defect is the answer.
FamilyResult check_entry(yyjson_val *obj, size_t i, const Alg &alg, const char *alg_text,
                         TextId &text, std::string_view input, std::span<const unsigned char> sig,
                         KeyNote &note) {
  EntryKey e;
  if (!prepare_entry(obj, i, alg, text, e, note.message))
    return unread_key(e.m.read, note.message.data());  // its own defect, or no memory
  return check_material(alg, alg_text, e, input, sig);
}

// Without a "kid": the first valid verdict among the keys that fit, else the
// first key's own outcome. A key that memory kept from being read ends the
// search: it might have been the one.
FamilyResult check_each(const jwk::KeyText &set, const Alg &alg, const char *alg_text, TextId &text,
                        std::string_view input, std::span<const unsigned char> sig, KeyNote &note) {
  std::optional<FamilyResult> first;
  for (size_t i = 0; i < jwk::set_size(set); ++i) {
    EntryKey e;
    jwk::Message skipped;
    if (!prepare_entry(jwk::set_entry(set, i), i, alg, text, e, skipped)) {
      if (e.m.read.no_memory()) return out_of_memory();
      continue;
    }
    const FamilyResult r = check_material(alg, alg_text, e, input, sig);
    if (r.status == FamilyResult::valid) {
      copy_cut(note.kid, e.jwk.kid.value_or(""));
      return r;
    }
    if (r.read.no_memory()) return r;
    if (!first) first = r;
  }
  return first ? *first : failed("key_error", "no key of the set fits the algorithm");
}

}  // namespace

FamilyResult check_json_key(const jwk::KeyText &text, const Alg &alg, const char *alg_text,
                            yyjson_val *header, std::string_view input,
                            std::span<const unsigned char> sig, KeyNote &note) {
  if (text.read.no_memory()) return out_of_memory();  // never a secret instead
  TextId id(text);
  if (text.form != jwk::Form::set)
    return check_entry(text.root, 0, alg, alg_text, id, input, sig, note);
  if (jwk::mixes_secret_and_public(text)) return failed("key_error", jwk::MIXED_SET);
  const std::optional<std::string_view> kid = jwk::header_kid(header);
  if (!kid) return check_each(text, alg, alg_text, id, input, sig, note);
  const jwk::KidChoice choice = jwk::choose_kid(text, *kid, alg, jwk::Use::verify);
  if (choice.read.no_memory()) return out_of_memory();
  if (choice.ambiguous) {
    jwk::say_ambiguous(note.message, *kid);
    return failed("key_error", note.message.data());
  }
  if (!choice.at) {
    jwk::say(note.message, "no key with kid \"%.*s\"", *kid);
    return failed("key_error", note.message.data());
  }
  copy_cut(note.kid, *kid);
  return check_entry(jwk::set_entry(text, *choice.at), *choice.at, alg, alg_text, id, input, sig,
                     note);
}

}  // namespace jwtlens
