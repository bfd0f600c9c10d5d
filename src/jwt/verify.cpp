#include "jwt/verify.h"

#include <cstring>
#include <limits>
#include <optional>

#include "ed25519/ed25519.h"
#include "jwt/base64url.h"
#include "jwt/claims.h"
#include "jwt/crypto.h"
#include "jwt/ct.h"
#include "jwt/ecdsa_sig.h"
#include "jwt/frame.h"
#include "jwt/hex.h"
#include "jwt/key_cache.h"
#include "jwt/resources.h"
#include "jwt/text.h"
#include "jwt/token_form.h"
#include "jwt/token_parts.h"
#include "jwt/weak_rsa.h"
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

// A key that loading could not read or refused: bad, weak, or not known for
// want of memory.
FamilyResult unread_key(int32_t rc, const char *detail) {
  if (rc == ROCA_REFUSED) return failed("key_error", ROCA_WEAK);
  return rc == crypto::NO_MEMORY ? out_of_memory() : failed("key_error", detail);
}

// The family's verdict from the library's.
FamilyResult verdict(crypto::Verdict v, const char *mismatch) {
  switch (v) {
    case crypto::Verdict::valid:
      return valid();
    case crypto::Verdict::no_memory:
      return out_of_memory();
    case crypto::Verdict::invalid:
      break;
  }
  return invalid(mismatch);
}

// ---------------------------------------------------------------- HMAC

// Equal when every byte is; reads all n bytes whatever they hold.
bool ct_equal(const unsigned char *a, const unsigned char *b, size_t n) {
  uint32_t diff = 0;
  for (size_t i = 0; i < n; i++) diff |= static_cast<uint32_t>(a[i] ^ b[i]);
  return ((diff - 1) >> 8) & 1;  // 1 exactly when diff is 0
}

// PEM armour, a JSON key or base64url DER: never an HMAC secret, and the
// texts the EdDSA family sends to key loading. The text may be a secret:
// looking for the armour takes the same time whatever its characters.
bool looks_asymmetric(const char *key_text, const KeyKind &kind) {
  return key_text[0] == '{' || ct::contains(key_text, "BEGIN") || kind.der_b64url;
}

FamilyResult check_hmac(const Alg &alg, const char *key_text, const KeyKind &kind,
                        std::string_view input, std::span<const unsigned char> sig) {
  if (looks_asymmetric(key_text, kind)) return failed("key_error", "key does not match algorithm");

  HmacSecret secret;
  bool no_memory = false;
  if (!resolve_hmac_key(key_text, kind, secret, &no_memory))
    return no_memory ? out_of_memory() : failed("key_error", "bad HMAC key");
  // An unset secret variable would accept every token signed with no key.
  if (secret.bytes.empty()) return failed("key_error", "empty HMAC secret");
  return check_hmac_secret(alg, secret.bytes, input, sig);
}

// ---------------------------------------------------------------- Ed25519

// The 32-byte public key from PEM or DER (through key loading), 64
// hexadecimal digits, or base64url of exactly 32 bytes. A 64-character text
// with any other character is base64url or nothing: reading it as hex would
// turn the stray pairs into zero bytes. 0, -1 when there is no such key, or
// key loading's crypto::NO_MEMORY.
int32_t read_ed25519_key(const char *key_text, const KeyKind &kind,
                         std::array<unsigned char, RAW_KEY_BYTES> &pub) {
  if (looks_asymmetric(key_text, kind)) {
    ParsedKey scratch;
    const ParsedKey *parsed = nullptr;
    const int32_t rc = verification_key(key_text, kind, false, scratch, parsed);
    if (rc != 0) return rc;
    if (!parsed->raw) return -1;
    pub = parsed->raw_key;
    return 0;
  }
  const std::string_view text(key_text);
  if (text.size() == 2 * RAW_KEY_BYTES && hex::decode(text, pub)) return 0;
  std::array<unsigned char, ED25519_KEY_TEXT_DECODED> buf;
  if (b64url::decode(text, buf) != RAW_KEY_BYTES) return -1;
  std::memcpy(pub.data(), buf.data(), RAW_KEY_BYTES);
  return 0;
}

FamilyResult check_ed25519(const char *key_text, const KeyKind &kind, std::string_view input,
                           std::span<const unsigned char> sig) {
  std::array<unsigned char, RAW_KEY_BYTES> pub;
  const int32_t rc = read_ed25519_key(key_text, kind, pub);
  if (rc != 0) return unread_key(rc, "Ed25519 key could not be parsed");
  return check_ed25519_key(pub, input, sig);
}

// ---------------------------------------------------------------- RSA and ECDSA

