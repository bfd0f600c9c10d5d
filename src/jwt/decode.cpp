#include <array>
#include <cstring>
#include <optional>
#include <span>

#include "jwt/algs.h"
#include "jwt/base64url.h"
#include "jwt/claims.h"
#include "jwt/frame.h"
#include "jwt/text.h"
#include "jwt/token_parts.h"
#include "jwtlens.h"

namespace jwtlens {

namespace {

constexpr char DECODE_FALLBACK[] =
    "{\"valid\":0,\"well_formed\":0,\"error\":\"JSON serialization failed\"}";

constexpr char ERR_PARTS[] = "Invalid token. Not enough parts.";

// The three checks a part goes through, with their messages.
struct PartMessages {
  const char *not_base64url;
  const char *not_json;
  const char *not_object;
};

constexpr PartMessages HEADER_MESSAGES = {
    "Invalid token. Header is not valid Base64Url.",
    "Invalid token. Header is not valid JSON.",
    "Invalid token. Header is not a JSON object.",
};
constexpr PartMessages PAYLOAD_MESSAGES = {
    "Invalid token. Payload is not valid Base64Url.",
    "Invalid token. Payload is not valid JSON.",
    "Invalid token. Payload is not a JSON object.",
};

// What the checks leave for the tail of the document.
struct Outcome {
  const char *error = nullptr;
  ClaimFlags flags;
  bool alg_none = false;
};

// Decodes a part into `bytes`, NUL-terminated, and parses it as a JSON object.
// Returns null with `doc` holding the parse, or the message of the failed check.
template <size_t N>
const char *read_object(const std::array<char, N> &part, std::array<char, N> &bytes,
                        const PartMessages &msg, const yyjson_alc *alc, JsonDoc &doc) {
  // One byte is kept for the NUL; a part of at most N - 1 characters decodes
  // to fewer than 3N/4 bytes, so this never refuses anything.
  const std::optional<size_t> len =
      b64url::decode(part.data(), std::span(reinterpret_cast<uint8_t *>(bytes.data()), N - 1));
  if (!len) return msg.not_base64url;
  bytes[*len] = '\0';
  bool no_memory = false;  // a failure for want of memory reads as "not JSON", as ever
  doc = parse_json(bytes.data(), *len, no_memory, alc);
  if (!doc) return msg.not_json;
  if (!object_root(doc)) return msg.not_object;
  return nullptr;
}

// The warning for an unsecured token: the first member named exactly "alg"
// is a string equal to "none" ignoring case.
bool alg_none_warning(yyjson_val *header) {
  yyjson_val *alg = yyjson_obj_get(header, "alg");
  return yyjson_is_str(alg) && ascii_ieq(yyjson_get_str(alg), "none");
}

// Runs the checks in order and, when all pass, appends the members from
// "header" to "claims". Both parsed documents are released on return.
Outcome decode_parts(const Call &call, const char *token) {
  Outcome out;
  TokenParts parts;
  if (!token || split_token(token, parts) != 0) {
    out.error = ERR_PARTS;
    return out;
  }

  std::array<char, HEADER_PART_CAPACITY> header_bytes;
  std::array<char, PAYLOAD_PART_CAPACITY> payload_bytes;
  JsonDoc header_doc, payload_doc;  // in the call's arena, with its result
  out.error = read_object(parts.header, header_bytes, HEADER_MESSAGES, call.alc(), header_doc);
  if (!out.error)
    out.error =
        read_object(parts.payload, payload_bytes, PAYLOAD_MESSAGES, call.alc(), payload_doc);
  if (out.error) return out;

  yyjson_val *header = object_root(header_doc);
  yyjson_val *payload = object_root(payload_doc);
  call.add_val("header", yyjson_val_mut_copy(call.doc(), header));
  call.add_str("header_raw", parts.header.data());
  call.add_val("payload", yyjson_val_mut_copy(call.doc(), payload));
  call.add_str("payload_raw", parts.payload.data());
  call.add_str("signature_b64", parts.signature.data());
  out.alg_none = alg_none_warning(header);
  yyjson_mut_val *claims = call.add_arr("claims");
  out.flags = annotate_claims(payload, call.doc(), claims, clock_now());
  return out;
}

}  // namespace

}  // namespace jwtlens

extern "C" JWTLENS_API const char *jwt_decode(const char *token) {
  using namespace jwtlens;
  Arena arena;  // the parsed parts and the result
  Call call(&arena);
  if (!token) copy_cut(g_last_error, "token is NULL");

  const Outcome out = decode_parts(call, token);
  const bool ok = out.error == nullptr;
  call.add_int("valid", ok);
  call.add_int("well_formed", ok);
  call.add_int("expired", out.flags.expired);
  call.add_int("not_yet_valid", out.flags.not_yet_valid);
  call.add_int("alg_none_warning", out.alg_none);
  call.add_str("error", ok ? "" : out.error);
  call.add_arr("header_warnings");
  return call.finish(DECODE_FALLBACK);
}
