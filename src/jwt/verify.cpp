#include "jwt/verify.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "ed25519/ed25519.h"
#include "jwt/base64url.h"
#include "jwt/claims.h"
#include "jwt/crypto.h"
#include "jwt/ecdsa_sig.h"
#include "jwt/frame.h"
#include "jwt/key_cache.h"
#include "jwt/resources.h"
#include "jwt/text.h"
#include "jwt/token_parts.h"
#include "jwtlens.h"

namespace jwtlens {

namespace {

constexpr size_t HEADER_DECODED = 4096;
constexpr size_t PAYLOAD_DECODED = 8192;
constexpr size_t ED25519_KEY_TEXT_DECODED = 64;
constexpr const char *FALLBACK = "{\"verified\":0,\"reason\":\"serialize_failed\"}";
constexpr const char *LENGTH_MISMATCH = "signature length does not match algorithm";

FamilyResult valid() { return {}; }
FamilyResult invalid(const char *message) { return {FamilyResult::invalid, "", message}; }
FamilyResult failed(const char *reason, const char *detail) {
  return {FamilyResult::failed, reason, detail};
}

// ---------------------------------------------------------------- HMAC

// Equal when every byte is; reads all n bytes whatever they hold.
bool ct_equal(const unsigned char *a, const unsigned char *b, size_t n) {
  uint32_t diff = 0;
  for (size_t i = 0; i < n; i++) diff |= static_cast<uint32_t>(a[i] ^ b[i]);
  return ((diff - 1) >> 8) & 1;  // 1 exactly when diff is 0
}

// PEM armour, a JSON key or base64url DER: never an HMAC secret, and the
// texts the EdDSA family sends to key loading.
bool looks_asymmetric(const char *key_text, const KeyKind &kind) {
  return key_text[0] == '{' || std::strstr(key_text, "BEGIN") || kind.der_b64url;
}

FamilyResult check_hmac(const Alg &alg, const char *key_text, const KeyKind &kind,
                        std::string_view input, std::span<const unsigned char> sig) {
  if (looks_asymmetric(key_text, kind)) return failed("key_error", "key does not match algorithm");

  HmacSecret secret;
  if (!resolve_hmac_key(key_text, kind, secret)) return failed("key_error", "bad HMAC key");

  crypto::Digest mac;
  const bool same = crypto::hmac(alg.hash, secret.bytes, bytes_of(input), mac) &&
                    mac.len == sig.size() && ct_equal(mac.bytes.data(), sig.data(), sig.size());
  return same ? valid() : invalid("HMAC mismatch");
}

// ---------------------------------------------------------------- Ed25519

// Byte i of a 64-character key text is its pair 2i, 2i+1 read as "%2x"
// reads it; a pair with no hexadecimal digit reads as 0.
unsigned char hex_pair(const char *p) {
  const char pair[3] = {p[0], p[1], '\0'};
  unsigned v = 0;
  if (std::sscanf(pair, "%2x", &v) != 1) v = 0;
  return static_cast<unsigned char>(v);
}

// The 32-byte public key from PEM or DER (through key loading), 64 hex
// characters, or base64url of exactly 32 bytes.
bool read_ed25519_key(const char *key_text, const KeyKind &kind,
                      std::array<unsigned char, RAW_KEY_BYTES> &pub) {
  if (looks_asymmetric(key_text, kind)) {
    ParsedKey scratch;
    const ParsedKey *parsed = nullptr;
    if (verification_key(key_text, kind, false, scratch, parsed) != 0 || !parsed->raw) return false;
    pub = parsed->raw_key;
    return true;
  }
  if (std::strlen(key_text) == 2 * RAW_KEY_BYTES) {
    for (size_t i = 0; i < RAW_KEY_BYTES; i++) pub[i] = hex_pair(key_text + 2 * i);
    return true;
  }
  std::array<unsigned char, ED25519_KEY_TEXT_DECODED> buf;
  if (b64url::decode(key_text, buf) != RAW_KEY_BYTES) return false;
  std::memcpy(pub.data(), buf.data(), RAW_KEY_BYTES);
  return true;
}

FamilyResult check_ed25519(const char *key_text, const KeyKind &kind, std::string_view input,
                           std::span<const unsigned char> sig) {
  std::array<unsigned char, RAW_KEY_BYTES> pub;
  if (!read_ed25519_key(key_text, kind, pub))
    return failed("key_error", "Ed25519 key could not be parsed");
  const bool ok = sig.size() == JWTLENS_ED25519_SIGNATURE_BYTES &&
                  ed25519::verify(pub.data(), reinterpret_cast<const uint8_t *>(input.data()),
                                  input.size(), sig.data()) == 1;
  return ok ? valid() : invalid("Ed25519 verify failed");
}

// ---------------------------------------------------------------- RSA and ECDSA

FamilyResult verify_rsa(const crypto::Key &key, crypto::Hash h, const crypto::Digest &digest,
                        std::span<const unsigned char> sig) {
  // The driver lets any length from 256 to 512 bytes through; the key decides.
  if (key.type() == crypto::KeyType::rsa && key.bytes() != sig.size())
    return failed("signature_mismatch", LENGTH_MISMATCH);
  return crypto::verify_digest(key, h, digest, sig) ? valid() : invalid("RSA verify failed");
}

FamilyResult verify_ecdsa(const crypto::Key &key, const Alg &alg, const crypto::Digest &digest,
                          std::span<const unsigned char> sig) {
  if (sig.size() != 2 * alg.field_bytes) return invalid("ECDSA verify failed");
  EcdsaDer der;
  const int32_t der_len = ecdsa_raw_to_der(sig, der);
  if (der_len < 0) return failed("signature_mismatch", "ECDSA DER encode failed");
  return crypto::verify_digest(key, alg.hash, digest,
                               std::span(der.data(), static_cast<size_t>(der_len)))
             ? valid()
             : invalid("ECDSA verify failed");
}

FamilyResult check_public_key(const Alg &alg, const char *alg_text, const char *key_text,
                              const KeyKind &kind, std::string_view input,
                              std::span<const unsigned char> sig) {
  ParsedKey scratch;
  const ParsedKey *parsed = nullptr;
  if (verification_key(key_text, kind, true, scratch, parsed) != 0)
    return failed("key_error", "key parse failed");
  if (parsed->raw) return failed("key_error", "key is Ed25519, expected RSA/EC");
  const crypto::Key &key = parsed->key;
  if (alg.family == Family::rsa_pss) return failed("unsupported_alg", alg_text);

  crypto::Digest digest;
  if (!crypto::sha2(alg.hash, bytes_of(input), digest)) return failed("key_error", "hash failed");
  if (alg.family == Family::ecdsa) return verify_ecdsa(key, alg, digest, sig);
  return verify_rsa(key, alg.hash, digest, sig);
}

}  // namespace

// ---------------------------------------------------------------- family selection

FamilyResult check_signature(const Alg &alg, const char *alg_text, const char *key_text,
                             const KeyKind &kind, std::string_view input,
                             std::span<const unsigned char> sig) {
  switch (alg.family) {
    case Family::hmac:
      return check_hmac(alg, key_text, kind, input, sig);
    case Family::ed25519:
      return check_ed25519(key_text, kind, input, sig);
    default:
      return check_public_key(alg, alg_text, key_text, kind, input, sig);
  }
}

// ---------------------------------------------------------------- driver

namespace {

struct Answer {
  bool verified = false;
  const char *reason = "";
  std::array<char, DETAIL_CAPACITY> detail{};
  // The header's own first "alg" (never the override), "" when the token or
  // its header cannot be read; filled whatever the verdict.
  std::array<char, RESULT_ALG_CAPACITY> alg{};