FamilyResult verify_rsa(const crypto::Key &key, crypto::Hash h, const crypto::Digest &digest,
                        std::span<const unsigned char> sig) {
  // The driver lets any length from 256 to 512 bytes through; the key decides.
  if (key.type() == crypto::KeyType::rsa && key.bytes() != sig.size())
    return failed("signature_mismatch", LENGTH_MISMATCH);
  return verdict(crypto::verify_digest(key, h, digest, sig), "RSA verify failed");
}

FamilyResult verify_ecdsa(const crypto::Key &key, const Alg &alg, const crypto::Digest &digest,
                          std::span<const unsigned char> sig) {
  if (sig.size() != 2 * alg.field_bytes) return invalid("ECDSA verify failed");
  EcdsaDer der;
  const int32_t der_len = ecdsa_raw_to_der(sig, der);
  if (der_len < 0) return failed("signature_mismatch", "ECDSA DER encode failed");
  return verdict(crypto::verify_digest(key, alg.hash, digest,
                                       std::span(der.data(), static_cast<size_t>(der_len))),
                 "ECDSA verify failed");
}

FamilyResult check_public_key(const Alg &alg, const char *alg_text, const char *key_text,
                              const KeyKind &kind, std::string_view input,
                              std::span<const unsigned char> sig) {
  ParsedKey scratch;
  const ParsedKey *parsed = nullptr;
  const int32_t rc = verification_key(key_text, kind, true, scratch, parsed);
  if (rc != 0) return unread_key(rc, "key parse failed");
  if (parsed->raw) return failed("key_error", "key is Ed25519, expected RSA/EC");
  return check_key_object(alg, alg_text, parsed->key, input, sig);
}

}  // namespace

// ---------------------------------------------------------------- on key material

FamilyResult check_hmac_secret(const Alg &alg, std::span<const uint8_t> secret,
                               std::string_view input, std::span<const unsigned char> sig) {
  crypto::Digest mac;
  // The MAC of a name with a digest fails only for want of memory.
  if (!crypto::hmac(alg.hash, secret, bytes_of(input), mac)) return out_of_memory();
  const bool same = mac.len == sig.size() && ct_equal(mac.bytes.data(), sig.data(), sig.size());
  return same ? valid() : invalid("HMAC mismatch");
}

FamilyResult check_ed25519_key(std::span<const uint8_t, RAW_KEY_BYTES> pub, std::string_view input,
                               std::span<const unsigned char> sig) {
  if (sig.size() != JWTLENS_ED25519_SIGNATURE_BYTES) return invalid("Ed25519 verify failed");
  const int32_t r = ed25519::verify(pub.data(), reinterpret_cast<const uint8_t *>(input.data()),
                                    input.size(), sig.data());
  if (r == ed25519::NO_HASH) return out_of_memory();
  return r == 1 ? valid() : invalid("Ed25519 verify failed");
}

FamilyResult check_key_object(const Alg &alg, const char *alg_text, const crypto::Key &key,
                              std::string_view input, std::span<const unsigned char> sig) {
  if (alg.family == Family::rsa_pss) return failed("unsupported_alg", alg_text);
  crypto::Digest digest;
  // Every RS and ES name has a digest, whose computation fails only for want
  // of memory.
  if (!crypto::sha2(alg.hash, bytes_of(input), digest)) return out_of_memory();
  if (alg.family == Family::ecdsa) return verify_ecdsa(key, alg, digest, sig);
  return verify_rsa(key, alg.hash, digest, sig);
}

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
  KeyNote note;  // what a JSON key text adds
  // The header's own first "alg" (never the override), "" when the token or
  // its header cannot be read; filled whatever the verdict.
  std::array<char, RESULT_ALG_CAPACITY> alg{};

  void set(const char *r, std::string_view d) {
    reason = r;
    copy_cut(detail, d);
  }
  // The detail `prefix` followed by `name`, cut to fit.
  void set(const char *r, std::string_view prefix, std::string_view name) {
    reason = r;
    std::array<char, DETAIL_CAPACITY> text;
    const size_t n = prefix.copy(text.data(), text.size());
    const size_t m = name.copy(text.data() + n, text.size() - n);
    copy_cut(detail, std::string_view(text.data(), n + m));
  }
};

// The first "alg" member of a header object when it is a string, else null.
const char *header_alg(yyjson_val *header) {
  yyjson_val *alg = yyjson_obj_get(header, "alg");
  return yyjson_is_str(alg) ? yyjson_get_str(alg) : nullptr;
}

enum class Read { ok, not_decoded, no_memory };

// A token part decoded into `buf` (its first `len` bytes) and parsed: the
// document (null when the part is not JSON) and how far reading went.
template <size_t N>
struct Part {
  std::array<unsigned char, N> buf;
  size_t len = 0;
  Read read = Read::not_decoded;
  JsonDoc doc;

