#include "jwt/verify.h"

#include <cstring>
#include <limits>
#include <optional>

#include "crypto/hmac.h"
#include "jwt/base64url.h"
#include "jwt/claims.h"
#include "jwt/frame.h"
#include "jwt/json_out.h"
#include "jwt/key_material.h"
#include "jwt/resources.h"
#include "jwt/text.h"
#include "jwt/token_form.h"
#include "jwt/token_parts.h"
#include "jwtlens.h"

namespace jwtlens {

namespace {

constexpr size_t HEADER_DECODED = 4096;
constexpr size_t PAYLOAD_DECODED = 8192;
constexpr const char *FALLBACK = "{\"verified\":0,\"reason\":\"serialize_failed\"}";
constexpr const char *LENGTH_MISMATCH = "signature length does not match algorithm";

// The family check on what the key text holds.
FamilyResult check_material(const KeyMaterial &m, const Alg &alg, const char *alg_text,
                            yyjson_val *header, std::string_view input,
                            std::span<const unsigned char> sig, KeyNote &note) {
  switch (m.kind) {
    case KeyMaterial::Kind::json:
      return check_json_key(m.json, alg, alg_text, header, input, sig, note);
    case KeyMaterial::Kind::secret:
      return check_hmac_secret(alg, m.secret.bytes, input, sig);
    case KeyMaterial::Kind::ed25519:
      return check_ed25519_key(m.ed25519.bytes, input, sig);
    case KeyMaterial::Kind::asymmetric:
      break;
  }
  return check_key_object(alg, alg_text, m.key->key, input, sig);
}

// Reads the key text for `alg` and checks the signature under it.
FamilyResult check_signature(const Alg &alg, const char *alg_text, const char *key_text,
                             const KeyKind &kind, yyjson_val *header, std::string_view input,
                             std::span<const unsigned char> sig, KeyMaterial &m, KeyNote &note) {
  const Outcome read = resolve_key(key_text, kind, Purpose::verify, &alg, m);
  if (!read.ok()) return unread_key(read, read.detail);
  return check_material(m, alg, alg_text, header, input, sig, note);
}

}  // namespace

// ---------------------------------------------------------------- driver

namespace {

struct Answer {
  // Empty texts; only their first bytes are set, as every write ends in a NUL.
  Answer() { detail[0] = alg[0] = '\0'; }
  bool verified = false;
  const char *reason = "";
  std::array<char, DETAIL_CAPACITY> detail;
  KeyNote note;  // what a JSON key text adds
  // The header's own first "alg" (never the override), "" when the token or
  // its header cannot be read; filled whatever the verdict.
  std::array<char, RESULT_ALG_CAPACITY> alg;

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

// A token part decoded into `buf` (its first `len` bytes) and parsed: the
// document (null when the part is not JSON) and how far reading went
// (refused: not base64url; a text that is not JSON is still done).
template <size_t N>
struct Part {
  std::array<unsigned char, N> buf;
  size_t len = 0;
  Outcome read = refused();
  JsonDoc doc;

