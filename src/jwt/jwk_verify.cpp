// Verification under JWKs and JWK Sets: choosing the key, then the family
// check on its material.
#include "jwt/jwk_keys.h"
#include "jwt/text.h"
#include "jwt/verify_family.h"

namespace jwtlens {

namespace {

FamilyResult check_material(const Alg &alg, const char *alg_text, const jwk::Jwk &key,
                            const jwk::Material &m, std::string_view input,
                            std::span<const unsigned char> sig) {
  switch (key.kty) {
    case jwk::Kty::oct:
      return check_hmac_secret(alg, m.secret, input, sig);
    case jwk::Kty::okp:
      return check_ed25519_key(std::span<const uint8_t, RAW_KEY_BYTES>(m.raw.bytes), input, sig);
    case jwk::Kty::rsa:
    case jwk::Kty::ec:
      break;
  }
  return check_key_object(alg, alg_text, m.key, input, sig);
}

// One JWK object, whose every defect is the answer.
FamilyResult check_entry(yyjson_val *obj, const Alg &alg, const char *alg_text,
                         std::string_view input, std::span<const unsigned char> sig,
                         KeyNote &note) {
  jwk::Jwk key;
  jwk::Material m;
  if (!jwk::prepare(obj, alg, jwk::Use::verify, key, m, note.message))
    return unread_key(m.read, note.message.data());  // its own defect, or no memory
  return check_material(alg, alg_text, key, m, input, sig);
}

// Without a "kid": the first valid verdict among the keys that fit, else the
// first key's own outcome. A key that memory kept from being read ends the
// search: it might have been the one.
FamilyResult check_each(const jwk::KeyText &text, const Alg &alg, const char *alg_text,
                        std::string_view input, std::span<const unsigned char> sig, KeyNote &note) {
  std::optional<FamilyResult> first;
  for (size_t i = 0; i < jwk::set_size(text); ++i) {
    yyjson_val *entry = jwk::set_entry(text, i);
    jwk::Jwk key;
    jwk::Material m;
    jwk::Message skipped;
    if (!jwk::prepare(entry, alg, jwk::Use::verify, key, m, skipped)) {
      if (m.read.no_memory()) return out_of_memory();
      continue;
    }
    const FamilyResult r = check_material(alg, alg_text, key, m, input, sig);
    if (r.status == FamilyResult::valid) {
      copy_cut(note.kid, key.kid.value_or(""));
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
  if (text.form != jwk::Form::set) return check_entry(text.root, alg, alg_text, input, sig, note);
  if (jwk::mixes_secret_and_public(text)) return failed("key_error", jwk::MIXED_SET);
  const std::optional<std::string_view> kid = jwk::header_kid(header);
  if (!kid) return check_each(text, alg, alg_text, input, sig, note);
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
  return check_entry(jwk::set_entry(text, *choice.at), alg, alg_text, input, sig, note);
}

}  // namespace jwtlens
