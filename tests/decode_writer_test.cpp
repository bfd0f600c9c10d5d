// jwt_decode writes its answer straight into the result buffer; this test
// keeps the document it used to build with yyjson's mutable API and its
// writer, and requires the same bytes from both over the fuzz corpus and
// over random tokens: every kind of value, escapes, NULs, deep nesting, real
// numbers, text that is not UTF-8, and every failing check.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "jwt/algs.h"
#include "jwt/base64url.h"
#include "jwt/claims.h"
#include "jwt/decode.h"
#include "jwt/resources.h"
#include "jwt/token_parts.h"
#include "test_util.h"

namespace jwtlens {
namespace {

// Runs each token through two writers and compares the bytes: decode, and former_decode, which
// builds a yyjson document with read_part and add_record. Both are given NOW as the time, so the
// texts about ages and the flags cannot drift apart. former_decode takes number_rule, claim_human
// and claim_flags from the library, so it gives no second opinion on those rules, only on the
// order of checks and the written text. Tokens come from the corpus files and from Gen, which
// builds JSON text, encodes it and sometimes spoils it.
constexpr int64_t NOW = 1700000000;
constexpr char FALLBACK[] =
    "{\"valid\":0,\"well_formed\":0,\"error\":\"JSON serialization failed\"}";

// ---------------------------------------------------------------- the former writer

void add_record(yyjson_mut_doc *doc, yyjson_mut_val *claims, yyjson_val *key, yyjson_val *val) {
  yyjson_mut_val *record = yyjson_mut_obj(doc);
  yyjson_mut_arr_append(claims, record);
  const char *name = yyjson_get_str(key);
  yyjson_mut_obj_add_strcpy(doc, record, "name", name);
  if (yyjson_is_num(val)) {
    const int64_t v = number_rule(val);
    // Time claims are recognised only among numbers, so an "exp" holding a string gets the type
    // "string" and no human text.
    const bool time = is_time_claim(name);
    yyjson_mut_obj_add_int(doc, record, "value", v);
    yyjson_mut_obj_add_str(doc, record, "type", time ? "time" : "number");
    if (time) {
      const HumanText h = claim_human(name, v, NOW);
      // The text comes from the local h, so it must be copied before the block ends, and with its
      // length. The type names are literals and need no copy.
      yyjson_mut_obj_add_strncpy(doc, record, "human", h.view().data(), h.view().size());
    }
    return;
  }
  const char *type = "other";
  if (yyjson_is_str(val)) {
    yyjson_mut_obj_add_strcpy(doc, record, "value", yyjson_get_str(val));
    type = "string";
  } else if (yyjson_is_bool(val)) {
    yyjson_mut_obj_add_bool(doc, record, "value", yyjson_get_bool(val));
    type = "boolean";
  }
  yyjson_mut_obj_add_str(doc, record, "type", type);
}

// The part decoded and parsed as an object, or the message of the check it
// fails.
const char *read_part(const char *part, const char *what, std::string &bytes, JsonDoc &doc) {
  bytes.assign(8192, '\0');
  const std::optional<size_t> len =
      b64url::decode(part, std::span(reinterpret_cast<uint8_t *>(bytes.data()), 8191));
  // Static, because the returned pointer must outlive the call. The next call on the thread
  // overwrites it, even if that one succeeds, so former_decode does not call again once it has an
  // error.
  static thread_local std::string message;
  message = std::string("Invalid token. ") + what;
  // A decoded length of zero is not this failure: the optional then holds 0, and the empty text
  // fails as JSON.
  if (!len) return (message += " is not valid Base64Url."), message.c_str();
  doc = parse_json(bytes.data(), *len);
  if (!doc) return (message += " is not valid JSON."), message.c_str();
  if (!object_root(doc)) return (message += " is not a JSON object."), message.c_str();
  return nullptr;
}

// Members appear in the answer in the order they are added here, so the add calls must keep their
// order. A failed check skips the parts, the claims and the computing of flags, and just the fixed
// members from "valid" on are written.
std::string former_decode(const std::string &token) {
  MutDoc doc(yyjson_mut_doc_new(nullptr));
  yyjson_mut_val *root = yyjson_mut_obj(doc.get());
  yyjson_mut_doc_set_root(doc.get(), root);
  yyjson_mut_doc *d = doc.get();
  TokenParts parts;
  const char *error = nullptr;
  std::string hb, pb;
  JsonDoc hd, pd;
  ClaimFlags flags;
  bool alg_none = false;
  if (split_token(token.c_str(), parts) != 0) {
    error = "Invalid token. Not enough parts.";
  } else if (!(error = read_part(parts.header.data(), "Header", hb, hd)) &&
             !(error = read_part(parts.payload.data(), "Payload", pb, pd))) {
    yyjson_val *header = object_root(hd), *payload = object_root(pd);
    // The parsed tree is immutable and belongs to hd, so it is copied deeply into d; string
    // lengths are copied too, which keeps NULs inside strings.
    yyjson_mut_obj_add_val(d, root, "header", yyjson_val_mut_copy(d, header));
    yyjson_mut_obj_add_strcpy(d, root, "header_raw", parts.header.data());
    yyjson_mut_obj_add_val(d, root, "payload", yyjson_val_mut_copy(d, payload));
    yyjson_mut_obj_add_strcpy(d, root, "payload_raw", parts.payload.data());
    yyjson_mut_obj_add_strcpy(d, root, "signature_b64", parts.signature.data());
    yyjson_val *alg = yyjson_obj_get(header, "alg");
    alg_none = yyjson_is_str(alg) && ascii_ieq(yyjson_get_str(alg), "none");
    yyjson_mut_val *claims = yyjson_mut_obj_add_arr(d, root, "claims");
    yyjson_obj_iter iter = yyjson_obj_iter_with(payload);
    while (yyjson_val *key = yyjson_obj_iter_next(&iter))
      add_record(d, claims, key, yyjson_obj_iter_get_val(key));
    flags = claim_flags(payload, NOW);
  }
  const bool ok = error == nullptr;
  yyjson_mut_obj_add_int(d, root, "valid", ok);
  yyjson_mut_obj_add_int(d, root, "well_formed", ok);
  yyjson_mut_obj_add_int(d, root, "expired", flags.expired);
  yyjson_mut_obj_add_int(d, root, "not_yet_valid", flags.not_yet_valid);
  yyjson_mut_obj_add_int(d, root, "alg_none_warning", alg_none);
  yyjson_mut_obj_add_strcpy(d, root, "error", ok ? "" : error);
  yyjson_mut_obj_add_arr(d, root, "header_warnings");
  // With no flags yyjson writes without spaces and returns null when a string is not valid UTF-8;
  // that null becomes FALLBACK.
  HeapText text(yyjson_mut_write(d, 0, nullptr));
  return text ? std::string(text.get()).substr(0, 262143) : FALLBACK;
}

void expect_same(const std::string &token, const std::string &where) {
  EXPECT_EQ(std::string(decode(token.c_str(), NOW)), former_decode(token))
      << where << ": " << token.substr(0, 300);
}

// ---------------------------------------------------------------- inputs

TEST(DecodeWriter, SameBytesOverTheFuzzCorpus) {
  const std::filesystem::path dir =
      std::filesystem::path(JWTLENS_TEST_DATA).parent_path() / "fuzz" / "corpus" / "fuzz_decode";
  int files = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string token((std::istreambuf_iterator<char>(in)), {});
    expect_same(token.substr(0, token.find('\0')), entry.path().filename().string());
    files++;
  }
  // An empty directory would otherwise pass without comparing anything.
  EXPECT_GT(files, 0);
}

// Builds JSON source text, not values, so escapes and number forms reach the parser as spelled.
// Every choice draws from rng_, so adding or removing a draw changes the later tokens of a seed.
class Gen {
 public:
  explicit Gen(uint64_t seed) : rng_(seed) {}
  size_t below(size_t n) { return rng_() % n; }

