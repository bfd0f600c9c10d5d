#include "jwt/key_material.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "crypto/thread_slot.h"
#include "jwt/base64url.h"
#include "jwt/ct.h"
#include "jwt/hex.h"
#include "jwt/text.h"
#include "jwt/weak_rsa.h"

namespace jwtlens {

namespace {

// How each purpose words a key it cannot use.
struct Words {
  const char *hmac_unread;     // the secret does not decode
  const char *ed25519_unread;  // no Ed25519 key or seed in the text
  const char *key_unread;      // no RSA or EC key in the text
  const char *is_ed25519;      // an Ed25519 key given to an RS, PS or ES name
};

constexpr Words VERIFY_WORDS = {"bad HMAC key", "Ed25519 key could not be parsed",
                                "key parse failed", "key is Ed25519, expected RSA/EC"};
constexpr Words SIGN_WORDS = {"HMAC signing failed", "Ed25519 seed could not be parsed",
                              "private key parse failed", "key does not match algorithm"};
constexpr const char *NOT_JSON = "key text is not valid JSON";
constexpr const char *KEY_MISMATCH = "key does not match algorithm";

const Words &words(Purpose p) { return p == Purpose::sign ? SIGN_WORDS : VERIFY_WORDS; }

constexpr size_t ED25519_TEXT_DECODED = 64;

// ---------------------------------------------------------------- PEM and DER

// PEM armour, a JSON key or base64url DER: never an HMAC secret, and the
// texts that Ed25519 verification reads as key files. The text may be a
// secret: looking for the armour takes the same time whatever its characters.
bool looks_asymmetric(const char *text, const KeyKind &kind) {
  return text[0] == '{' || ct::contains(text, "BEGIN") || kind.der_b64url;
}

// A key file read and loaded into `out`. An RSA key with the ROCA
// fingerprint is refused to verify and to sign with (`purpose`), before it
// is loaded or cached.
Outcome parse_key(const char *text, keys::Reading reading, Purpose purpose, ParsedKey &out) {
  keys::ReadKey read;
  Outcome r = keys::read_key(text, reading, read);
  if (!r.ok()) return r;
  const keys::KeyNumbers &num = read.num;
  if (purpose != Purpose::inspect && num.form == keys::KeyForm::rsa && roca_fingerprint(num.rsa.n))
    return refused(ROCA_WEAK);
  out.form = num.form;
  if (num.form == keys::KeyForm::ed25519) {
    std::memcpy(out.raw.data(), num.ed25519.data(), RAW_KEY_BYTES);
    return DONE;
  }
  return keys::load_numbers(num, out.key);
}

bool cacheable(const char *text, const KeyKind &kind) {
  return !kind.private_key && !keys::has_private_block(text);
}

// 64 hexadecimal digits, or base64url of exactly 32 bytes. A 64-character
// text with any other character is nothing: reading it leniently would turn
// the stray pairs into zero bytes.
bool raw_ed25519(std::string_view text, Wiped<RAW_KEY_BYTES> &out) {
  if (text.size() == 2 * RAW_KEY_BYTES) return hex::decode(text, out.span());
  Wiped<ED25519_TEXT_DECODED> buf;
  if (b64url::decode(text, buf.span()) != RAW_KEY_BYTES) return false;
  std::memcpy(out.data(), buf.data(), RAW_KEY_BYTES);
  return true;
}

// The public key of a text read from `source` (a file or raw Ed25519 bytes).
Outcome read_public(const char *text, const KeyKind &kind, KeySource source, ParsedKey &out) {
  if (source == KeySource::file)
    return parse_key(text, {kind.private_key, kind.der_b64url}, Purpose::verify, out);
  out.form = keys::KeyForm::ed25519;
  return raw_ed25519(text, out.raw) ? DONE : refused();
}

// A verification key: from this thread's cache, or read (and kept when it
// may be). `out.key` points at it.
Outcome verification_key(const char *text, const KeyKind &kind, KeySource source,
                         KeyMaterial &out) {
  KeyCache *cache = cacheable(text, kind) ? thread_key_cache() : nullptr;
  KeyId id;
  // The hash fails only for want of memory; the key is then read uncached.
  if (cache && !key_id(text, source, kind.der_b64url, id)) cache = nullptr;
  if (cache) {
    if ((out.key = cache->find(id))) return DONE;
  }
  const Outcome r = read_public(text, kind, source, out.owned);
  if (!r.ok()) return r;
  out.key = cache ? cache->keep(id, std::move(out.owned)) : &out.owned;
  return DONE;
}

// The key of an RS, PS or ES name.
Outcome object_key(const char *text, const KeyKind &kind, Purpose purpose, KeyMaterial &out) {
  const Words &w = words(purpose);
  out.kind = KeyMaterial::Kind::asymmetric;
  Outcome r = DONE;
  if (purpose == Purpose::verify) {
    r = verification_key(text, kind, KeySource::file, out);
  } else if (!text) {
    return refused(w.key_unread);
  } else {
    // An empty kind signs with a PEM private key.
    r = parse_key(text, {kind.named ? kind.private_key : true, kind.der_b64url}, purpose,
                  out.owned);
    out.key = &out.owned;
  }
  if (r.no_memory()) return NO_MEMORY;
  if (r.refused() && r.detail == ROCA_WEAK) return r;
  if (!r.ok()) return refused(w.key_unread);
  if (out.key->form == keys::KeyForm::ed25519) return refused(w.is_ed25519);
  return DONE;
}

// ---------------------------------------------------------------- Ed25519

Outcome ed25519_key(const char *text, const KeyKind &kind, Purpose purpose, KeyMaterial &out) {
  const char *unread = words(purpose).ed25519_unread;
  out.kind = KeyMaterial::Kind::ed25519;
  if (!text) return refused(unread);
  const std::string_view s(text);
  // Signing reads 64 digits before anything else; verification reads key
  // files first.
  const bool key_file = purpose == Purpose::verify
                            ? looks_asymmetric(text, kind)
                            : s.size() != 2 * RAW_KEY_BYTES && ct::contains(s, "BEGIN");
  if (s.empty() && !key_file) return refused(unread);
  // Signing keeps nothing: its raw text is a seed.
  if (purpose != Purpose::verify && !key_file)
    return raw_ed25519(s, out.ed25519) ? DONE : refused(unread);
  Outcome r = DONE;
  if (purpose == Purpose::verify) {
    r = verification_key(text, kind, key_file ? KeySource::file : KeySource::raw_ed25519, out);
  } else {
    r = parse_key(text, {true, false}, purpose, out.owned);
    out.key = &out.owned;
  }
  if (r.no_memory()) return NO_MEMORY;
  if (!r.ok() || out.key->form != keys::KeyForm::ed25519) return refused(unread);
  out.ed25519.bytes = out.key->raw.bytes;
  out.key = nullptr;
  return DONE;
}

// ---------------------------------------------------------------- HMAC

Outcome hmac_secret(const char *text, const KeyKind &kind, Purpose purpose, KeyMaterial &out) {
  out.kind = KeyMaterial::Kind::secret;
  if (purpose == Purpose::verify && looks_asymmetric(text, kind)) return refused(KEY_MISMATCH);
  const Outcome r = resolve_hmac_key(text, kind, out.secret);
  if (r.refused()) return refused(words(purpose).hmac_unread);
  // An unset secret variable would accept every token signed with no key:
  // whatever the empty key signs, anyone can sign.
  if (r.ok() && out.secret.bytes.empty())
    return refused(purpose == Purpose::verify ? "empty HMAC secret" : words(purpose).hmac_unread);
  return r;
}

// ---------------------------------------------------------------- inspection

// What a text that carries PEM markers holds: read for a private key when it
// has a private-key block, else for a public key or certificate.
Outcome inspected(const char *text, KeyMaterial &out) {
  // The text may be a secret: the markers are looked for in a time that
  // depends on its length alone.
  const std::string_view s(text);
  const bool armour = ct::contains(s, "-----BEGIN ");
  const bool pub = ct::contains(s, "BEGIN PUBLIC KEY");
  const bool priv = ct::contains(s, "BEGIN PRIVATE KEY");
  const bool pem = armour || pub || priv;
  if (!pem) {
    out.kind = KeyMaterial::Kind::secret;
    return DONE;
  }
  out.kind = KeyMaterial::Kind::asymmetric;
  out.is_private = priv || keys::has_private_block(s);
  out.key = &out.owned;
  return parse_key(text, {out.is_private, false}, Purpose::inspect, out.owned);
}

}  // namespace

void read_json_form(const char *text, KeyMaterial &out) {
  if (out.json_read) return;
  jwk::read_key_text(text, out.json);
  out.json_read = true;
}

Outcome resolve_key(const char *text, const KeyKind &kind, Purpose purpose, const Alg *alg,
                    KeyMaterial &out) {
  read_json_form(text, out);
  if (out.json.read.no_memory()) {  // the JWK paths answer it: never a secret instead
    out.kind = KeyMaterial::Kind::json;
    return purpose == Purpose::inspect ? NO_MEMORY : DONE;
  }
  switch (out.json.form) {
    case jwk::Form::jwk:
    case jwk::Form::set:
      out.kind = KeyMaterial::Kind::json;
      return DONE;
    case jwk::Form::not_json:
      return refused(NOT_JSON);
    case jwk::Form::bad:
      // Other JSON keeps its meaning as text, but is no key to look at.
      if (purpose == Purpose::inspect && !out.json.leading_blank) return refused();
      break;
    case jwk::Form::other:
      break;
  }
  if (purpose == Purpose::inspect) {
    if (!text) return DONE;
    return inspected(text, out);
  }
  switch (alg->family) {
    case Family::hmac:
      return hmac_secret(text, kind, purpose, out);
    case Family::ed25519:
      return ed25519_key(text, kind, purpose, out);
    default:
      return object_key(text, kind, purpose, out);
  }
}

// ---------------------------------------------------------------- key cache

namespace {

constinit thread_local ThreadSlot<KeyCache> t_key_cache;

}  // namespace

bool KeyId::operator==(const KeyId &o) const {
  return source == o.source && der_b64url == o.der_b64url && entry == o.entry &&
         text_hash.len == o.text_hash.len &&
         std::memcmp(text_hash.bytes.data(), o.text_hash.bytes.data(), text_hash.len) == 0;
}

bool key_id(std::string_view text, KeySource source, bool der_b64url, KeyId &id) {
  id.source = source;
  id.der_b64url = source == KeySource::file && der_b64url;
  id.entry = 0;
  return crypto::sha2(crypto::Hash::sha256, bytes_of(text), id.text_hash);
}

const ParsedKey *KeyCache::find(const KeyId &id) {
  for (Entry &e : entries_) {
    if (e.used != 0 && e.id == id) {
      e.used = ++clock_;
      ++hits_;
      return &e.key;
    }
  }
  return nullptr;
}

const ParsedKey *KeyCache::keep(const KeyId &id, ParsedKey &&key) {
  Entry *victim = &entries_[0];
  for (Entry &e : entries_)
    if (e.used < victim->used) victim = &e;
  victim->id = id;
  victim->used = ++clock_;
  victim->key.form = key.form;
  victim->key.raw.bytes = key.raw.bytes;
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
    e.key.key.reset();
    e.used = 0;
  }
  hits_ = 0;
}

KeyCache *thread_key_cache() { return t_key_cache.get(); }

}  // namespace jwtlens