  Part(const char *part, const Arena &arena) {
    const std::optional<size_t> got = b64url::decode(part, buf);
    if (!got) return;
    len = *got;
    bool no_memory = false;
    doc = parse_json(reinterpret_cast<const char *>(buf.data()), len, no_memory, arena.alc());
    read = no_memory ? Read::no_memory : Read::ok;
  }
  std::string_view text() const { return {reinterpret_cast<const char *>(buf.data()), len}; }
};

JsonDoc read_header(const char *part, const Arena &arena, Read &read) {
  Part<HEADER_DECODED> header(part, arena);
  read = header.read;
  return std::move(header.doc);
}

// a - b and a + b, saturated to the 64-bit range.
int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_sub_overflow(a, b, &r) ? std::numeric_limits<int64_t>::min() : r;
}
int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<int64_t>::max() : r;
}

// "exp" and "nbf" of the payload object (null when it is none) against now,
// widened by the leeway. True when the answer is decided.
bool check_times(yyjson_val *root, int64_t now, int64_t leeway, Answer &ans) {
  if (!root || yyjson_obj_size(root) == 0) return false;
  yyjson_val *exp = yyjson_obj_get(root, "exp");  // first member of the name
  yyjson_val *nbf = yyjson_obj_get(root, "nbf");
  if (yyjson_is_num(exp) && sat_sub(now, leeway) > number_rule(exp)) {
    ans.set("expired", "Token expired (exp claim in the past)");
    return true;
  }
  if (yyjson_is_num(nbf) && sat_add(now, leeway) < number_rule(nbf)) {
    ans.set("not_yet_valid", "Token not yet valid (nbf claim in the future)");
    return true;
  }
  return false;
}

std::string_view str_of(yyjson_val *v) { return {yyjson_get_str(v), yyjson_get_len(v)}; }

// The payload's first member named as the string `name`, or null.
yyjson_val *claim(yyjson_val *root, std::string_view name) {
  return root ? yyjson_obj_getn(root, name.data(), name.size()) : nullptr;
}

bool same_string(yyjson_val *v, std::string_view want) {
  return yyjson_is_str(v) && str_of(v) == want;
}

// The token's "aud" is the string, or an array with the string among its elements.
bool audience_holds(yyjson_val *aud, std::string_view want) {
  if (!yyjson_is_arr(aud)) return same_string(aud, want);
  yyjson_arr_iter it = yyjson_arr_iter_with(aud);
  while (yyjson_val *v = yyjson_arr_iter_next(&it))
    if (same_string(v, want)) return true;
  return false;
}

// The descriptor's claim checks, in this order: every name of "require", then
// "iss", "sub" and "aud" of the payload, then the header's "typ". A claim
// asked for and absent is missing; one present with another value does not
// match. True when the answer is decided.
bool check_claims(yyjson_val *header, yyjson_val *root, const Policy &p, Answer &ans) {
  if (p.require) {
    yyjson_arr_iter it = yyjson_arr_iter_with(p.require);
    while (yyjson_val *name = yyjson_arr_iter_next(&it))
      if (!claim(root, str_of(name))) {
        ans.set("missing_claim", "missing claim: ", str_of(name));
        return true;
      }
  }
  struct Rule {
    const char *name;
    yyjson_val *want;
    bool (*holds)(yyjson_val *, std::string_view);
  };
  const Rule rules[] = {
      {"iss", p.iss, same_string}, {"sub", p.sub, same_string}, {"aud", p.aud, audience_holds}};
  for (const Rule &r : rules) {
    if (!r.want) continue;
    yyjson_val *got = claim(root, r.name);
    if (!got) {
      ans.set("missing_claim", "missing claim: ", r.name);
      return true;
    }
    if (!r.holds(got, str_of(r.want))) {
      ans.set("claim_mismatch", r.name, " does not match");
      return true;
    }
  }
  if (p.typ && !typ_matches(header, str_of(p.typ))) {
    ans.set("claim_mismatch", "typ does not match");
    return true;
  }
  return false;
}

// Once the signature holds: the payload's form, the time claims, then the
// claim checks. A payload that does not decode, parse or hold an object has
// no claims.
void check_payload(yyjson_val *header, const char *payload_part, const Arena &arena, int64_t now,
                   const Policy &policy, Answer &ans) {
  const Part<PAYLOAD_DECODED> payload(payload_part, arena);
  if (payload.read == Read::no_memory) return ans.set(INTERNAL_ERROR, OUT_OF_MEMORY);
  FormDetail defect;
  yyjson_val *any = payload.doc ? yyjson_doc_get_root(payload.doc.get()) : nullptr;
  if (payload.read == Read::ok && payload_defect(payload.text(), any, defect))
    return ans.set("malformed", defect.data());
  yyjson_val *root = yyjson_is_obj(any) ? any : nullptr;
  if (check_times(root, now, policy.leeway, ans) || check_claims(header, root, policy, ans)) return;
  ans.verified = true;
  ans.set("ok", "");
}

