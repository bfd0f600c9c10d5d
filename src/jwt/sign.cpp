// jwt_encode: the signing driver.
#include "jwt/sign.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "crypto/hmac.h"
#include "jwt/base64url.h"
#include "jwt/frame.h"
#include "jwt/key_material.h"
#include "jwt/resources.h"
#include "jwt/text.h"
#include "jwtlens.h"

namespace jwtlens {

namespace {

// Reads the key text for `alg` and signs `input` under it: null with the
// signature in `out`, or the failure message.
const char *sign_with(const Alg &alg, const char *key_text, const KeyKind &kind, yyjson_val *header,
                      std::span<const unsigned char> input, Signature &out, jwk::Message &message) {
  out.len = 0;
  KeyMaterial m;
  const Outcome read = resolve_key(key_text, kind, Purpose::sign, &alg, m);
  if (read.no_memory()) return unread_key_message(alg);
  if (!read.ok()) return read.detail;
  switch (m.kind) {
    case KeyMaterial::Kind::json:
      return sign_json_key(m.json, alg, header, input, out, message);
    case KeyMaterial::Kind::secret:
      return sign_hmac_secret(alg, m.secret.bytes, input, out);
    case KeyMaterial::Kind::ed25519:
      return sign_ed25519_seed(m.ed25519.bytes, input, out);
    case KeyMaterial::Kind::asymmetric:
      break;
  }
  return sign_key_object(alg, m.key->key, input, out);
}

}  // namespace

// ---------------------------------------------------------------------------
// The signing driver.

namespace {

constexpr size_t INPUT_MAX = 16383;
constexpr char OUT_OF_MEMORY[] = "out of memory";

constexpr size_t SIGNATURE_TEXT_MAX = b64url::encoded_len(SIGNATURE_CAPACITY);  // 683

constexpr char TOO_LARGE[] = "{\"ok\":0,\"error\":\"header or payload too large\"}";
constexpr char FALLBACK_FAILED[] = "{\"ok\":0}";
constexpr char FALLBACK_SIGNED[] = "{\"ok\":0,\"error\":\"serialize\"}";

using EncodedPart = std::array<char, ENCODED_PART_MAX + 1>;

const char *fail(Call &call, const char *message) {
  call.add_int("ok", 0);
  call.add_str("error", message);
  return call.finish(FALLBACK_FAILED);
}

// The first member named exactly "alg": its string's first 31 bytes, case
// kept; any other value, or none, gives the empty name.
void header_alg(yyjson_val *header, std::array<char, ALG_CAPACITY> &alg) {
  alg[0] = '\0';
  yyjson_val *v = yyjson_obj_getn(header, "alg", 3);
  if (yyjson_is_str(v)) copy_cut(alg, std::string_view(yyjson_get_str(v), yyjson_get_len(v)));
}

struct Written {
  HeapText text;
  size_t len = 0;
};

// Writing a parsed document fails only for want of memory.
Written write_compact(const JsonDoc &doc) {
  Written w;
  w.text.reset(yyjson_write_opts(doc.get(), 0, nullptr, &w.len, nullptr));
  return w;
}

// Encodes a compact text; the capacities above make a refusal impossible.
void encode_part(const Written &w, EncodedPart &out) {
  b64url::encode(bytes_of(std::string_view(w.text.get(), w.len)), out);
}

}  // namespace

void encode_token(const char *header_json, const char *payload_json, const char *key_text,
                  const char *descriptor, Encoded &out) {
  out.error = nullptr;
  out.too_large = false;
  out.token[0] = '\0';
  out.alg[0] = '\0';
  const std::string_view header_text = header_json ? header_json : "";
  const std::string_view payload_text = payload_json ? payload_json : "";
  if (header_text.size() > INPUT_MAX || payload_text.size() > INPUT_MAX) {
    out.too_large = true;
    return;
  }

  const Alg *named = nullptr;  // the header's row, as the allow-list reads it
  const Alg *alg = nullptr;    // the row this call signs with
  const KeyFormat format = parse_key_format(descriptor);
  EncodedPart enc_header, enc_payload;
  // The header lives on for the JSON key path, which reads its "kid". A
  // text that memory kept from being read is no wrong text.
  Outcome header_read, payload_read;
  const JsonDoc header = parse_json(header_text.data(), header_text.size(), header_read);
  yyjson_val *header_root = object_root(header);
  {
    JsonDoc payload = parse_json(payload_text.data(), payload_text.size(), payload_read);
    if (header_read.no_memory() || payload_read.no_memory()) return out.fail(OUT_OF_MEMORY);
    if (header_root == nullptr) return out.fail("header must be a JSON object");
    if (object_root(payload) == nullptr) return out.fail("payload must be a JSON object");
    header_alg(header_root, out.alg);
    named = find_alg(out.alg.data());
    alg = call_alg(format.policy, named);
    if (!alg) return out.fail("unsupported algorithm");

    const Written compact_header = write_compact(header);
    const Written compact_payload = write_compact(payload);
    if (!compact_header.text || !compact_payload.text) return out.fail(OUT_OF_MEMORY);
    if (compact_header.len > COMPACT_MAX || compact_payload.len > COMPACT_MAX)
      return out.fail("header/payload too large");
    encode_part(compact_header, enc_header);
    encode_part(compact_payload, enc_payload);
  }

  std::array<char, SIGNING_INPUT_MAX + 1> input;
  const int input_len =
      std::snprintf(input.data(), input.size(), "%s.%s", enc_header.data(), enc_payload.data());
  if (format.unreadable) return out.fail("bad descriptor");
  if (format.read.no_memory()) return out.fail(OUT_OF_MEMORY);
  if (!alg_allowed(format.policy, named)) return out.fail("unsupported algorithm");

  std::array<char, SIGNATURE_TEXT_MAX + 1> sig_text{};
  if (alg->family != Family::unsecured) {
    Signature sig;
    const auto signing_input =
        bytes_of(std::string_view(input.data(), static_cast<size_t>(input_len)));
    const char *err =
        sign_with(*alg, key_text, format.kind, header_root, signing_input, sig, out.message);
    // The full HMAC depth: a JWK's frames may sit above the HMAC's.
    if (alg->family == Family::hmac)
      scrub_stack<HMAC_STACK>();
    else
      scrub_stack<SIGNING_STACK>();
    if (err) return out.fail(err);
    b64url::encode(std::span(sig.bytes.data(), sig.len), sig_text);
  }
  std::snprintf(out.token.data(), out.token.size(), "%s.%s.%s", enc_header.data(),
                enc_payload.data(), sig_text.data());
}

const char *publish_encoded(const Encoded &e) {
  Call call;
  if (e.too_large) return call.finish_text(TOO_LARGE);
  if (e.error) return fail(call, e.error);
  call.add_int("ok", 1);
  call.add_str("token", e.token.data());
  call.add_str("alg", e.alg.data());
  return call.finish(FALLBACK_SIGNED);
}

}  // namespace jwtlens

extern "C" JWTLENS_API const char *jwt_encode(const char *header_json, const char *payload_json,
                                              const char *key_text, const char *descriptor) {
  jwtlens::Encoded e;
  jwtlens::encode_token(header_json, payload_json, key_text, descriptor, e);
  return jwtlens::publish_encoded(e);
}
