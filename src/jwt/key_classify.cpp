#include "jwt/ct.h"
#include "jwt/frame.h"
#include "jwt/jwk_keys.h"
#include "jwt/keys.h"
#include "jwtlens.h"

namespace jwtlens {
namespace {

struct KeyClass {
  int64_t ok;
  const char *type;
  size_t bits;  // 0: not reported
  const char *alg_hint;
  bool no_memory = false;  // the key went unread: its class is not known
};

constexpr KeyClass SECRET = {1, "secret", 0, "HS256"};
constexpr KeyClass INVALID = {0, "invalid", 0, "HS256"};
constexpr KeyClass UNREAD = {0, "internal_error", 0, "", true};
// The answer when the document cannot be written, or when memory ran out
// before the key was known: never an older call's, never a class, "invalid"
// least of all.
constexpr const char *FALLBACK = "{\"ok\":0,\"type\":\"internal_error\",\"alg_hint\":\"\"}";

constexpr const char *PEM_CERTIFICATE = "-----BEGIN CERTIFICATE-----";

// Only the two PKCS#8 / SubjectPublicKeyInfo markers make a text a PEM key;
// when both occur, the private block is the one loaded. A certificate, asked
// for only when neither occurs, is its subject key.
KeyClass classify(const char *key_text) {
  if (!key_text) return SECRET;
  // The text may be a secret: each marker is looked for in a time that
  // depends on its length alone.
  const bool pub = ct::contains(key_text, "BEGIN PUBLIC KEY");
  const bool priv = ct::contains(key_text, "BEGIN PRIVATE KEY");
  const bool cert = ct::contains(key_text, PEM_CERTIFICATE) && !pub && !priv;
  if (!pub && !priv && !cert) return SECRET;

  crypto::Key key;
  bool raw = false;
  Wiped<RAW_KEY_BYTES> raw_key;
  const int32_t rc =
      parse_asymmetric_key(key_text, priv ? PEM_PRIVATE : PEM_PUBLIC, &key, raw, raw_key.bytes);
  if (rc != 0) return rc == crypto::NO_MEMORY ? UNREAD : INVALID;
  if (raw) return {1, priv ? "ed25519_private" : "ed25519_public", 256, "EdDSA"};
  const size_t bits = key.bits();
  if (key.type() == crypto::KeyType::rsa)
    return {1, priv ? "rsa_private" : "rsa_public", bits, "RS256"};
  return {1, priv ? "ec_private" : "ec_public", bits, "ES256"};
}

// A JWK by the same names; its "alg", when it has one, is the hint. The hint
// points into the key text's document.
KeyClass classify_jwk(yyjson_val *obj) {
  jwk::Jwk key;
  jwk::Material m;
  jwk::Message err;
  if (!jwk::parse_jwk(obj, key, err) || !jwk::make_material(key, jwk::Use::verify, m, err))
    return key.no_memory || m.no_memory ? UNREAD : INVALID;
  const auto hint = [&key](const char *usual) {
    return key.alg ? key.alg->data() : usual;  // yyjson strings end in a NUL
  };
  switch (key.kty) {
    case jwk::Kty::oct:
      return {1, "secret", 8 * key.k.len, hint("HS256")};
    case jwk::Kty::okp:
      return {1, key.is_private ? "ed25519_private" : "ed25519_public", 256, hint("EdDSA")};
    case jwk::Kty::rsa:
      return {1, key.is_private ? "rsa_private" : "rsa_public", m.key.bits(), hint("RS256")};
    case jwk::Kty::ec:
      break;
  }
  return {1, key.is_private ? "ec_private" : "ec_public", m.key.bits(), hint("ES256")};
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
    const KeyClass k = classify_jwk(entry);
    if (k.no_memory) return false;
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
  jwk::KeyText json_key;
  jwk::read_key_text(key_text, json_key);
  if (json_key.form == jwk::Form::set) return add_set(call, json_key);
  const KeyClass k = json_key.form == jwk::Form::jwk         ? classify_jwk(json_key.root)
                     : json_key.form == jwk::Form::no_memory ? UNREAD
                     : json_key.form == jwk::Form::bad && !json_key.leading_blank
                         ? INVALID
                         : classify(key_text);
  if (k.no_memory) return false;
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