// Every check from the arguments to the claims; the first failure decides
// the answer.
void run_checks(const char *token, const char *key_text, const jwk::KeyText &json_key,
                const char *descriptor, int64_t now, const Arena &arena, Answer &ans) {
  // A policy that cannot be read is refused before anything else: dropping
  // it would verify what it forbids.
  const KeyFormat format = parse_key_format(descriptor);
  if (format.unreadable) return ans.set("key_error", "bad descriptor");
  if (!token) return ans.set("key_error", "token or key is NULL");
  // The header is read before anything else is looked at, so that the
  // result's "alg" comes from this one reading whatever the verdict.
  TokenParts parts;
  const bool split = split_token(token, parts) == 0;
  Read read = Read::ok;
  JsonDoc header = split ? read_header(parts.header.data(), arena, read) : JsonDoc();
  yyjson_val *header_root = object_root(header);
  if (const char *own = header_root ? header_alg(header_root) : nullptr) copy_cut(ans.alg, own);

  if (!key_text) return ans.set("key_error", "token or key is NULL");
  if (format.out_of_memory) return ans.set(INTERNAL_ERROR, OUT_OF_MEMORY);
  if (format.policy.bad_member)
    return ans.set("key_error", "bad descriptor member: ", format.policy.bad_member);
  if (!split) return ans.set("malformed", "Not enough parts.");
  if (read == Read::not_decoded) return ans.set("malformed", "Header not base64url.");
  if (read == Read::no_memory) return ans.set(INTERNAL_ERROR, OUT_OF_MEMORY);
  if (!header_root) return ans.set("malformed", "Header not a JSON object.");
  FormDetail defect;
  if (header_defect(header_root, defect)) return ans.set("malformed", defect.data());

  // The override replaces the header's "alg" without consulting it. The name
  // may point into the header document, which lives until the check is done.
  const char *alg = format.alg_override[0] ? format.alg_override.data() : header_alg(header_root);
  if (!alg) alg = "";

  std::array<unsigned char, SIGNATURE_MAX> sig;
  const std::optional<size_t> sig_len = b64url::decode(parts.signature.data(), sig);
  if (!sig_len) return ans.set("malformed", "Signature not base64url.");

  const Alg *row = find_alg(alg);
  if (!alg_allowed(format.policy, row))
    return ans.set("unsupported_alg", "algorithm not allowed: ", alg);
  if (!row) return ans.set("unsupported_alg", alg);
  if (row->family == Family::unsecured)
    return ans.set("none_alg", "alg=none tokens are never verified");
  if (!sig_len_fits(*row, *sig_len)) return ans.set("signature_mismatch", LENGTH_MISMATCH);

  // The token's own characters up to its second dot, never re-encoded.
  const std::string_view input(
      token, std::strlen(parts.header.data()) + 1 + std::strlen(parts.payload.data()));
  const std::span<const unsigned char> sig_bytes(sig.data(), *sig_len);
  const FamilyResult result =
      jwk::is_json_key(json_key)
          ? check_json_key(json_key, *row, alg, header_root, input, sig_bytes, ans.note)
          : check_signature(*row, alg, key_text, format.kind, input, sig_bytes);
  // A JSON key may be private, and so may a key of a private kind.
  if (row->family == Family::hmac)
    scrub_stack<HMAC_STACK>();
  else if (format.kind.private_key || jwk::is_json_key(json_key))
    scrub_stack<SIGNING_STACK>();
  if (result.status == FamilyResult::failed) return ans.set(result.reason, result.text);
  if (result.status == FamilyResult::invalid) return ans.set("signature_mismatch", result.text);

  check_payload(header_root, parts.payload.data(), arena, now, format.policy, ans);
}

}  // namespace

const char *verify_token(const char *token, const char *key_text, const char *descriptor,
                         const char **result_out, int64_t now) {
  Arena arena;  // the parsed parts and the result
  Call call(&arena);
  Answer ans;
  jwk::KeyText json_key;
  jwk::read_key_text(key_text, json_key);
  run_checks(token, key_text, json_key, descriptor, now, arena, ans);

  // `ans` and the reasons, all static texts, outlive the publication.
  call.add_int("verified", ans.verified ? 1 : 0);
  call.add_kept_str("reason", ans.reason);
  call.add_kept_str("alg", ans.alg.data());
  call.add_kept_str("detail", ans.detail.data());
  if (json_key.form == jwk::Form::set) call.add_kept_str("kid", ans.note.kid.data());
  return call.finish(FALLBACK, result_out);
}

}  // namespace jwtlens

extern "C" JWTLENS_API const char *jwt_verify(const char *token, const char *key_text,
                                              const char *descriptor, const char **result_out) {
  return jwtlens::verify_token(token, key_text, descriptor, result_out, jwtlens::clock_now());
}
