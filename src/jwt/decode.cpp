#include "jwt/decode.h"

#include <array>
#include <cstring>
#include <optional>
#include <span>

#include "jwt/algs.h"
#include "jwt/base64url.h"
#include "jwt/claims.h"
#include "jwt/frame.h"
#include "jwt/json_out.h"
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

// Decodes a part into `bytes`, NUL-terminated, and parses it as a JSON object.
// Returns null with `doc` holding the parse, or the message of the failed check.
template <size_t N>
const char *read_object(std::string_view part, std::array<char, N> &bytes, const PartMessages &msg,
                        const yyjson_alc *alc, JsonDoc &doc) {
  // One byte is kept for the NUL; a part of at most N - 1 characters decodes
  // to fewer than 3N/4 bytes, so this never refuses anything.
  const std::optional<size_t> len =
      b64url::decode(part, std::span(reinterpret_cast<uint8_t *>(bytes.data()), N - 1));
  if (!len) return msg.not_base64url;
  bytes[*len] = '\0';
  Outcome read;  // a failure for want of memory reads as "not JSON", as ever
  doc = parse_json(bytes.data(), *len, read, alc);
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

// The members every answer ends with.
void write_tail(JsonOut &out, bool ok, ClaimFlags flags, bool alg_none, const char *error) {
  out.raw(ok ? "\"valid\":1,\"well_formed\":1,\"expired\":"
             : "\"valid\":0,\"well_formed\":0,\"expired\":");
  out.raw(flags.expired ? "1" : "0");
  out.raw(",\"not_yet_valid\":");
  out.raw(flags.not_yet_valid ? "1" : "0");
  out.raw(",\"alg_none_warning\":");
  out.raw(alg_none ? "1" : "0");
  out.raw(",\"error\":");
  out.str(error);
  out.raw(",\"header_warnings\":[]}");
}

// A part that decoded: every character before its first "=" is of the
// alphabet, so without one it needs no escaping and is UTF-8.
void write_decoded_part(JsonOut &out, std::string_view part) {
  if (part.find('=') != std::string_view::npos) return out.str(part);
  out.raw("\"");
  out.raw(part);
  out.raw("\"");
}

// Runs the checks in order and writes the answer: when all pass, the
// members from "header" to "claims" first.
bool write_answer(JsonOut &out, const Arena &arena, const char *token, int64_t now) {
  out.raw("{");
  TokenViews parts;
  if (!token || split_token(token, parts) != 0) {
    write_tail(out, false, {}, false, ERR_PARTS);
    return out.finish();
  }
  std::array<char, HEADER_PART_CAPACITY> header_bytes;
  std::array<char, PAYLOAD_PART_CAPACITY> payload_bytes;
  JsonDoc header_doc, payload_doc;  // in the call's arena
  const char *error =
      read_object(parts.header, header_bytes, HEADER_MESSAGES, arena.alc(), header_doc);
  if (!error)
    error = read_object(parts.payload, payload_bytes, PAYLOAD_MESSAGES, arena.alc(), payload_doc);
  if (error) {
    write_tail(out, false, {}, false, error);
    return out.finish();
  }
  yyjson_val *header = object_root(header_doc);
  yyjson_val *payload = object_root(payload_doc);
  out.raw("\"header\":");
  out.value(header);
  out.raw(",\"header_raw\":");
  write_decoded_part(out, parts.header);
  out.raw(",\"payload\":");
  out.value(payload);
  out.raw(",\"payload_raw\":");
  write_decoded_part(out, parts.payload);
  out.raw(",\"signature_b64\":");
  out.str(parts.signature);
  out.raw(",\"claims\":");
  write_claims(out, payload, now);
  out.raw(",");
  write_tail(out, true, claim_flags(payload, now), alg_none_warning(header), "");
  return out.finish();
}

}  // namespace

const char *decode(const char *token, int64_t now) {
  g_last_error[0] = '\0';
  if (!token) copy_cut(g_last_error, "token is NULL");
  const std::span<char> buf = g_out.whole();
  if (buf.empty()) return publish_text(DECODE_FALLBACK), g_out.data();
  Arena arena;  // the parsed parts
  JsonOut out(buf, arena.alc());
  if (!write_answer(out, arena, token, now)) publish_text(DECODE_FALLBACK);
  return g_out.data();
}

}  // namespace jwtlens

extern "C" JWTLENS_API const char *jwt_decode(const char *token) {
  return jwtlens::decode(token, jwtlens::clock_now());
}
