#include "jwt/verify.h"

#include <mbedtls/md.h>
#include <mbedtls/pk.h>

#include <cstdio>
#include <cstring>

#include "ed25519/ed25519.h"
#include "jwt/algs.h"
#include "jwt/base64url.h"
#include "jwt/claims.h"
#include "jwt/frame.h"
#include "jwt/keys.h"
#include "jwt/resources.h"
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

// Texts handed to the decoder are measured in 32 bits; a longer text is
// examined up to the largest such length.
int32_t text_len(const char *text) {
  const size_t n = std::strlen(text);
  return n > size_t{INT32_MAX} ? INT32_MAX : static_cast<int32_t>(n);
}

// Decodes a whole base64url text into buf; false when it is not base64url or
// does not fit.
template <size_t N>
bool decode_text(const char *text, std::array<unsigned char, N> &buf, int32_t &len) {
  return b64url_decode(text, text_len(text), buf.data(), static_cast<int32_t>(N), &len) == 0;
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
bool looks_asymmetric(const char *key_text, const char *kind) {
  return key_text[0] == '{' || std::strstr(key_text, "BEGIN") || kind_has(kind, "der_b64url");
}

FamilyResult check_hmac(const char *alg, const char *key_text, const char *kind,
                        std::string_view input, std::span<const unsigned char> sig) {
  if (looks_asymmetric(key_text, kind)) return failed("key_error", "key does not match algorithm");

  const unsigned char *secret = nullptr;
  int32_t secret_len = 0;
  HeapBytes owned;  // the decoded secret, when there is one
  if (resolve_hmac_key(key_text, kind, &secret, &secret_len, &owned) != 0)
    return failed("key_error", "bad HMAC key");

  const mbedtls_md_info_t *md = mbedtls_md_info_from_type(alg_to_md(alg));
  std::array<unsigned char, MBEDTLS_MD_MAX_SIZE> mac;
  const bool same = md &&
                    mbedtls_md_hmac(md, secret, static_cast<size_t>(secret_len),
                                    reinterpret_cast<const unsigned char *>(input.data()),
                                    input.size(), mac.data()) == 0 &&
                    mbedtls_md_get_size(md) == sig.size() &&
                    ct_equal(mac.data(), sig.data(), sig.size());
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
bool read_ed25519_key(const char *key_text, const char *kind,
                      std::array<unsigned char, RAW_KEY_BYTES> &pub) {
  if (looks_asymmetric(key_text, kind)) {
    int32_t raw = 0;
    return parse_asymmetric_key(key_text, kind, nullptr, &raw, pub.data()) == 0 && raw == 1;
  }
  if (std::strlen(key_text) == 2 * RAW_KEY_BYTES) {
    for (size_t i = 0; i < RAW_KEY_BYTES; i++) pub[i] = hex_pair(key_text + 2 * i);
    return true;
  }
  std::array<unsigned char, ED25519_KEY_TEXT_DECODED> buf;
  int32_t len = 0;
  if (!decode_text(key_text, buf, len) || len != static_cast<int32_t>(RAW_KEY_BYTES)) return false;
  std::memcpy(pub.data(), buf.data(), RAW_KEY_BYTES);
  return true;
}

FamilyResult check_ed25519(const char *key_text, const char *kind, std::string_view input,
                           std::span<const unsigned char> sig) {
  std::array<unsigned char, RAW_KEY_BYTES> pub;
  if (!read_ed25519_key(key_text, kind, pub))
    return failed("key_error", "Ed25519 key could not be parsed");
  const bool ok = sig.size() == JWTLENS_ED25519_SIGNATURE_BYTES &&
                  ed25519::verify(pub.data(), reinterpret_cast<const uint8_t *>(input.data()),
                                  input.size(), sig.data()) == 1;
  return ok ? valid() : invalid("Ed25519 verify failed");
}

// ---------------------------------------------------------------- ECDSA signature form

// An INTEGER holds the value without its leading zero bytes (at least one
// byte stays), behind a 0x00 when the top bit is set, so it reads as positive.
struct DerInteger {
  std::span<const unsigned char> digits;
  size_t pad;
  size_t content() const { return pad + digits.size(); }
  size_t size() const { return 2 + content(); }
};

DerInteger der_integer(std::span<const unsigned char> v) {
  size_t skip = 0;
  while (skip + 1 < v.size() && v[skip] == 0) skip++;
  const auto digits = v.subspan(skip);
  return {digits, digits[0] >= 0x80 ? size_t{1} : size_t{0}};
}

unsigned char *put_integer(unsigned char *o, const DerInteger &x) {
  *o++ = 0x02;
  *o++ = static_cast<unsigned char>(x.content());
  if (x.pad) *o++ = 0x00;
  std::memcpy(o, x.digits.data(), x.digits.size());
  return o + x.digits.size();
}

}  // namespace

int32_t ecdsa_raw_to_der(std::span<const unsigned char> raw, EcdsaDer &der) {
  const size_t n = raw.size() / 2;
  if (n == 0 || raw.size() != 2 * n) return -1;
  const DerInteger r = der_integer(raw.first(n));
  const DerInteger s = der_integer(raw.subspan(n));
  const size_t body = r.size() + s.size();
  // One length byte per INTEGER; the SEQUENCE takes the 0x81 form from 128 on.
  if (r.content() > 127 || s.content() > 127 || body > 255) return -1;

  unsigned char *o = der.data();
  *o++ = 0x30;
  if (body >= 128) *o++ = 0x81;
  *o++ = static_cast<unsigned char>(body);
  o = put_integer(o, r);
  o = put_integer(o, s);
  return static_cast<int32_t>(o - der.data());
}

namespace {

// ---------------------------------------------------------------- RSA and ECDSA

FamilyResult verify_rsa(mbedtls_pk_context *pk, mbedtls_md_type_t md, const unsigned char *digest,
                        std::span<const unsigned char> sig) {
  // The driver lets any length from 256 to 512 bytes through; the key decides.
  if (mbedtls_pk_get_type(pk) == MBEDTLS_PK_RSA && mbedtls_pk_get_len(pk) != sig.size())
    return failed("signature_mismatch", LENGTH_MISMATCH);
  return mbedtls_pk_verify(pk, md, digest, 0, sig.data(), sig.size()) == 0
             ? valid()
             : invalid("RSA verify failed");
}

FamilyResult verify_ecdsa(mbedtls_pk_context *pk, mbedtls_md_type_t md, const unsigned char *digest,
                          size_t field_bytes, std::span<const unsigned char> sig) {
  if (sig.size() != 2 * field_bytes) return invalid("ECDSA verify failed");
  EcdsaDer der;
  const int32_t der_len = ecdsa_raw_to_der(sig, der);
  if (der_len < 0) return failed("signature_mismatch", "ECDSA DER encode failed");
  return mbedtls_pk_verify(pk, md, digest, 0, der.data(), static_cast<size_t>(der_len)) == 0
             ? valid()
             : invalid("ECDSA verify failed");
}

FamilyResult check_public_key(const char *alg, const char *key_text, const char *kind,
                              std::string_view input, std::span<const unsigned char> sig) {
  PkContext pk;
  int32_t raw = 0;
  std::array<unsigned char, RAW_KEY_BYTES> raw_key;
  if (parse_asymmetric_key(key_text, kind, pk.get(), &raw, raw_key.data()) != 0)
    return failed("key_error", "key parse failed");
  if (raw) return failed("key_error", "key is Ed25519, expected RSA/EC");

  const mbedtls_md_type_t md = alg_to_md(alg);
  if (md == MBEDTLS_MD_NONE) return failed("unsupported_alg", alg);  // the PS names

  const mbedtls_md_info_t *info = mbedtls_md_info_from_type(md);
  const size_t digest_len = info ? mbedtls_md_get_size(info) : 0;
  std::array<unsigned char, MBEDTLS_MD_MAX_SIZE> digest;
  if (digest_len < 1 || digest_len > digest.size() ||
      mbedtls_md(info, reinterpret_cast<const unsigned char *>(input.data()), input.size(),
                 digest.data()) != 0)
    return failed("key_error", "hash failed");

  const int32_t field_bytes = alg_field_bytes(alg);  // non-zero for the ES names only
  if (field_bytes > 0)
    return verify_ecdsa(pk.get(), md, digest.data(), static_cast<size_t>(field_bytes), sig);
  return verify_rsa(pk.get(), md, digest.data(), sig);
}

}  // namespace

// ---------------------------------------------------------------- family selection

Family select_family(const char *alg) {
  if (alg_eq(alg, "HS256") || alg_eq(alg, "HS384") || alg_eq(alg, "HS512")) return Family::hmac;
  if (alg_eq(alg, "EdDSA")) return Family::ed25519;
  return Family::public_key;
}

FamilyResult check_signature(const char *alg, const char *key_text, const char *kind,
                             std::string_view input, std::span<const unsigned char> sig) {
  switch (select_family(alg)) {
    case Family::hmac:
      return check_hmac(alg, key_text, kind, input, sig);
    case Family::ed25519:
      return check_ed25519(key_text, kind, input, sig);
    case Family::public_key:
      break;
  }
  return check_public_key(alg, key_text, kind, input, sig);
}

// ---------------------------------------------------------------- driver

namespace {

struct Answer {
  bool verified = false;
  const char *reason = "";
  std::array<char, DETAIL_CAPACITY> detail{};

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
  int32_t len = 0;
  decoded = decode_text(part, buf, len);
  if (!decoded) return JsonDoc();
  return parse_json(reinterpret_cast<const char *>(buf.data()), static_cast<size_t>(len));
}

// RS and PS signatures are as long as the key's modulus, 2048 to 4096 bits.
bool is_rsa_name(const char *alg) {
  for (const char *name : {"RS256", "RS384", "RS512", "PS256", "PS384", "PS512"})
    if (alg_eq(alg, name)) return true;
  return false;
}

bool length_fits(const char *alg, int32_t expected, int32_t got) {
  if (is_rsa_name(alg))
    return got >= static_cast<int32_t>(RSA_SIG_MIN) && got <= static_cast<int32_t>(SIGNATURE_MAX);
  return got == expected;
}

// "exp" and "nbf" of a payload object against now, once the signature holds.
// A payload that does not decode, parse or hold an object sets no claim.
void check_times(const char *payload_part, int64_t now, Answer &ans) {
  bool expired = false, early = false;
  std::array<unsigned char, PAYLOAD_DECODED> buf;
  int32_t len = 0;
  if (decode_text(payload_part, buf, len)) {
    const JsonDoc doc =
        parse_json(reinterpret_cast<const char *>(buf.data()), static_cast<size_t>(len));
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
  if (!token || !key_text) return ans.set("key_error", "token or key is NULL");
  const KeyFormat format = parse_key_format(descriptor);

  TokenParts parts;
  if (split_token(token, parts) != 0) return ans.set("malformed", "Not enough parts.");

  bool decoded = false;
  JsonDoc header = read_header(parts.header.data(), decoded);
  if (!decoded) return ans.set("malformed", "Header not base64url.");
  yyjson_val *header_root = object_root(header);
  if (!header_root) return ans.set("malformed", "Header not a JSON object.");

  // The override replaces the header's "alg" without consulting it. The name
  // may point into the header document, which lives until the check is done.
  const char *alg = format.alg_override[0] ? format.alg_override.data() : header_alg(header_root);
  if (!alg) alg = "";

  std::array<unsigned char, SIGNATURE_MAX> sig;
  int32_t sig_len = 0;
  if (!decode_text(parts.signature.data(), sig, sig_len))
    return ans.set("malformed", "Signature not base64url.");

  const int32_t expected = alg_sig_len(alg);
  if (expected < 0) return ans.set("unsupported_alg", alg);
  if (expected == 0) return ans.set("none_alg", "alg=none tokens are never verified");
  if (!length_fits(alg, expected, sig_len)) return ans.set("signature_mismatch", LENGTH_MISMATCH);

  // The token's own characters up to its second dot, never re-encoded.
  const std::string_view input(
      token, std::strlen(parts.header.data()) + 1 + std::strlen(parts.payload.data()));
  const FamilyResult result =
      check_signature(alg, key_text, format.kind.data(), input,
                      std::span<const unsigned char>(sig.data(), static_cast<size_t>(sig_len)));
  if (result.status == FamilyResult::failed) return ans.set(result.reason, result.text);
  header.reset();
  if (result.status == FamilyResult::invalid) return ans.set("signature_mismatch", result.text);

  check_times(parts.payload.data(), now, ans);
}

// The header's own first "alg", read afresh from the token: never the
// override, "" when the token or its header cannot be read.
void read_result_alg(const char *token, std::array<char, RESULT_ALG_CAPACITY> &out) {
  out[0] = '\0';
  if (!token) return;
  TokenParts parts;
  if (split_token(token, parts) != 0) return;
  bool decoded = false;
  const JsonDoc header = read_header(parts.header.data(), decoded);
  yyjson_val *root = object_root(header);
  if (const char *alg = root ? header_alg(root) : nullptr) copy_cut(out, alg);
}

}  // namespace

const char *verify_token(const char *token, const char *key_text, const char *descriptor,
                         const char **result_out, int64_t now) {
  Call call;
  Answer ans;
  run_checks(token, key_text, descriptor, now, ans);

  std::array<char, RESULT_ALG_CAPACITY> alg;
  read_result_alg(token, alg);

  call.add_int("verified", ans.verified ? 1 : 0);
  call.add_str("reason", ans.reason);
  call.add_str("alg", alg.data());
  call.add_str("detail", ans.detail.data());
  return call.finish(FALLBACK, result_out);
}

}  // namespace jwtlens

extern "C" JWTLENS_API const char *jwt_verify(const char *token, const char *key_text,
                                              const char *descriptor, const char **result_out) {
  return jwtlens::verify_token(token, key_text, descriptor, result_out, jwtlens::clock_now());
}