  std::string string_value() {
    static const char *const pieces[] = {"a",
                                         "Z",
                                         " ",
                                         "\\\"",
                                         "\\\\",
                                         "/",
                                         "\\/",
                                         "\\b",
                                         "\\f",
                                         "\\n",
                                         "\\r",
                                         "\\t",
                                         "\\u0000",
                                         "\\u0001",
                                         "\\u001f",
                                         "\\u007f",
                                         "\\u00e9",
                                         "\\u2028",
                                         "\\ud83d\\ude00",
                                         "\xc3\xa9",
                                         "\xe2\x82\xac",
                                         "\xf0\x9f\x98\x80",
                                         "\x7f",
                                         "~",
                                         "exp",
                                         "x"};
    std::string s = "\"";
    const size_t n = below(12);
    for (size_t i = 0; i < n; i++) s += pieces[below(std::size(pieces))];
    if (below(20) == 0) s += std::string(below(200), 'q');
    return s + "\"";
  }

  std::string number() {
    // Some entries stand on both sides of a limit: 18446744073709551615 still fits 64 unsigned
    // bits and the next number does not, so it is parsed as a real. 1700000000.9 is NOW with a
    // fraction, which tries the step to an integer right where the flags change.
    static const char *const nums[] = {"0",
                                       "-0",
                                       "1",
                                       "-1",
                                       "9",
                                       "10",
                                       "99",
                                       "100",
                                       "9999999999999999999",
                                       "10000000000000000000",
                                       "1516239022",
                                       "4102444800",
                                       "-62135596800",
                                       "9223372036854775807",
                                       "-9223372036854775808",
                                       "18446744073709551615",
                                       "18446744073709551616",
                                       "1.5",
                                       "-2.75",
                                       "1e3",
                                       "1E-7",
                                       "0.1",
                                       "3.14159",
                                       "1e300",
                                       "-1e308",
                                       "2.5e-320",
                                       "123456789012345678901234",
                                       "1700000000.9",
                                       "-0.0",
                                       "67768036191676799",
                                       "67768036191676800"};
    return nums[below(std::size(nums))];
  }