  Part(std::string_view part, const Arena &arena) {
    const std::optional<size_t> got = b64url::decode(part, buf);
    if (!got) return;
    len = *got;
    doc = parse_json(reinterpret_cast<const char *>(buf.data()), len, read, arena.alc());
    if (!read.no_memory()) read = DONE;
  }
  std::string_view text() const { return {reinterpret_cast<const char *>(buf.data()), len}; }
};

JsonDoc read_header(std::string_view part, const Arena &arena, Outcome &read) {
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
void check_payload(yyjson_val *header, std::string_view payload_part, const Arena &arena,
                   int64_t now, const Policy &policy, Answer &ans) {
  const Part<PAYLOAD_DECODED> payload(payload_part, arena);
  if (payload.read.no_memory()) return ans.set(INTERNAL_ERROR, OUT_OF_MEMORY);
  FormDetail defect;
  yyjson_val *any = payload.doc ? yyjson_doc_get_root(payload.doc.get()) : nullptr;
  if (payload.read.ok() && payload_defect(payload.text(), any, defect))
    return ans.set("malformed", defect.data());
  yyjson_val *root = yyjson_is_obj(any) ? any : nullptr;
  if (check_times(root, now, policy.leeway, ans) || check_claims(header, root, policy, ans)) return;
  ans.verified = true;
  ans.set("ok", "");
}

// Every check from the arguments to the claims; the first failure decides
// the answer.
void run_checks(const char *token, const char *key_text, const char *descriptor, int64_t now,
                const Arena &arena, KeyMaterial &key, Answer &ans) {
  // A policy that cannot be read is refused before anything else: dropping
  // it would verify what it forbids.
  const KeyFormat format = parse_key_format(descriptor);
  if (format.unreadable) return ans.set("key_error", "bad descriptor");
  if (!token) return ans.set("key_error", "token or key is NULL");
  // The header is read before anything else is looked at, so that the
  // result's "alg" comes from this one reading whatever the verdict.
  TokenViews parts;
  const bool split = split_token(token, parts) == 0;
  Outcome read;
  JsonDoc header = split ? read_header(parts.header, arena, read) : JsonDoc();
  yyjson_val *header_root = object_root(header);
  if (const char *own = header_root ? header_alg(header_root) : nullptr) copy_cut(ans.alg, own);

  if (!key_text) return ans.set("key_error", "token or key is NULL");
  if (format.read.no_memory()) return ans.set(INTERNAL_ERROR, OUT_OF_MEMORY);
  if (format.policy.bad_member)
    return ans.set("key_error", "bad descriptor member: ", format.policy.bad_member);
  if (!split) return ans.set("malformed", "Not enough parts.");
  if (read.refused()) return ans.set("malformed", "Header not base64url.");
  if (read.no_memory()) return ans.set(INTERNAL_ERROR, OUT_OF_MEMORY);
  if (!header_root) return ans.set("malformed", "Header not a JSON object.");
  FormDetail defect;
  if (header_defect(header_root, defect)) return ans.set("malformed", defect.data());

  // The override replaces the header's "alg" without consulting it. The name
  // may point into the header document, which lives until the check is done.
  const char *alg = format.alg_override[0] ? format.alg_override.data() : header_alg(header_root);
  if (!alg) alg = "";

  std::array<unsigned char, SIGNATURE_MAX> sig;
  const std::optional<size_t> sig_len = b64url::decode(parts.signature, sig);
  if (!sig_len) return ans.set("malformed", "Signature not base64url.");

  const Alg *row = find_alg(alg);
  if (!alg_allowed(format.policy, row))
    return ans.set("unsupported_alg", "algorithm not allowed: ", alg);
  row = call_alg(format.policy, row);
  if (!row) return ans.set("unsupported_alg", alg);
  if (row->family == Family::unsecured)
    return ans.set("none_alg", "alg=none tokens are never verified");
  if (!sig_len_fits(*row, *sig_len)) return ans.set("signature_mismatch", LENGTH_MISMATCH);

  // The token's own characters up to its second dot, never re-encoded.
  const std::string_view input(token, parts.header.size() + 1 + parts.payload.size());
  const std::span<const unsigned char> sig_bytes(sig.data(), *sig_len);
  const FamilyResult result = check_signature(*row, alg, key_text, format.kind, header_root, input,
                                              sig_bytes, key, ans.note);
  // A JSON key may be private, and so may a key of a private kind; a JSON
  // key's own frames sit above the HMAC's, so its secret takes the full depth.
  if (row->family == Family::hmac && key.kind == KeyMaterial::Kind::json)
    scrub_stack<HMAC_STACK>();
  else if (row->family == Family::hmac)
    crypto::scrub_hmac_stack(row->hash);
  else if (format.kind.private_key || key.kind == KeyMaterial::Kind::json)
    scrub_stack<SIGNING_STACK>();
  if (result.status == FamilyResult::failed) return ans.set(result.reason, result.text);
  if (result.status == FamilyResult::invalid) return ans.set("signature_mismatch", result.text);

  check_payload(header_root, parts.payload, arena, now, format.policy, ans);
}

}  // namespace

const char *verify_token(const char *token, const char *key_text, const char *descriptor,
                         const char **result_out, int64_t now) {
  g_last_error[0] = '\0';
  Arena arena;  // the parsed parts
  Answer ans;
  KeyMaterial key;
  read_json_form(key_text, key);
  run_checks(token, key_text, descriptor, now, arena, key, ans);

  // Written straight into the result buffer; while only the spare one is to
  // be had, into a small one first, published when it fits there.
  std::array<char, 256> small;
  const std::span<char> whole = g_out.whole();
  const std::span<char> buf = whole.empty() ? std::span<char>(small) : whole;
  JsonOut out(buf, nullptr);
  out.raw(ans.verified ? "{\"verified\":1,\"reason\":" : "{\"verified\":0,\"reason\":");
  out.str(ans.reason);
  out.raw(",\"alg\":");
  out.str(ans.alg.data());
  out.raw(",\"detail\":");
  out.str(ans.detail.data());
  if (key.json.form == jwk::Form::set) {
    out.raw(",\"kid\":");
    out.str(ans.note.kid.data());
  }
  out.raw("}");
  const bool written = out.finish();
  if (!written || (whole.empty() && !g_out.fits(out.size()))) {
    publish_text(FALLBACK);
  } else if (whole.empty()) {
    publish_text(std::string_view(small.data(), out.size()));
  }
  if (result_out) *result_out = g_out.data();
  return g_out.data();
}

}  // namespace jwtlens

extern "C" JWTLENS_API const char *jwt_verify(const char *token, const char *key_text,
                                              const char *descriptor, const char **result_out) {
  return jwtlens::verify_token(token, key_text, descriptor, result_out, jwtlens::clock_now());
}