  void set(const char *r, std::string_view d) {
    reason = r;
    copy_cut(detail, d);
  }
};

// The first "alg" member of a header object when it is a string, else null.
const char *header_alg(yyjson_val *header) {
  yyjson_val *alg = yyjson_obj_get(header, "alg");
  return yyjson_is_str(alg) ? yyjson_get_str(alg) : nullptr;
}

// Decodes and parses a header part: null when either step fails, with
// `decoded` telling which.
JsonDoc read_header(const char *part, bool &decoded) {
  std::array<unsigned char, HEADER_DECODED> buf;
  const std::optional<size_t> len = b64url::decode(part, buf);
  decoded = len.has_value();
  if (!decoded) return JsonDoc();
  return parse_json(reinterpret_cast<const char *>(buf.data()), *len);
}

// "exp" and "nbf" of a payload object against now, once the signature holds.
// A payload that does not decode, parse or hold an object sets no claim.
void check_times(const char *payload_part, int64_t now, Answer &ans) {
  bool expired = false, early = false;
  std::array<unsigned char, PAYLOAD_DECODED> buf;
  if (const std::optional<size_t> len = b64url::decode(payload_part, buf)) {
    const JsonDoc doc = parse_json(reinterpret_cast<const char *>(buf.data()), *len);
    if (yyjson_val *root = object_root(doc); root && yyjson_obj_size(root) > 0) {
      yyjson_val *exp = yyjson_obj_get(root, "exp");  // first member of the name
      yyjson_val *nbf = yyjson_obj_get(root, "nbf");
      if (yyjson_is_num(exp)) expired = now > number_rule(exp);
      if (yyjson_is_num(nbf)) early = now < number_rule(nbf);
    }
  }
  if (expired) return ans.set("expired", "Token expired (exp claim in the past)");
  if (early) return ans.set("not_yet_valid", "Token not yet valid (nbf claim in the future)");
  ans.verified = true;
  ans.set("ok", "");
}

// Every check from the arguments to the time claims; the first failure
// decides the answer.
void run_checks(const char *token, const char *key_text, const char *descriptor, int64_t now,
                Answer &ans) {
  if (!token) return ans.set("key_error", "token or key is NULL");
  // The header is read before the key is looked at, so that the result's
  // "alg" comes from this one reading whatever the verdict.
  TokenParts parts;
  const bool split = split_token(token, parts) == 0;
  bool decoded = false;
  JsonDoc header = split ? read_header(parts.header.data(), decoded) : JsonDoc();
  yyjson_val *header_root = object_root(header);
  if (const char *own = header_root ? header_alg(header_root) : nullptr) copy_cut(ans.alg, own);

  if (!key_text) return ans.set("key_error", "token or key is NULL");
  const KeyFormat format = parse_key_format(descriptor);
  if (!split) return ans.set("malformed", "Not enough parts.");
  if (!decoded) return ans.set("malformed", "Header not base64url.");
  if (!header_root) return ans.set("malformed", "Header not a JSON object.");

  // The override replaces the header's "alg" without consulting it. The name
  // may point into the header document, which lives until the check is done.
  const char *alg = format.alg_override[0] ? format.alg_override.data() : header_alg(header_root);
  if (!alg) alg = "";

  std::array<unsigned char, SIGNATURE_MAX> sig;
  const std::optional<size_t> sig_len = b64url::decode(parts.signature.data(), sig);
  if (!sig_len) return ans.set("malformed", "Signature not base64url.");

  const Alg *row = find_alg(alg);
  if (!row) return ans.set("unsupported_alg", alg);
  if (row->family == Family::unsecured)
    return ans.set("none_alg", "alg=none tokens are never verified");
  if (!sig_len_fits(*row, *sig_len)) return ans.set("signature_mismatch", LENGTH_MISMATCH);

  // The token's own characters up to its second dot, never re-encoded.
  const std::string_view input(
      token, std::strlen(parts.header.data()) + 1 + std::strlen(parts.payload.data()));
  const FamilyResult result =
      check_signature(*row, alg, key_text, format.kind, input, std::span(sig.data(), *sig_len));
  if (result.status == FamilyResult::failed) return ans.set(result.reason, result.text);
  header.reset();
  if (result.status == FamilyResult::invalid) return ans.set("signature_mismatch", result.text);

  check_times(parts.payload.data(), now, ans);
}

}  // namespace

const char *verify_token(const char *token, const char *key_text, const char *descriptor,
                         const char **result_out, int64_t now) {
  Call call;
  Answer ans;
  run_checks(token, key_text, descriptor, now, ans);

  call.add_int("verified", ans.verified ? 1 : 0);
  call.add_str("reason", ans.reason);
  call.add_str("alg", ans.alg.data());
  call.add_str("detail", ans.detail.data());
  return call.finish(FALLBACK, result_out);
}

}  // namespace jwtlens

extern "C" JWTLENS_API const char *jwt_verify(const char *token, const char *key_text,
                                              const char *descriptor, const char **result_out) {
  return jwtlens::verify_token(token, key_text, descriptor, result_out, jwtlens::clock_now());
}
