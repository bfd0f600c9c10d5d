/*
 * Exercises jwt_encode from its input checks to finished tokens, and on their own the DER-to-raw
 * conversion of ECDSA signatures and the random source. Most tests are tables: a row's key is
 * loaded, a header built from its algorithm name, and the answer either compared as a whole string
 * or parsed into its members and the token split at its dots. Round trips hand the token to
 * jwt_verify with the matching key, then again with a swapped payload. The last test repeats
 * signing on a thread with a small stack.
 */
#include "jwt/sign.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <yyjson.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "crypto/rng.h"
#include "jwt/base64url.h"
#include "jwt/ecdsa_sig.h"
#include "jwt/frame.h"
#include "jwtlens.h"
#include "test_util.h"

namespace jwtlens {
namespace {

// A key given either literally or as a file of tests/data/keys.
struct Key {
  // If both pointers are set, the file wins. If neither is, the key is a null pointer, which is
  // not the same case as text(""), an empty string.
  const char *file = nullptr;
  const char *text = nullptr;
  std::string get() const { return file ? key_file(file) : std::string(text ? text : ""); }
  // The returned pointer points into `hold`, so the caller must keep that string alive and
  // unchanged until the call that uses the key is done. Two keys in use together need two strings.
  // get() can't stand in for this, as it turns a null key into an empty one.
  const char *c_str(std::string &hold) const {
    if (!file && !text) return nullptr;
    hold = get();
    return hold.c_str();
  }
};
Key file(const char *f) { return Key{f, nullptr}; }
Key text(const char *t) { return Key{nullptr, t}; }
const Key NO_KEY{};

// The answer of jwt_encode, read back with the JSON library.
struct Answer {
  std::string raw;
  // Stays -1 when the answer has no "ok" member and becomes -2 when that member isn't an integer,
  // so neither can pass for 0 or 1.
  int64_t ok = -1;
  std::string error, token, alg;
  std::vector<std::string> names;  // members in order
};

Answer read_answer(const char *out) {
  Answer a;
  // The text is copied first, so raw can be printed or compared even when the JSON below doesn't
  // parse, and after later calls to the library.
  a.raw = out;
  yyjson_doc *doc = yyjson_read(out, a.raw.size(), 0);
  EXPECT_NE(doc, nullptr) << out;
  if (!doc) return a;
  yyjson_val *root = yyjson_doc_get_root(doc);
  size_t idx, max;
  yyjson_val *k, *v;
  // Goes through the members in document order and doesn't merge duplicates: a repeated name would
  // appear twice in names, which a comparison of the whole list then shows.
  yyjson_obj_foreach(root, idx, max, k, v) {
    const std::string name = yyjson_get_str(k);
    a.names.push_back(name);
    if (name == "ok") a.ok = yyjson_is_int(v) ? yyjson_get_sint(v) : -2;
    if (name == "error") a.error = yyjson_get_str(v);
    if (name == "token") a.token = yyjson_get_str(v);
    if (name == "alg") a.alg = yyjson_get_str(v);
  }
  // The key and value strings belong to the document. They have been copied into the Answer by
  // now, so it can be freed.
  yyjson_doc_free(doc);
  return a;
}

Answer encode(const char *header, const char *payload, const char *key,
              const char *descriptor = nullptr) {
  return read_answer(jwt_encode(header, payload, key, descriptor));
}

std::vector<std::string> parts(const std::string &token) {
  // Starts with one empty part, so n dots give n + 1 parts: "a.b." becomes "a", "b" and "". An
  // unsigned token therefore has three parts, but an empty token has just one, and callers must
  // check for success before they index part 2.
  std::vector<std::string> out(1);
  for (char c : token) {
    if (c == '.')
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

// The name goes in without escaping, so it must hold no quote or backslash. The result has no
// blanks and is already in compact form, which lets tests compare the decoded header with it
// directly.
std::string header_for(const std::string &alg) { return "{\"alg\":\"" + alg + "\"}"; }
constexpr char PAYLOAD[] = "{\"sub\":\"alice\",\"n\":1}";

// ---------------------------------------------------------------------------
// The driver

TEST(SignDriver, FailureTableInOrder) {
  // 8200 characters put the compact header at 8221 bytes and the payload at 8208. Both are over
  // the 8191-byte compact limit but under the 16383-byte limit on the input, so these rows reach
  // the later of the two size checks.
  const std::string big_value(8200, 'a');
  const std::string big_header = "{\"alg\":\"none\",\"x\":\"" + big_value + "\"}";
  const std::string big_payload = "{\"x\":\"" + big_value + "\"}";
  // Rows with two faults fix the order of the checks: header, payload, algorithm, compact size,
  // then key. HS999 with payload [1] reports the payload, and HS999 with the oversized payload
  // reports the algorithm. Where "alg" is repeated, the first one counts, so a leading 1 is
  // refused though HS256 follows.
  struct Row {
    const char *header;
    const char *payload;
    const char *key;
    const char *error;
  } rows[] = {
      {nullptr, nullptr, "k", "header must be a JSON object"},
      {"", PAYLOAD, "k", "header must be a JSON object"},
      {"[]", PAYLOAD, "k", "header must be a JSON object"},
      {"{\"alg\":\"HS256\"} x", PAYLOAD, "k", "header must be a JSON object"},
      {"{\"alg\":\"HS256\",}", PAYLOAD, "k", "header must be a JSON object"},
      {"{/*c*/\"alg\":\"HS256\"}", PAYLOAD, "k", "header must be a JSON object"},
      {"{\"alg\":\"\xff\"}", PAYLOAD, "k", "header must be a JSON object"},
      {"[1]", "[1]", "k", "header must be a JSON object"},  // the header is tested first
      {"{\"alg\":\"HS256\"}", "[1]", "k", "payload must be a JSON object"},
      {"{\"alg\":\"HS256\"}", nullptr, "k", "payload must be a JSON object"},
      {"{\"alg\":\"HS256\"}", "{\"a\":NaN}", "k", "payload must be a JSON object"},
      {"{\"alg\":\"HS999\"}", "[1]", "k", "payload must be a JSON object"},
      {"{\"typ\":\"JWT\"}", PAYLOAD, "k", "unsupported algorithm"},
      {"{\"alg\":5}", PAYLOAD, "k", "unsupported algorithm"},
      {"{\"alg\":null}", PAYLOAD, "k", "unsupported algorithm"},
      {"{\"alg\":\"HS999\"}", PAYLOAD, "k", "unsupported algorithm"},
      {"{\"alg\":\" HS256\"}", PAYLOAD, "k", "unsupported algorithm"},
      {"{\"alg\":\"\"}", PAYLOAD, "k", "unsupported algorithm"},
      {"{\"ALG\":\"HS256\"}", PAYLOAD, "k", "unsupported algorithm"},
      {"{\"alg\":1,\"alg\":\"HS256\"}", PAYLOAD, "k", "unsupported algorithm"},
      {"{\"alg\":\"HS999\"}", big_payload.c_str(), "k", "unsupported algorithm"},
      {big_header.c_str(), PAYLOAD, "k", "header/payload too large"},
      {"{\"alg\":\"none\"}", big_payload.c_str(), "k", "header/payload too large"},
      {"{\"alg\":\"HS256\"}", PAYLOAD, nullptr, "HMAC signing failed"},
  };
  for (const Row &r : rows) {
    const std::string expected = std::string("{\"ok\":0,\"error\":\"") + r.error + "\"}";
    EXPECT_EQ(jwt_encode(r.header, r.payload, r.key, nullptr), expected)
        << (r.header ? std::string(r.header).substr(0, 40) : "(null)");
  }
}

TEST(SignDriver, OversizedInputGetsTheFixedText) {
  // One byte over the largest accepted input of 16383 bytes. The text of this refusal differs from
  // "header/payload too large", which is about the compact form.
  const std::string too_long(16384, 'x');  // not JSON either: the size is tested first
  const std::string expected = "{\"ok\":0,\"error\":\"header or payload too large\"}";
  // A mark left in the error buffer beforehand; without it, a buffer that was empty anyway would
  // pass the check below.
  g_last_error[0] = 'x';
  EXPECT_EQ(jwt_encode(too_long.c_str(), PAYLOAD, "k", nullptr), expected);
  EXPECT_STREQ(jwt_last_error(), "");
  EXPECT_EQ(jwt_encode("{\"alg\":\"none\"}", too_long.c_str(), "k", nullptr), expected);
  // A null header would otherwise be refused as not a JSON object. The size text shows that both
  // lengths are tested before the header is parsed.
  EXPECT_EQ(jwt_encode(nullptr, too_long.c_str(), nullptr, nullptr), expected);
}

// A header of exactly n bytes whose compact form has c bytes.
std::string padded_header(size_t compact_len, size_t total_len) {
  // The frame takes 19 characters in front and 2 behind, so a compact length of 8191 needs 8170
  // letters, and a total of 16383 puts 8192 blanks before them. The blanks count as input but
  // vanish from the compact form. compact_len must be at least 21 and total_len no less than
  // compact_len, or the unsigned subtractions wrap.
  const std::string head = "{\"alg\":\"none\",\"x\":\"";
  const std::string compact = head + std::string(compact_len - head.size() - 2, 'a') + "\"}";
  return std::string(total_len - compact.size(), ' ') + compact;
}

TEST(SignDriver, LimitsAreInclusive) {
  const std::string at_limit = padded_header(8191, 16383);
  ASSERT_EQ(at_limit.size(), 16383u);
  Answer a = encode(at_limit.c_str(), "{}", nullptr);
  ASSERT_EQ(a.ok, 1) << a.raw.substr(0, 80);
  EXPECT_EQ(b64url_text(parts(a.token)[0]).size(), 8191u);

  // The input length is the same as before and just the compact form grows by one byte, so the
  // refusal can come from the compact limit alone.
  const std::string one_over = padded_header(8192, 16383);
  EXPECT_EQ(encode(one_over.c_str(), "{}", nullptr).error, "header/payload too large");

  // The frame {"p":""} has 8 characters, which makes the payload exactly 8191 bytes, input and
  // compact form alike.
  const std::string payload = "{\"p\":\"" + std::string(8191 - 8, 'b') + "\"}";
  ASSERT_EQ(payload.size(), 8191u);
  EXPECT_EQ(encode("{\"alg\":\"none\"}", payload.c_str(), nullptr).ok, 1);
}

TEST(SignDriver, NoneSignsNothingWithAnyKey) {
  const char *names[] = {"none", "NONE", "nOnE"};
  const std::string rsa = key_file("rsa2048.pkcs8.pem");
  // The last three would fail or change the result if the key were read at all; here each
  // combination with the names and descriptors has to sign.
  const char *keys[] = {nullptr, "", "garbage", rsa.c_str()};
  const char *descriptors[] = {nullptr, "", "{\"kind\":\"der_b64url\"}"};
  for (const char *name : names) {
    for (const char *key : keys) {
      for (const char *descriptor : descriptors) {
        const std::string header = header_for(name);
        Answer a = encode(header.c_str(), PAYLOAD, key, descriptor);
        ASSERT_EQ(a.ok, 1) << a.raw;
        EXPECT_EQ(a.names, (std::vector<std::string>{"ok", "token", "alg"}));
        EXPECT_EQ(a.alg, name);
        const auto p = parts(a.token);
        ASSERT_EQ(p.size(), 3u);
        // The dot before the empty signature has to stay: without it the token would have two
        // parts.
        EXPECT_EQ(a.token.back(), '.');
        EXPECT_EQ(b64url_text(p[0]), header);
        EXPECT_EQ(b64url_text(p[1]), PAYLOAD);
      }
    }
  }
}

TEST(SignDriver, SignsTheCompactFormInTheCallersOrder) {
  const char *header = "{\n  \"typ\" : \"JWT\",\r\n\t\"alg\" : \"HS256\"\n}\n";
  // The repeated "a" must survive, in its place and with both values, and the two UTF-8 bytes of
  // the accented letter must not turn into an escape.
  const char *payload = " { \"b\" : [ 1 , 2 ] , \"a\" : \"x/\xc3\xa9\" , \"a\" : null } ";
  Answer a = encode(header, payload, "secret");
  ASSERT_EQ(a.ok, 1) << a.raw;
  const auto p = parts(a.token);
  EXPECT_EQ(b64url_text(p[0]), "{\"typ\":\"JWT\",\"alg\":\"HS256\"}");
  EXPECT_EQ(b64url_text(p[1]), "{\"b\":[1,2],\"a\":\"x/\xc3\xa9\",\"a\":null}");
  // Input that is compact from the start must give the same answer to the byte. HMAC has no random
  // part, so equal signed bytes give equal tokens.
  EXPECT_EQ(jwt_encode("{\"typ\":\"JWT\",\"alg\":\"HS256\"}",
                       "{\"b\":[1,2],\"a\":\"x/\xc3\xa9\",\"a\":null}", "secret", nullptr),
            a.raw);
}

// Escapes are resolved and numbers rewritten by the writer: a raw-number
// read or an escaping write flag would sign other bytes than a peer expects.
TEST(SignDriver, CompactFormRewritesEscapesAndNumbers) {
  struct Row {
    const char *payload;
    const char *compact;
  } rows[] = {
      {"{\"s\":\"a\\/b\\u00e9\\ud83d\\ude00\"}", "{\"s\":\"a/b\xc3\xa9\xf0\x9f\x98\x80\"}"},
      {"{\"c\":\"\\u0001\\u000a\\u0041\"}", "{\"c\":\"\\u0001\\nA\"}"},
      {"{\"n\":[1.0,1e2,-0.0,1E-7,0.10]}", "{\"n\":[1.0,100.0,-0.0,1e-7,0.1]}"},
      {"{\"i\":[18446744073709551615,-9223372036854775808,18446744073709551616]}",
       "{\"i\":[18446744073709551615,-9223372036854775808,18446744073709552000.0]}"},
  };
  for (const Row &r : rows) {
    Answer a = encode("{\"alg\":\"none\"}", r.payload, nullptr);
    ASSERT_EQ(a.ok, 1) << r.payload << " " << a.raw;
    EXPECT_EQ(b64url_text(parts(a.token)[1]), r.compact) << r.payload;
  }
}

TEST(SignDriver, FirstAlgMemberDecidesAndCaseIsKept) {
  Answer a = encode("{\"alg\":\"HS256\",\"alg\":\"RS256\"}", PAYLOAD, "secret");
  ASSERT_EQ(a.ok, 1) << a.raw;
  EXPECT_EQ(a.alg, "HS256");
  const auto p = parts(a.token);
  EXPECT_EQ(b64url_text(p[0]), "{\"alg\":\"HS256\",\"alg\":\"RS256\"}");
  EXPECT_EQ(p[2].size(), 43u);  // 32 bytes of HMAC SHA-256
  // Verification refuses what it signed: a reader that takes the last "alg"
  // would check another algorithm.
  EXPECT_EQ(
      std::string(jwt_verify(a.token.c_str(), "secret", nullptr, nullptr)),
      R"({"verified":0,"reason":"malformed","alg":"HS256","detail":"duplicate member \"alg\""})");

  // Names match without regard to case, but neither the answer nor the signed header is
  // normalised; the header must carry the caller's own spelling.
  Answer lower = encode("{\"alg\":\"hs512\"}", PAYLOAD, "secret");
  ASSERT_EQ(lower.ok, 1) << lower.raw;
  EXPECT_EQ(lower.alg, "hs512");
  EXPECT_EQ(b64url_text(parts(lower.token)[0]), "{\"alg\":\"hs512\"}");
  EXPECT_EQ(parts(lower.token)[2].size(), 86u);  // 64 bytes of HMAC SHA-512
}

TEST(SignDriver, DescriptorOverrideIsIgnored) {
  const std::string plain = jwt_encode("{\"alg\":\"HS256\"}", PAYLOAD, "secret", nullptr);
  // Were an override obeyed, the result would differ: "secret" is no RSA key or Ed25519 seed, and
  // "none" would leave the signature empty. Equality with the plain token rules out all three.
  const char *descriptors[] = {
      "{\"alg_override\":\"RS256\"}",
      "{\"alg_override\":\"none\"}",
      "{\"kind\":\"hs_secret\",\"alg_override\":\"EdDSA\"}",
  };
  for (const char *d : descriptors)
    EXPECT_EQ(jwt_encode("{\"alg\":\"HS256\"}", PAYLOAD, "secret", d), plain) << d;
}

TEST(SignDriver, EmptiesTheLastErrorOnEveryPath) {
  // The mark is set again before each call, so the successful and the refused one each have to
  // clear it themselves.
  g_last_error[0] = 'x';
  jwt_encode("{\"alg\":\"HS256\"}", PAYLOAD, "secret", nullptr);
  EXPECT_STREQ(jwt_last_error(), "");
  g_last_error[0] = 'x';
  jwt_encode("[]", PAYLOAD, "secret", nullptr);
  EXPECT_STREQ(jwt_last_error(), "");
}

// ---------------------------------------------------------------------------
// The families

TEST(SignFamilies, MessageTable) {
  const std::string hex = key_file("ed25519.seed.hex");
  // The two damaged copies keep their 64 characters, so the length can't be what gives them away:
  // one has two letters that aren't hex digits, the other a leading blank.
  std::string hex_zz = hex;
  hex_zz.replace(10, 2, "zz");
  std::string hex_blank = hex;
  hex_blank[0] = ' ';
  const std::string ed_pkcs8_b64url = key_file("ed25519.pkcs8.der.b64url");
  // As long as a seed in hex, so length doesn't tell them apart. If the key file changed its
  // length, the row below would no longer test this case, hence the assertion.
  ASSERT_EQ(ed_pkcs8_b64url.size(), 64u);  // read as a seed text, and refused
  const std::string hex63 = hex.substr(0, 63);
  // 32 bytes take 43 base64url characters without padding. 42 characters hold 31 whole bytes and
  // 44 hold 33, so these two lie on either side of the right length.
  const std::string b64_31 = std::string(42, 'A');
  const std::string b64_33 = std::string(44, 'A');
  // The text depends on how far a key gets. A public PEM key fails to parse as a private one, but
  // with kind pem_public it loads and fails at signing instead. '+' and '/' aren't in the
  // base64url alphabet, so those secrets don't decode. A key text that opens with a brace, even
  // after a blank, is read as JSON under HS256 too, where other text would be the secret itself.
  struct Row {
    const char *alg;
    Key key;
    const char *descriptor;
    const char *error;
  } rows[] = {
      {"HS256", NO_KEY, nullptr, "HMAC signing failed"},
      {"HS384", text("a+b"), "{\"kind\":\"b64url\"}", "HMAC signing failed"},
      {"HS512", text("a/b"), "{\"kind\":\"der_b64url\"}", "HMAC signing failed"},

      {"EdDSA", NO_KEY, nullptr, "Ed25519 seed could not be parsed"},
      {"EdDSA", text(""), nullptr, "Ed25519 seed could not be parsed"},
      {"EdDSA", text(hex63.c_str()), nullptr, "Ed25519 seed could not be parsed"},
      {"EdDSA", text(hex_zz.c_str()), nullptr, "Ed25519 seed could not be parsed"},
      {"EdDSA", text(hex_blank.c_str()), nullptr, "Ed25519 seed could not be parsed"},
      {"EdDSA", text(ed_pkcs8_b64url.c_str()), nullptr, "Ed25519 seed could not be parsed"},
      {"EdDSA", text(b64_31.c_str()), nullptr, "Ed25519 seed could not be parsed"},
      {"EdDSA", text(b64_33.c_str()), nullptr, "Ed25519 seed could not be parsed"},
      {"EdDSA", text("not base64url!"), nullptr, "Ed25519 seed could not be parsed"},
      {"EdDSA", file("ed25519.pub.pem"), nullptr, "Ed25519 seed could not be parsed"},
      {"EdDSA", file("rsa2048.pkcs8.pem"), nullptr, "Ed25519 seed could not be parsed"},

      {"RS256", NO_KEY, nullptr, "private key parse failed"},
      {"RS256", text("garbage"), nullptr, "private key parse failed"},
      {"RS256", file("rsa2048.pub.pem"), nullptr, "private key parse failed"},
      {"ES256", file("ec256.encrypted.pem"), nullptr, "private key parse failed"},
      {"PS512", text("garbage"), nullptr, "private key parse failed"},
      {"PS256", NO_KEY, nullptr, "private key parse failed"},
      {"PS256", file("rsa2048.pkcs8.pem"), nullptr, "key does not match algorithm"},
      {"ps384", file("rsa2048.pkcs1.pem"), nullptr, "key does not match algorithm"},
      {"PS512", file("ec256.pkcs8.pem"), nullptr, "key does not match algorithm"},
      {"RS256", file("ed25519.pkcs8.pem"), nullptr, "key does not match algorithm"},
      {"ES256", file("ed25519.pkcs8.pem"), nullptr, "key does not match algorithm"},
      {"RS256", file("ed25519.pub.der.b64url"), "{\"kind\":\"der_b64url\"}",
       "key does not match algorithm"},
      {"RS256", file("ec256.pkcs8.pem"), nullptr, "key does not match algorithm"},
      {"RS512", file("ec521.sec1.pem"), nullptr, "key does not match algorithm"},
      {"RS256", file("rsa2048.pub.pem"), "{\"kind\":\"pem_public\"}", "RSA sign failed"},
      {"ES256", file("ec256.pub.pem"), "{\"kind\":\"pem_public\"}", "ECDSA sign failed"},
      {"ES256", file("rsa2048.pkcs8.pem"), nullptr, "ECDSA DER decode failed"},
      {"ES256", file("ec384.pkcs8.pem"), nullptr, "key does not match algorithm"},
      {"EdDSA", file("x25519.pkcs8.pem"), nullptr, "Ed25519 seed could not be parsed"},
      {"RS256", file("x25519.pkcs8.pem"), nullptr, "private key parse failed"},
      {"ES256", text("{\"kty\":"), nullptr, "key text is not valid JSON"},
      {"HS256", text(" {"), nullptr, "key text is not valid JSON"},
      {"EdDSA", text("{"), nullptr, "key text is not valid JSON"},
  };
  for (const Row &r : rows) {
    // Declared inside the loop but outside the call, so the key text outlives jwt_encode and can
    // still be quoted in the failure message.
    std::string hold;
    const std::string header = header_for(r.alg);
    Answer a = encode(header.c_str(), PAYLOAD, r.key.c_str(hold), r.descriptor);
    EXPECT_EQ(a.raw, std::string("{\"ok\":0,\"error\":\"") + r.error + "\"}")
        << r.alg << " " << (r.key.file ? r.key.file : hold.substr(0, 20));
  }
}

// Base64url without padding turns n bytes into 4n/3 characters, rounded up. A 2048-bit RSA
// signature has 256 bytes and gives 342. ECDSA signatures are r and s at full width: 2 × 32 = 64
// bytes give 86 for ES256, and 2 × 66 = 132 give 176 for ES512.
TEST(SignFamilies, SignatureLengths) {
  struct Row {
    const char *alg;
    Key key;
    size_t chars;
  } rows[] = {
      {"HS256", text("secret"), 43},
      {"HS384", text("secret"), 64},
      {"HS512", text("s"), 86},
      {"RS256", file("rsa2048.pkcs8.pem"), 342},
      {"RS384", file("rsa3072.pkcs8.pem"), 512},
      {"RS512", file("rsa4096.pkcs1.pem"), 683},
      {"ES256", file("ec256.pkcs8.pem"), 86},
      {"ES384", file("ec384.sec1.pem"), 128},
      {"ES512", file("ec521.pkcs8.pem"), 176},
      {"EdDSA", file("ed25519.seed.hex"), 86},
  };
  for (const Row &r : rows) {
    std::string hold;
    const std::string header = header_for(r.alg);
    Answer a = encode(header.c_str(), PAYLOAD, r.key.c_str(hold), nullptr);
    // Has to be an ASSERT: a refused encode leaves the token empty, parts then returns a single
    // element, and index 2 would be out of range.
    ASSERT_EQ(a.ok, 1) << r.alg << " " << a.raw;
    EXPECT_EQ(parts(a.token)[2].size(), r.chars) << r.alg;
  }
}

TEST(SignFamilies, Ed25519SeedFormsAgreeAndIgnoreTheKind) {
  std::string upper = key_file("ed25519.seed.hex");
  // The lambda takes unsigned char because toupper is undefined for negative values other than
  // EOF, which a plain char may hold.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const std::string forms[] = {
      key_file("ed25519.seed.hex"),    upper,
      key_file("ed25519.seed.b64url"), key_file("ed25519.seed.b64url") + "=",
      key_file("ed25519.pkcs8.pem"),
  };
  // Ed25519 signatures are deterministic, so forms that yield the same seed must yield the same
  // answer to the byte. Comparing with the first form is enough to find one that is read
  // differently.
  const std::string reference =
      jwt_encode("{\"alg\":\"EdDSA\"}", PAYLOAD, forms[0].c_str(), nullptr);
  ASSERT_EQ(read_answer(reference.c_str()).ok, 1) << reference;
  for (const std::string &f : forms) {
    EXPECT_EQ(jwt_encode("{\"alg\":\"EdDSA\"}", PAYLOAD, f.c_str(), nullptr), reference);
    EXPECT_EQ(jwt_encode("{\"alg\":\"EdDSA\"}", PAYLOAD, f.c_str(), "{\"kind\":\"der_b64url\"}"),
              reference);
  }
}

TEST(SignFamilies, HmacSecretIsRawOrBase64url) {
  const std::string raw = jwt_encode("{\"alg\":\"HS256\"}", PAYLOAD, "secret", nullptr);
  ASSERT_EQ(read_answer(raw.c_str()).ok, 1);
  // "c2VjcmV0" is base64url of "secret"; der_b64url contains the word too.
  EXPECT_EQ(jwt_encode("{\"alg\":\"HS256\"}", PAYLOAD, "c2VjcmV0", "{\"kind\":\"b64url\"}"), raw);
  EXPECT_EQ(jwt_encode("{\"alg\":\"HS256\"}", PAYLOAD, "c2VjcmV0", "{\"kind\":\"der_b64url\"}"),
            raw);
  // Without a kind, the eight characters themselves are the secret and not the six bytes they
  // decode to, so the signature differs.
  EXPECT_NE(jwt_encode("{\"alg\":\"HS256\"}", PAYLOAD, "c2VjcmV0", nullptr), raw);
  EXPECT_EQ(encode("{\"alg\":\"HS256\"}", PAYLOAD, "s").ok, 1);  // no minimum length
  // but an empty secret: whatever it signs, anyone can sign.
  EXPECT_EQ(std::string(jwt_encode("{\"alg\":\"HS256\"}", PAYLOAD, "", nullptr)),
            R"({"ok":0,"error":"HMAC signing failed"})");
  EXPECT_EQ(std::string(jwt_encode("{\"alg\":\"HS256\"}", PAYLOAD, "", R"({"kind":"b64url"})")),
            R"({"ok":0,"error":"HMAC signing failed"})");
}

// An ES name signs only with a key on its own curve, whatever form the key
// comes in: another curve of the same size (secp256k1) included.
TEST(SignFamilies, EsNamesSignOnlyOnTheirCurve) {
  const char *der = "{\"kind\":\"private_der_b64url\"}";
  const char *mismatch = "{\"ok\":0,\"error\":\"key does not match algorithm\"}";
  // Each refusal must be the mismatch text, which shows that the key itself was read and its curve
  // turned down. secp256k1 has 32-byte numbers just like P-256, so a check of the size alone would
  // let it through for ES256.
  struct Row {
    const char *alg;
    Key key;
    const char *descriptor;
    bool signs;
  } rows[] = {
      {"ES384", file("ec256.pkcs8.pem"), nullptr, false},
      {"ES512", file("ec256.sec1.pem"), nullptr, false},
      {"ES256", file("ec521.sec1.pem"), nullptr, false},
      {"ES384", file("ec256.pkcs8.der.b64url"), der, false},
      {"ES256", file("ec256.pkcs8.der.b64url"), der, true},
      {"ES256", file("ec256k1.pkcs8.pem"), nullptr, false},
      {"ES256", file("ec256k1.sec1.pem"), nullptr, false},
      {"ES256", file("ec256.sec1.nopub.pem"), nullptr, true},
  };
  for (const Row &r : rows) {
    std::string hold;
    const std::string header = header_for(r.alg);
    const Answer a = encode(header.c_str(), PAYLOAD, r.key.c_str(hold), r.descriptor);
    if (r.signs)
      EXPECT_EQ(a.ok, 1) << r.alg << " " << a.raw;
    else
      EXPECT_EQ(a.raw, mismatch) << r.alg << " " << r.key.get().substr(0, 40);
  }
}

// ---------------------------------------------------------------------------
// Round trips through jwt_verify with the matching public key

TEST(SignRoundTrip, EveryAlgorithmAndKeyFormVerifies) {
  const char *der = "{\"kind\":\"der_b64url\"}";
  const char *private_der = "{\"kind\":\"private_der_b64url\"}";
  // Private keys in DER go in as private_der_b64url, public ones as der_b64url. For the HMAC rows
  // the "public" key is the same secret with the same descriptor.
  struct Row {
    const char *alg;
    Key key;
    const char *descriptor;
    Key pub;
    const char *pub_descriptor;
  } rows[] = {
      {"HS256", text("secret"), nullptr, text("secret"), nullptr},
      {"HS384", text("c2VjcmV0"), "{\"kind\":\"b64url\"}", text("c2VjcmV0"),
       "{\"kind\":\"b64url\"}"},
      {"HS512", text("s"), nullptr, text("s"), nullptr},
      {"RS256", file("rsa2048.pkcs8.pem"), nullptr, file("rsa2048.pub.pem"), nullptr},
      {"RS384", file("rsa2048.pkcs1.pem"), nullptr, file("rsa2048.pkcs1.pub.pem"), nullptr},
      {"RS512", file("rsa2048.pkcs8.der.b64url"), private_der, file("rsa2048.pub.der.b64url"), der},
      {"RS512", file("rsa4096.pkcs8.pem"), nullptr, file("rsa4096.pub.pem"), nullptr},
      {"RS256", file("rsa4096.pkcs1.pem"), nullptr, file("rsa4096.pkcs1.pub.pem"), nullptr},
      {"rs384", file("rsa3072.pkcs8.pem"), nullptr, file("rsa3072.pub.pem"), nullptr},
      {"ES256", file("ec256.pkcs8.pem"), nullptr, file("ec256.pub.pem"), nullptr},
      {"ES256", file("ec256.sec1.pem"), nullptr, file("ec256.pub.der.b64url"), der},
      {"ES256", file("ec256.pkcs8.der.b64url"), private_der, file("ec256.pub.pem"), nullptr},
      {"ES384", file("ec384.pkcs8.pem"), nullptr, file("ec384.pub.pem"), nullptr},
      {"ES384", file("ec384.sec1.pem"), nullptr, file("ec384.pub.pem"), nullptr},
      {"ES512", file("ec521.pkcs8.pem"), nullptr, file("ec521.pub.pem"), nullptr},
      {"es512", file("ec521.sec1.pem"), nullptr, file("ec521.pub.pem"), nullptr},
      {"EdDSA", file("ed25519.seed.hex"), nullptr, file("ed25519.pub.hex"), nullptr},
      {"EdDSA", file("ed25519.seed.b64url"), nullptr, file("ed25519.pub.b64url"), nullptr},
      {"EdDSA", file("ed25519.pkcs8.pem"), nullptr, file("ed25519.pub.pem"), nullptr},
      {"EdDSA", file("ed25519.seed.hex"), nullptr, file("ed25519.pub.der.b64url"), der},
  };
  for (const Row &r : rows) {
    // Two strings, since c_str overwrites the one it is given and both keys are needed in the same
    // round.
    std::string key, pub;
    const std::string header = header_for(r.alg);
    Answer a = encode(header.c_str(), PAYLOAD, r.key.c_str(key), r.descriptor);
    ASSERT_EQ(a.ok, 1) << r.alg << " " << a.raw;
    const char *pub_text = r.pub.c_str(pub);
    EXPECT_EQ(
        std::string(jwt_verify(a.token.c_str(), pub_text, r.pub_descriptor, nullptr)),
        "{\"verified\":1,\"reason\":\"ok\",\"alg\":\"" + std::string(r.alg) + "\",\"detail\":\"\"}")
        << r.alg << " " << (r.key.file ? r.key.file : "");
    // The same token with another payload must not verify.
    auto p = parts(a.token);
    // Header and signature stay as they were and just the middle part changes. The expected reason
    // is signature_mismatch, so the forged token must get as far as the signature check and not be
    // refused for its form.
    const std::string forged = p[0] + ".eyJzdWIiOiJib2IifQ." + p[2];
    EXPECT_NE(std::string(jwt_verify(forged.c_str(), pub_text, r.pub_descriptor, nullptr))
                  .find("\"reason\":\"signature_mismatch\""),
              std::string::npos)
        << r.alg;
  }
}

// ---------------------------------------------------------------------------
// DER to raw r || s

std::vector<unsigned char> bytes(std::initializer_list<int> list) {
  std::vector<unsigned char> v;
  for (int b : list) v.push_back(static_cast<unsigned char>(b));
  return v;
}

// The result is r and s, each right-aligned in n bytes: with n = 4, s = 02 03 becomes 00 00 02 03.
// An INTEGER may be one byte longer than n if its first byte is zero, as DER puts a zero before a
// value whose top bit is set. So 00 81 82 fits n = 2 as 81 82.
TEST(EcdsaDer, ConvertsAndRightAligns) {
  struct Row {
    std::vector<unsigned char> der;
    size_t n;
    std::vector<unsigned char> raw;
  } rows[] = {
      // r = 0x01, s = 0x0203, n = 4
      {bytes({0x30, 0x07, 0x02, 0x01, 0x01, 0x02, 0x02, 0x02, 0x03}), 4,
       bytes({0, 0, 0, 1, 0, 0, 2, 3})},
      // one leading zero dropped from r (l = n + 1) and from s
      {bytes({0x30, 0x0a, 0x02, 0x03, 0x00, 0x81, 0x82, 0x02, 0x03, 0x00, 0x83, 0x84}), 2,
       bytes({0x81, 0x82, 0x83, 0x84})},
      // empty INTEGERs are zero
      {bytes({0x30, 0x04, 0x02, 0x00, 0x02, 0x00}), 2, bytes({0, 0, 0, 0})},
      // only one zero byte is dropped; the next one is a value byte
      {bytes({0x30, 0x07, 0x02, 0x02, 0x00, 0x00, 0x02, 0x01, 0x05}), 2, bytes({0, 0, 0, 5})},
      // the sequence length is not compared with the INTEGERs, trailing bytes ignored
      {bytes({0x30, 0x00, 0x02, 0x01, 0x07, 0x02, 0x01, 0x08, 0xff, 0xff}), 1, bytes({7, 8})},
      // long form 0x81
      {bytes({0x30, 0x81, 0x06, 0x02, 0x01, 0x09, 0x02, 0x01, 0x0a}), 2, bytes({0, 9, 0, 10})},
  };
  for (const Row &r : rows) {
    // The fill is neither zero nor an expected byte, so a converter that left the padding in front
    // of a short value unwritten would be caught.
    std::vector<unsigned char> raw(2 * r.n, 0xee);
    ASSERT_EQ(ecdsa_der_to_raw(r.der, r.n, raw.data()), 0);
    EXPECT_EQ(raw, r.raw);
  }
}

// All rows use n = 2. An r of 01 02 03 has n + 1 bytes without a leading zero, so it doesn't fit.
// An r of 00 01 02 03 is refused even with its zero, as at most one byte may be dropped and three
// would remain.
TEST(EcdsaDer, RefusesMalformedSignatures) {
  const std::vector<unsigned char> rows[] = {
      bytes({}),
      bytes({0x30}),
      bytes({0x31, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01}),              // not a SEQUENCE
      bytes({0x30, 0x82, 0x00, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01}),  // length form
      bytes({0x30, 0x80, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01}),
      bytes({0x30, 0x81}),                                            // 0x81 without its byte
      bytes({0x30, 0x81, 0x00}),                                      // contents start at the end
      bytes({0x30, 0x00}),                                            // contents start at the end
      bytes({0x30, 0x07, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01}),        // length beyond the end
      bytes({0x30, 0x06, 0x03, 0x01, 0x01, 0x02, 0x01, 0x01}),        // r is not an INTEGER
      bytes({0x30, 0x06, 0x02, 0x01, 0x01, 0x04, 0x01, 0x01}),        // s is not an INTEGER
      bytes({0x30, 0x01, 0x02}),                                      // r's length byte missing
      bytes({0x30, 0x03, 0x02, 0x09, 0x01}),                          // r's value beyond the end
      bytes({0x30, 0x03, 0x02, 0x01, 0x01}),                          // nothing after r
      bytes({0x30, 0x04, 0x02, 0x01, 0x01, 0x02}),                    // s's length byte missing
      bytes({0x30, 0x05, 0x02, 0x01, 0x01, 0x02, 0x02, 0x01}),        // s's value beyond the end
      bytes({0x30, 0x07, 0x02, 0x03, 0x01, 0x02, 0x03, 0x02, 0x00}),  // r: l = n+1, no zero
      bytes({0x30, 0x08, 0x02, 0x04, 0x00, 0x01, 0x02, 0x03, 0x02, 0x00}),  // r: l > n + 1
      bytes({0x30, 0x07, 0x02, 0x00, 0x02, 0x03, 0x01, 0x02, 0x03}),        // s: l = n+1, no zero
  };
  for (const auto &der : rows) {
    std::vector<unsigned char> raw(4);
    EXPECT_EQ(ecdsa_der_to_raw(der, 2, raw.data()), -1) << der.size();
  }
}

// ---------------------------------------------------------------------------
// The random source and the stack

TEST(RandomSource, FillsAndReturnsAtOnceForNothing) {
  // A length of zero must succeed without touching the buffer, which is why a null pointer is
  // allowed here.
  EXPECT_EQ(jwt_rng(nullptr, nullptr, 0), 0);
  std::vector<unsigned char> buf(4096, 0);
  ASSERT_EQ(jwt_rng(nullptr, buf.data(), buf.size()), 0);
  EXPECT_NE(std::count(buf.begin(), buf.end(), 0), 4096);
  // The count above would be satisfied by a single non-zero byte. Looking at the end catches a
  // fill that stops early; 64 random bytes are all zero with a chance of 1 in 2^512.
  EXPECT_NE(std::vector<unsigned char>(buf.end() - 64, buf.end()), std::vector<unsigned char>(64));
}

// Carries the keys to the thread and its answers back. No lock is needed: the test fills the keys
// before pthread_create and reads the answers after pthread_join.
struct StackRun {
  std::string rsa, seed;
  Answer rs256, eddsa;
  std::string example;
};

void *run_on_small_stack(void *arg) {
  auto *run = static_cast<StackRun *>(arg);
  // The answers are copied into the struct on this thread, so the test doesn't use pointers handed
  // out here once the thread has ended.
  run->rs256 = read_answer(jwt_encode("{\"alg\":\"RS256\"}", PAYLOAD, run->rsa.c_str(), nullptr));
  run->eddsa = read_answer(jwt_encode("{\"alg\":\"EdDSA\"}", PAYLOAD, run->seed.c_str(), nullptr));
  run->example = jwt_example();
  return nullptr;
}

TEST(SignStack, RunsOnA256KiBThreadStack) {
  StackRun run;
  // The key files are read on the test's own thread, so the small stack carries the library calls
  // and the parsing of their answers, but not the file reading.
  run.rsa = key_file("rsa2048.pkcs8.pem");
  run.seed = key_file("ed25519.seed.hex");
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // Too deep a call chain would typically crash the whole test program here and not show up as a
  // failed expectation.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, run_on_small_stack, &run), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(run.rs256.ok, 1) << run.rs256.raw;
  EXPECT_EQ(run.eddsa.ok, 1) << run.eddsa.raw;
  // JSON text that starts with a brace and a quote always begins with "ey" in base64url, so this
  // recognises a real header without fixing its contents.
  EXPECT_NE(run.example.find("\"token\":\"ey"), std::string::npos) << run.example;
  // The example and the EdDSA token must be the same on a small stack as on the test's own thread,
  // so a wrong result that still reports success is caught too.
  EXPECT_EQ(run.example, jwt_example());
  EXPECT_EQ(run.eddsa.raw, jwt_encode("{\"alg\":\"EdDSA\"}", PAYLOAD, run.seed.c_str(), nullptr));
}

}  // namespace
}  // namespace jwtlens
