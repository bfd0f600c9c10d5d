// Signing with a private JWK, or with the key of a JWK Set that the header's
// "kid" names.
#include "jwt/jwk_keys.h"
#include "jwt/sign_family.h"

namespace jwtlens {

namespace {

// The JWK object that signs: the JWK itself, or the set's entry named by the
// header; null with `message` saying why not.
yyjson_val *signing_entry(const jwk::KeyText &text, const Alg &alg, yyjson_val *header,
                          jwk::Message &message) {
  if (text.read.no_memory()) {
    jwk::say(message, "out of memory");
    return nullptr;
  }
  if (text.form != jwk::Form::set) return text.root;
  if (jwk::mixes_secret_and_public(text)) {
    jwk::say(message, jwk::MIXED_SET);
    return nullptr;
  }
  const std::optional<std::string_view> kid = jwk::header_kid(header);
  if (!kid) {
    jwk::say(message, "a JWK Set signs only for a header \"kid\"");
    return nullptr;
  }
  const jwk::KidChoice choice = jwk::choose_kid(text, *kid, alg, jwk::Use::sign);
  if (choice.read.no_memory()) {
    jwk::say(message, unread_key_message(alg));
  } else if (choice.ambiguous) {
    jwk::say_ambiguous(message, *kid);
  } else if (!choice.at) {
    jwk::say(message, "no key with kid \"%.*s\"", *kid);
  } else {
    return jwk::set_entry(text, *choice.at);
  }
  return nullptr;
}

}  // namespace

const char *sign_json_key(const jwk::KeyText &text, const Alg &alg, yyjson_val *header,
                          std::span<const unsigned char> input, Signature &out,
                          jwk::Message &message) {
  out.len = 0;
  yyjson_val *entry = signing_entry(text, alg, header, message);
  if (!entry) return message.data();
  jwk::Jwk key;
  jwk::Material m;
  if (!jwk::prepare(entry, alg, jwk::Use::sign, key, m, message))
    return m.read.no_memory() ? unread_key_message(alg) : message.data();
  switch (key.kty) {
    case jwk::Kty::oct:
      return sign_hmac_secret(alg, m.secret, input, out);
    case jwk::Kty::okp:
      return sign_ed25519_seed(std::span<const uint8_t, jwk::ED25519_BYTES>(m.raw.bytes), input,
                               out);
    case jwk::Kty::rsa:
    case jwk::Kty::ec:
      break;
  }
  return sign_key_object(alg, m.key, input, out);
}

}  // namespace jwtlens
