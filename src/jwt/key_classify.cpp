#include "jwt/frame.h"
#include "jwt/jwk_keys.h"
#include "jwt/key_material.h"
#include "jwtlens.h"

namespace jwtlens {
namespace {

struct KeyClass {
  int64_t ok;
  const char *type;
  size_t bits;  // 0: not reported
  const char *alg_hint;
};

constexpr KeyClass SECRET = {1, "secret", 0, "HS256"};
constexpr KeyClass INVALID = {0, "invalid", 0, "HS256"};
// The answer when the document cannot be written, or when memory ran out
// before the key was known: never an older call's, never a class, "invalid"
// least of all.
constexpr const char *FALLBACK = "{\"ok\":0,\"type\":\"internal_error\",\"alg_hint\":\"\"}";

// An EC key's hint: "ES256" on the curves of ES256/384/512 ("bits" tells
// which), "ES256K" on secp256k1, "" on a curve no ES name takes.
const char *ec_hint(const crypto::Key &key) {
  switch (key.curve().value_or(crypto::Curve::p192)) {
    case crypto::Curve::p256:
    case crypto::Curve::p384:
    case crypto::Curve::p521:
      return "ES256";
    case crypto::Curve::k256:
      return "ES256K";
    default:
      break;
  }
  return "";
}

// A PEM key or certificate; its suffix follows the reading, private when the
// text holds a private-key block.
KeyClass classify_key(const KeyMaterial &m) {
  const bool priv = m.is_private;
  const ParsedKey &k = *m.key;
  if (k.form == keys::KeyForm::ed25519)
    return {1, priv ? "ed25519_private" : "ed25519_public", 256, "EdDSA"};
  const size_t bits = k.key.bits();
  if (k.key.type() == crypto::KeyType::rsa)
    return {1, priv ? "rsa_private" : "rsa_public", bits, "RS256"};
  return {1, priv ? "ec_private" : "ec_public", bits, ec_hint(k.key)};
}

// A JWK by the same names into `out`; its "alg", when it has one, is the
// hint, which points into the key text's document. No memory: the key went
// unread and its class is not known.
Outcome classify_jwk(yyjson_val *obj, KeyClass &out) {
  jwk::Jwk key;
  jwk::Material m;
  jwk::Message err;
  out = INVALID;
  if (!jwk::parse_jwk(obj, key, err) || !jwk::make_material(key, jwk::Use::verify, m, err))
    return key.read.no_memory() || m.read.no_memory() ? NO_MEMORY : DONE;
  const auto hint = [&key](const char *usual) {
    return key.alg ? key.alg->data() : usual;  // yyjson strings end in a NUL
  };
  switch (key.kty) {
    case jwk::Kty::oct:
      out = {1, "secret", 8 * key.k.len, hint("HS256")};
      break;
    case jwk::Kty::okp:
      out = {1, key.is_private ? "ed25519_private" : "ed25519_public", 256, hint("EdDSA")};
      break;
    case jwk::Kty::rsa:
      out = {1, key.is_private ? "rsa_private" : "rsa_public", m.key.bits(), hint("RS256")};
      break;
    case jwk::Kty::ec:
      out = {1, key.is_private ? "ec_private" : "ec_public", m.key.bits(), hint(ec_hint(m.key))};
      break;
  }
  return DONE;
}

void add_class(const Call &call, yyjson_mut_val *obj, const KeyClass &k) {
  yyjson_mut_doc *doc = call.doc();
  if (!doc || !obj) return;
  yyjson_mut_obj_add_int(doc, obj, "ok", k.ok);
  yyjson_mut_obj_add_strcpy(doc, obj, "type", k.type);
  if (k.bits != 0) yyjson_mut_obj_add_int(doc, obj, "bits", static_cast<int64_t>(k.bits));
  yyjson_mut_obj_add_strcpy(doc, obj, "alg_hint", k.alg_hint);
}

// A set: one document per key, each with its "kid" ("" when it has none);
// "ok" 0 with an "error" for a set that verification and signing refuse.
// False when a key went unread for want of memory.
bool add_set(const Call &call, const jwk::KeyText &text) {
  const bool mixed = jwk::mixes_secret_and_public(text);
  call.add_int("ok", mixed ? 0 : 1);
  call.add_str("type", "jwk_set");
  if (mixed) call.add_str("error", jwk::MIXED_SET);
  yyjson_mut_val *keys = call.add_arr("keys");
  yyjson_mut_doc *doc = call.doc();
  if (!doc || !keys) return true;
  for (size_t i = 0; i < jwk::set_size(text); ++i) {
    yyjson_val *entry = jwk::set_entry(text, i);
    yyjson_mut_val *obj = yyjson_mut_obj(doc);
    if (!obj) continue;
    KeyClass k = INVALID;
    if (classify_jwk(entry, k).no_memory()) return false;
    add_class(call, obj, k);
    const std::string_view kid = jwk::entry_kid(entry).value_or("");
    yyjson_mut_obj_add_strncpy(doc, obj, "kid", kid.data(), kid.size());
    yyjson_mut_arr_append(keys, obj);
  }
  return true;
}

const char *fall_back(Call &call, const char **result_out) {
  const char *out = call.finish_text(FALLBACK);
  if (result_out) *result_out = out;
  return out;
}

}  // namespace
}  // namespace jwtlens

namespace jwtlens {
namespace {

// The answer's document, or false when memory ran out before the key was
// known.
bool inspect(const Call &call, const char *key_text) {
  KeyMaterial m;
  const Outcome read = resolve_key(key_text, KeyKind{}, Purpose::inspect, nullptr, m);
  if (read.ok() && m.kind == KeyMaterial::Kind::json && m.json.form == jwk::Form::set)
    return add_set(call, m.json);
  if (read.no_memory()) return false;
  KeyClass k = read.refused() ? INVALID : SECRET;
  if (read.ok() && m.kind == KeyMaterial::Kind::json && classify_jwk(m.json.root, k).no_memory())
    return false;
  if (read.ok() && m.kind == KeyMaterial::Kind::asymmetric) k = classify_key(m);
  add_class(call, call.root(), k);
  return true;
}

}  // namespace
}  // namespace jwtlens

extern "C" JWTLENS_API const char *jwt_key_inspect(const char *key_text, const char **result_out) {
  using namespace jwtlens;
  Call call;
  const bool known = inspect(call, key_text);
  scrub_stack<SIGNING_STACK>();  // the key may have been private
  return known ? call.finish(FALLBACK, result_out) : fall_back(call, result_out);
}
