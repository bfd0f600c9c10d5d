#include <cstring>

#include "jwt/frame.h"
#include "jwt/keys.h"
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
// The answer when the document cannot be written: never an older call's.
constexpr const char *FALLBACK = "{\"ok\":0,\"type\":\"invalid\",\"alg_hint\":\"HS256\"}";

// Only the two PKCS#8 / SubjectPublicKeyInfo markers make a text a PEM key;
// when both occur, the private block is the one loaded.
KeyClass classify(const char *key_text) {
  if (!key_text) return SECRET;
  const bool pub = std::strstr(key_text, "BEGIN PUBLIC KEY") != nullptr;
  const bool priv = std::strstr(key_text, "BEGIN PRIVATE KEY") != nullptr;
  if (!pub && !priv) return SECRET;

  crypto::Key key;
  bool raw = false;
  Wiped<RAW_KEY_BYTES> raw_key;
  if (parse_asymmetric_key(key_text, priv ? PEM_PRIVATE : PEM_PUBLIC, &key, raw, raw_key.bytes) !=
      0)
    return INVALID;
  if (raw) return {1, priv ? "ed25519_private" : "ed25519_public", 256, "EdDSA"};
  const size_t bits = key.bits();
  if (key.type() == crypto::KeyType::rsa)
    return {1, priv ? "rsa_private" : "rsa_public", bits, "RS256"};
  return {1, priv ? "ec_private" : "ec_public", bits, "ES256"};
}

}  // namespace
}  // namespace jwtlens

extern "C" JWTLENS_API const char *jwt_key_inspect(const char *key_text, const char **result_out) {
  using namespace jwtlens;
  Call call;
  const KeyClass k = classify(key_text);
  call.add_int("ok", k.ok);
  call.add_str("type", k.type);
  if (k.bits != 0) call.add_int("bits", static_cast<int64_t>(k.bits));
  call.add_str("alg_hint", k.alg_hint);
  return call.finish(FALLBACK, result_out);
}