  std::string value(int depth) {
    // Past depth 40 only the first four cases can be drawn, none of which nests, so the recursion
    // ends.
    switch (below(depth > 40 ? 4 : 7)) {
      case 0:
        return string_value();
      case 1:
        return number();
      case 2:
        return below(2) ? "true" : "false";
      case 3:
        return "null";
      case 4:
      case 5: {
        std::string a = "[";
        const size_t n = below(4);
        for (size_t i = 0; i < n; i++) a += (i ? "," : "") + value(depth + 1);
        return a + "]";
      }
      default:
        return object(depth + 1);
    }
  }

  std::string object(int depth) {
    static const char *const names[] = {"\"exp\"",     "\"nbf\"", "\"iat\"", "\"EXP\"",
                                        "\"Iat\"",     "\"sub\"", "\"alg\"", "\"a\\u0000b\"",
                                        "\"\\u00e9\"", "\"\"",    "\"exp2\""};
    std::string o = "{";
    const size_t n = below(6);
    for (size_t i = 0; i < n; i++) {
      o += i ? "," : "";
      o += below(4) ? names[below(std::size(names))] : string_value();
      // Claims are made from top-level members only, so there a third of the values are drawn as
      // numbers outright; with names such as "exp" this often reaches the time texts and the
      // flags. below(3) is drawn at deeper levels too.
      o += ":" + (below(3) == 0 && depth == 0 ? number() : value(depth));
    }
    return o + "}";
  }

  // Deep nesting, past the depth the writer handles itself.
  std::string deep() {
    std::string open, close;
    // Runs 20 to 79 times. Closers go in at the front, so an array holding an object opens as
    // [{"k": and closes as }].
    for (size_t i = 20 + below(60); i-- > 0;) {
      const bool arr = below(2);
      open += arr ? "[" : "{\"k\":";
      close.insert(0, arr ? "]" : "}");
    }
    return "{\"deep\":" + open + number() + close + "}";
  }

  // Bytes that are UTF-8 or just not (overlong, surrogate, past U+10FFFF,
  // cut short), for the parts' text that is never decoded.
  std::string odd_bytes() {
    // Several come in pairs around a limit: ed 9f bf is U+D7FF, the last before the surrogates,
    // and ed a0 80 would be the first surrogate; f4 8f bf bf is U+10FFFF and f4 90 80 80 is one
    // past it.
    static const char *const seqs[] = {"\xff",
                                       "\xc0\x80",
                                       "\xc2",
                                       "\xed\xa0\x80",
                                       "\xed\x9f\xbf",
                                       "\xe0\x80\xaf",
                                       "\xe0\xa0\x80",
                                       "\xf0\x8f\xbf\xbf",
                                       "\xf0\x90\x80\x80",
                                       "\xf4\x8f\xbf\xbf",
                                       "\xf4\x90\x80\x80",
                                       "\xf0\x9f\x98",
                                       "\xc3\xa9",
                                       "\x01\"\\",
                                       "\x7f"};
    return seqs[below(std::size(seqs))];
  }

  std::string part(const std::string &json) {
    std::string p = b64url_of(json);
    switch (below(8)) {
      case 0:
        p += "=" + odd_bytes();
        break;  // ignored after "=", but written
      case 1:
        p.insert(below(p.size() + 1), "+");
        break;  // not base64url
      default:
        break;
    }
    return p;
  }

  std::string token() {
    // About seven headers in eight carry an algorithm name, and a quarter of those spell none in
    // mixed case to set the warning.
    std::string header =
        below(8) ? "{\"alg\":\"" + std::string(below(4) ? "HS256" : "nOnE") + "\",\"typ\":\"JWT\"}"
                 : object(0);
    std::string payload;
    switch (below(10)) {
      case 0:
        payload = deep();
        break;
      case 1:
        payload = "[1,2]";
        break;  // not an object
      case 2:
        payload = "{\"a\":";
        break;  // not JSON
      case 3:
        payload = "{\"s\":\"\xff\"}";
        break;  // not UTF-8: not JSON
      default:
        payload = object(0);
    }
    std::string sig = b64url_of(std::string(below(64), 'x'));
    if (below(6) == 0) sig += odd_bytes() + (below(2) ? ".more.dots" : "");
    // With one dot the split fails, whatever the parts hold.
    if (below(30) == 0) return part(header) + "." + part(payload);  // a dot missing
    return part(header) + "." + part(payload) + "." + sig;
  }

 private:
  std::mt19937_64 rng_;
};

TEST(DecodeWriter, SameBytesOverRandomTokens) {
  // A new seed each run; the trace prints it on a failure, and putting that number here repeats
  // the run.
  const uint64_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  Gen gen(seed);
  // One generator serves all tokens, so token n can be had again only by making the n before it.
  for (int n = 0; n < 3000; n++) expect_same(gen.token(), "token " + std::to_string(n));
}

}  // namespace
}  // namespace jwtlens
