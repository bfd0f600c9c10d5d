// jwt_verify of any token, key text and descriptor (the input's first three
// NUL-separated texts; missing ones are null). Besides the frame's
// invariants and the shape of the answer, every token whose algorithm is an
// HMAC one is also signed here with OpenSSL under the same secret: that
// token must pass the signature check, and its time verdict must agree with
// the "expired" and "not_yet_valid" flags that jwt_decode reports for it.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <strings.h>

#include "fuzz_support.h"
#include "jwt/jwk.h"
#include "jwt/keys.h"

using namespace jwtlens::fuzz;

namespace {

constexpr char MEMBERS[] = "verified,reason,alg,detail";
constexpr char FALLBACK[] = "{\"verified\":0,\"reason\":\"serialize_failed\"}";
constexpr const char *REASONS[] = {"ok",
                                   "malformed",
                                   "key_error",
                                   "unsupported_alg",
                                   "none_alg",
                                   "signature_mismatch",
                                   "expired",
                                   "not_yet_valid",
                                   "missing_claim",
                                   "claim_mismatch",
                                   "internal_error"};

std::string verify(const char *token, const char *key, const char *descriptor, bool store) {
  const char *stored = nullptr;
  std::string text = run_op(
      [&] { return jwt_verify(token, key, descriptor, store ? &stored : nullptr); }, "jwt_verify");
  require(!store || stored == jwtlens::g_out.data(), "result_out does not receive g_out");
  return text;
}

// A JWK Set as the key adds "kid" to the answer.
void check_answer(const std::string &text, const char *key) {
  if (text == FALLBACK) return;
  const jwtlens::JsonDoc doc = parse_result(text);
  jwtlens::jwk::KeyText json_key;
  jwtlens::jwk::read_key_text(key, json_key);
  const bool set = json_key.form == jwtlens::jwk::Form::set;
  require(member_names(doc) == std::string(MEMBERS) + (set ? ",kid" : ""), "answer members", text);
  require(!set || str_member(doc, "kid").size() <= 255, "kid longer than its limit", text);
  const std::string reason = str_member(doc, "reason");
  bool known = false;
  for (const char *r : REASONS) known = known || reason == r;
  require(known, "unknown reason", text);
  const int64_t verified = int_member(doc, "verified");
  require(verified == (reason == "ok" ? 1 : 0), "verified 1 exactly with reason ok", text);
  require(reason != "ok" || str_member(doc, "detail").empty(), "ok with a detail", text);
  require(str_member(doc, "alg").size() <= 31 && str_member(doc, "detail").size() <= 127,
          "alg or detail longer than its limit", text);
}

// The algorithm verification will use: the override, else the header's
// first "alg"; nothing when the header part is not a JSON object.
std::optional<std::string> chosen_alg(std::string_view header_part, const char *override_alg) {
  const std::optional<std::string> json = unb64u(header_part);
  if (!json) return std::nullopt;
  const jwtlens::JsonDoc doc = jwtlens::parse_json(json->data(), json->size());
  yyjson_val *root = jwtlens::object_root(doc);
  if (!root) return std::nullopt;
  if (override_alg[0]) return std::string(override_alg);
  yyjson_val *alg = yyjson_obj_get(root, "alg");
  if (!yyjson_is_str(alg)) return std::nullopt;
  return std::string(yyjson_get_str(alg));
}

// What refuses a token whatever signed it: its form (repeated names, "crit",
// unencoded payloads, a payload object that is not JSON, time claims that
// are not numbers) and the descriptor's claim checks.
bool refused_whatever_signed(const std::string &reason, const std::string &detail) {
  if (reason == "missing_claim" || reason == "claim_mismatch") return true;
  if (reason == "key_error") return detail.rfind("bad descriptor member: ", 0) == 0;
  if (reason != "malformed") return false;
  for (const char *prefix :
       {"duplicate member \"", "unsupported critical header: ", "bad \"crit\" header",
        "unencoded payload (b64)", "payload is not valid JSON", "exp is not", "nbf is not"})
    if (detail.rfind(prefix, 0) == 0) return true;
  return false;
}

const EVP_MD *hmac_digest(const std::string &alg) {
  if (strcasecmp(alg.c_str(), "HS256") == 0) return EVP_sha256();
  if (strcasecmp(alg.c_str(), "HS384") == 0) return EVP_sha384();
  if (strcasecmp(alg.c_str(), "HS512") == 0) return EVP_sha512();
  return nullptr;
}

// The same header and payload parts with a correct HMAC under the raw key.
void check_hmac_resigned(const std::string &token, const char *key, const char *descriptor) {
  const size_t dot1 = token.find('.');
  const size_t dot2 = dot1 == std::string::npos ? dot1 : token.find('.', dot1 + 1);
  if (dot2 == std::string::npos || dot1 > 4095 || dot2 - dot1 - 1 > 8191) return;
  // Only a raw secret: the key must not look like a key of another family
  // (nor begin with "{" and not be JSON), and the kind must not ask for
  // base64url.
  if (key[0] == '{' || std::strstr(key, "BEGIN")) return;
  jwtlens::jwk::KeyText json_key;
  jwtlens::jwk::read_key_text(key, json_key);
  if (jwtlens::jwk::is_json_key(json_key) || json_key.form == jwtlens::jwk::Form::not_json) return;
  const jwtlens::KeyFormat format = jwtlens::parse_key_format(descriptor);
  // No empty secret verifies, and no descriptor that cannot be read.
  if (format.kind.b64url_secret || format.unreadable || !*key) return;
  const std::optional<std::string> alg =
      chosen_alg(std::string_view(token).substr(0, dot1), format.alg_override.data());
  const EVP_MD *md = alg ? hmac_digest(*alg) : nullptr;
  if (!md) return;

  const std::string input = token.substr(0, dot2);
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac;
  unsigned mac_len = 0;
  require(HMAC(md, key, static_cast<int>(std::strlen(key)),
               reinterpret_cast<const unsigned char *>(input.data()), input.size(), mac.data(),
               &mac_len) != nullptr,
          "OpenSSL HMAC failed");
  const std::string signed_token =
      input + "." + b64u(std::string_view(reinterpret_cast<const char *>(mac.data()), mac_len));

  const std::time_t before = std::time(nullptr);
  const std::string answer = verify(signed_token.c_str(), key, descriptor, false);
  const std::string decoded =
      run_op([&] { return jwt_decode(signed_token.c_str()); }, "jwt_decode");
  const bool clock_moved = std::time(nullptr) != before;
  const jwtlens::JsonDoc doc = parse_result(answer);
  const std::string reason = str_member(doc, "reason");
  if (refused_whatever_signed(reason, str_member(doc, "detail"))) return;
  require(reason == "ok" || reason == "expired" || reason == "not_yet_valid",
          "a correct HMAC is refused", signed_token + "\n" + answer);

  if (clock_moved ||
      decoded == "{\"valid\":0,\"well_formed\":0,\"error\":\"JSON serialization failed\"}")
    return;
  const jwtlens::JsonDoc dec = parse_result(decoded);
  const char *expect = int_member(dec, "expired") == 1         ? "expired"
                       : int_member(dec, "not_yet_valid") == 1 ? "not_yet_valid"
                                                               : "ok";
  require(reason == expect, "time verdict differs from jwt_decode's flags",
          signed_token + "\n" + answer + "\n" + decoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Fields f(data, size, 3);
  const char *token = f.arg(0), *key = f.arg(1), *descriptor = f.arg(2);
  const std::time_t before = std::time(nullptr);
  const std::string first = verify(token, key, descriptor, true);
  const std::string second = verify(token, key, descriptor, false);
  const bool clock_moved = std::time(nullptr) != before;
  require(first == second || clock_moved, "same input, different answer", first + "\n" + second);
  check_answer(first, key);
  if (key) check_hmac_resigned(*f.text(0), key, descriptor);
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size,
                                          unsigned seed) {
  return mutate_token_field(data, size, max_size, seed);
}
