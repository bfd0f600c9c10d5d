// jwt_verify against tokens signed by Python's `cryptography`
// (tests/data/tokens/make_tokens.py), and every failure it words.
#include "jwt/verify.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "jwt/base64url.h"
#include "jwt/ecdsa_sig.h"
#include "jwt/frame.h"
#include "jwtlens.h"
#include "test_util.h"

namespace jwtlens {
namespace {

// The time tests place the clock relative to this value, at NOW and NOW + 1, and expect different
// answers on the two sides of a claim. It must move together with the claims in the token files,
// or rows such as exp_now stop testing the boundary.
constexpr int64_t NOW = 1700000000;  // the clock of the fixtures' time claims

// ---------------------------------------------------------------- fixtures

std::vector<std::vector<std::string>> table(const std::string &rel) {
  // Cells are kept exactly as written, without trimming. A blank line yields a row with no cells,
  // and a line ending in the separator yields no empty last cell: "a|b|" gives two cells. The
  // callers read cells with at(), so a row that is too short throws instead of reading past its
  // end.
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(data_file(rel));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::istringstream cut(line);
    for (std::string cell; std::getline(cut, cell, '|');) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

// An empty kind means that the token is verified without a descriptor.
struct Signed {
  std::string alg, key_file, kind, token;
};

// Columns are algorithm, key file, key kind and token. A "-" stands for no kind, because an empty
// cell would be hard to see in the file. The order of the rows is kept, and typical() depends on
// it.
std::vector<Signed> signed_tokens() {
  std::vector<Signed> out;
  for (const auto &r : table("tokens/signed.txt"))
    out.push_back({r.at(0), r.at(1), r.at(2) == "-" ? "" : r.at(2), r.at(3)});
  return out;
}

struct Case {
  std::string key_file, token;
};

// The first row with the label wins. An unknown label records a failure but does not stop the
// test, and the caller goes on with empty strings, so a caller that needs the fixture must check
// what it got.
Case fixture_case(const std::string &label) {
  for (const auto &r : table("tokens/cases.txt"))
    if (r.at(0) == label) return {r.at(1), r.at(2)};
  ADD_FAILURE() << "no case " << label;
  return {};
}

// The typical token of an algorithm, as signed with the first key listed.
std::string typical(const std::string &alg) {
  // The order of the rows in the file matters here. ExportReadsTheClock verifies the first HS256
  // token with tokens/hs.secret, and Ed25519KeyForms verifies the first EdDSA token with the key
  // in keys/ed25519.pub.hex; a row put in front of either and signed with another key breaks those
  // tests.
  for (const Signed &s : signed_tokens())
    if (s.alg == alg) return s.token;
  ADD_FAILURE() << "no token for " << alg;
  return "";
}

// ---------------------------------------------------------------- building inputs

std::string enc(const std::string &bytes) { return b64url_of(bytes); }

// A base64url text of n zero bytes.
std::string zero_sig(size_t n) { return std::string((8 * n + 5) / 6, 'A'); }

// Only the header is encoded. The signature and payload go in as given, so that a test can pass
// text that is not base64url, such as "*", or a signature with a further ".extra" segment. The
// default payload "e30" is the base64url form of {}.
std::string tok(const std::string &header, const std::string &sig,
                const std::string &payload = "e30") {
  return enc(header) + "." + payload + "." + sig;
}

// Builds the descriptor JSON from the parts that are not empty: desc("", "HS256") gives
// {"alg_override":"HS256"}, and two empty arguments give {}. Values are inserted without escaping,
// so they must hold no quotes or backslashes.
std::string desc(const std::string &kind, const std::string &alg_override = "") {
  std::string d = "{";
  if (!kind.empty()) d.append("\"kind\":\"").append(kind).append("\"");
  if (!kind.empty() && !alg_override.empty()) d.append(",");
  if (!alg_override.empty()) d.append("\"alg_override\":\"").append(alg_override).append("\"");
  return d.append("}");
}

// One call through the driver with a fixed clock; checks the frame's promises
// (last-error text emptied, result_out set to the returned address).
std::string verify(const std::string &token, const char *key, const std::string &descriptor = "",
                   int64_t now = NOW, bool null_token = false) {
  // A leftover text is planted first; otherwise the later check for an empty error text would also
  // pass if the call never touched the buffer.
  g_last_error[0] = 'x';
  g_last_error[1] = '\0';
  const char *stored = nullptr;
  // An empty descriptor string is handed over as a null pointer, and a null token needs its own
  // flag because a std::string cannot express one.
  const char *out = verify_token(null_token ? nullptr : token.c_str(), key,
                                 descriptor.empty() ? nullptr : descriptor.c_str(), &stored, now);
  EXPECT_EQ(out, g_out.data());
  EXPECT_EQ(stored, out);
  EXPECT_STREQ(jwt_last_error(), "");
  // The return converts to std::string and so copies the text. This matters because the checks
  // above show that the answers live in the shared g_out buffer, which the next call writes again.
  return out;
}

// Takes keys read from files. String literals and nullptr choose the const char * overload, the
// one that can express an absent key. The key ends at its first zero byte, since it is passed on
// through c_str().
std::string verify(const std::string &token, const std::string &key,
                   const std::string &descriptor = "", int64_t now = NOW) {
  return verify(token, key.c_str(), descriptor, now);
}

// The tests compare whole texts, so member order and spacing are part of what is checked. The
// arguments are inserted as they are: a detail with quotes must arrive already escaped, as in
// duplicate member \"alg\".
std::string answer(bool verified, const std::string &reason, const std::string &alg,
                   const std::string &detail) {
  return "{\"verified\":" + std::string(verified ? "1" : "0") + ",\"reason\":\"" + reason +
         "\",\"alg\":\"" + alg + "\",\"detail\":\"" + detail + "\"}";
}

// The algorithm given here is the one written in the token's header, even when a descriptor
// override selected a different one for verifying.
std::string ok(const std::string &alg) { return answer(true, "ok", alg, ""); }
std::string mismatch(const std::string &alg, const std::string &detail) {
  return answer(false, "signature_mismatch", alg, detail);
}
std::string key_error(const std::string &alg, const std::string &detail) {
  return answer(false, "key_error", alg, detail);
}

const std::string LENGTH = "signature length does not match algorithm";

// The prefix test is case-sensitive and the last return catches every other name, so this suits
// the upper-case HS, RS, ES and EdDSA names of the signed tokens. A PS name would wrongly be given
// the Ed25519 text.
std::string family_message(const std::string &alg) {
  if (alg.rfind("HS", 0) == 0) return "HMAC mismatch";
  if (alg.rfind("RS", 0) == 0) return "RSA verify failed";
  if (alg.rfind("ES", 0) == 0) return "ECDSA verify failed";
  return "Ed25519 verify failed";
}

// Replaces the character at i by another of the alphabet.
std::string flip(std::string token, size_t i) {
  // The text is sure to change, as "A" becomes "B" and everything else becomes "A". Staying within
  // the alphabet keeps the segment decodable, so a flipped signature reaches the comparison
  // instead of being answered as malformed.
  token[i] = token[i] == 'A' ? 'B' : 'A';
  return token;
}

std::vector<unsigned char> decoded_sig(const std::string &token) {
  // Without a dot rfind gives npos, and adding 1 wraps to 0, so the whole text is taken as the
  // signature.
  const std::string sig = token.substr(token.rfind('.') + 1);
  std::vector<unsigned char> out(SIGNATURE_MAX);
  const std::optional<size_t> n = b64url::decode(sig, out);
  EXPECT_TRUE(n.has_value());
  // After a failed decode the vector becomes empty, so callers see a wrong size and not a buffer
  // of SIGNATURE_MAX zero bytes.
  out.resize(n.value_or(0));
  return out;
}

// ---------------------------------------------------------------- signed tokens

TEST(VerifySigned, EveryAlgorithmAndKeyFormVerifies) {
  const auto rows = signed_tokens();
  // With an empty table the loop would run no checks and the test would pass.
  ASSERT_FALSE(rows.empty());
  for (const Signed &s : rows)
    EXPECT_EQ(verify(s.token, data_file(s.key_file), s.kind.empty() ? "" : desc(s.kind)), ok(s.alg))
        << s.alg << " " << s.key_file << " " << s.kind;
}

TEST(VerifySigned, OneChangedCharacterGivesTheFamilysMessage) {
  for (const Signed &s : signed_tokens()) {
    const std::string key = data_file(s.key_file);
    const std::string d = s.kind.empty() ? "" : desc(s.kind);
    // The midpoint of two positions falls inside the segment between them. With the last dot at 60
    // and a 43-character signature the token has 104 characters, and (60 + 104) / 2 = 82 is the
    // 22nd character of the signature. The ends are avoided because the last character of a
    // segment can hold bits that belong to no byte.
    const size_t dot1 = s.token.find('.'), dot2 = s.token.rfind('.');
    const std::string want = mismatch(s.alg, family_message(s.alg));
    // A middle character of the signature carries six bits of it.
    EXPECT_EQ(verify(flip(s.token, (dot2 + s.token.size()) / 2), key, d), want)
        << s.alg << " " << s.key_file;
    EXPECT_EQ(verify(flip(s.token, (dot1 + dot2) / 2), key, d), want)  // the payload
        << s.alg << " " << s.key_file;
  }
}

TEST(VerifySigned, RsaSignatureLengthFollowsTheKey) {
  // A genuine 3072-bit RS256 signature (384 bytes) under a 2048-bit key.
  std::string rs3072;
  for (const Signed &s : signed_tokens())
    if (s.alg == "RS256" && s.key_file == "keys/rsa3072.pub.pem") rs3072 = s.token;
  // If no row matched, rs3072 is still empty and decodes to no bytes, so the test stops here and
  // does not compare answers for an empty token.
  ASSERT_EQ(decoded_sig(rs3072).size(), 384u);
  // The 384 bytes lie within the range the driver lets through, so these two answers come from the
  // key: a 2048-bit modulus wants 256 bytes and a 4096-bit one wants 512.
  EXPECT_EQ(verify(rs3072, data_file("keys/rsa2048.pub.pem")), mismatch("RS256", LENGTH));
  EXPECT_EQ(verify(rs3072, data_file("keys/rsa4096.pub.pem")), mismatch("RS256", LENGTH));

  const std::string rsa2048 = data_file("keys/rsa2048.pub.pem");
  const std::string rsa4096 = data_file("keys/rsa4096.pub.pem");
  const std::string rs = "{\"alg\":\"RS256\"}";
  // 256 to 512 bytes pass the driver; the key's own modulus length decides.
  EXPECT_EQ(verify(tok(rs, zero_sig(257)), rsa2048), mismatch("RS256", LENGTH));
  EXPECT_EQ(verify(tok(rs, zero_sig(512)), rsa2048), mismatch("RS256", LENGTH));
  // Here the length fits the 4096-bit modulus, so the answer moves on from the length text to the
  // failed RSA check.
  EXPECT_EQ(verify(tok(rs, zero_sig(512)), rsa4096), mismatch("RS256", "RSA verify failed"));
  // With a length in range and an unreadable key the answer is the key error, which shows that the
  // key is parsed before its modulus length is compared.
  EXPECT_EQ(verify(tok(rs, zero_sig(257)), "not a key"), key_error("RS256", "key parse failed"));
  // Outside 256..512 the driver refuses before touching the key.
  EXPECT_EQ(verify(tok(rs, zero_sig(255)), "not a key"), mismatch("RS256", LENGTH));
  // One byte over the limit changes the reason as well as the text: zero_sig(512) has 683
  // characters and is judged by length, while zero_sig(513) has 684 and is answered as a signature
  // that does not decode.
  EXPECT_EQ(verify(tok(rs, zero_sig(513)), rsa4096),
            answer(false, "malformed", "RS256", "Signature not base64url."));
  // An EC key is no RSA key: it simply fails to verify.
  EXPECT_EQ(verify(tok(rs, zero_sig(300)), data_file("keys/ec256.pub.pem")),
            mismatch("RS256", "RSA verify failed"));
}

// ---------------------------------------------------------------- driver failures

TEST(VerifyDriver, FailureTableInOrder) {
  const std::string hs = "{\"alg\":\"HS256\"}";
  // Longer than both limits, so one row shows two different cuts: the result's alg keeps 31
  // characters and its detail keeps 127.
  const std::string long_alg(200, 'Q');
  // Rows with two faults pin the order of the checks. A "none" header with signature "*" is
  // malformed, not none_alg, so the signature is decoded first; HS257 with an empty signature is
  // unsupported_alg, so the name is judged before the length. Under an override, alg still shows
  // the header's name while detail shows the override that was refused.
  struct Row {
    const char *what;
    std::string token;
    std::string descriptor;
    std::string want;
  } rows[] = {
      {"key absent, header readable", tok(hs, zero_sig(32)), "",
       key_error("HS256", "token or key is NULL")},
      {"no dot", "abc", "", answer(false, "malformed", "", "Not enough parts.")},
      {"one dot", "a.b", "", answer(false, "malformed", "", "Not enough parts.")},
      {"header of 4096 characters", std::string(4096, 'e') + ".e30.", "",
       answer(false, "malformed", "", "Not enough parts.")},
      {"header not base64url", "*.e30." + zero_sig(32), "",
       answer(false, "malformed", "", "Header not base64url.")},
      {"empty header", ".e30.", "", answer(false, "malformed", "", "Header not a JSON object.")},
      {"header array", tok("[]", ""), "",
       answer(false, "malformed", "", "Header not a JSON object.")},
      {"header string", tok("\"HS256\"", ""), "",
       answer(false, "malformed", "", "Header not a JSON object.")},
      {"header not JSON", tok("{\"alg\":\"HS256\",}", ""), "",
       answer(false, "malformed", "", "Header not a JSON object.")},
      {"signature not base64url", tok(hs, "*"), "",
       answer(false, "malformed", "HS256", "Signature not base64url.")},
      {"fourth segment", tok(hs, zero_sig(32) + ".extra"), "",
       answer(false, "malformed", "HS256", "Signature not base64url.")},
      {"signature over 512 bytes", tok(hs, zero_sig(513)), "",
       answer(false, "malformed", "HS256", "Signature not base64url.")},
      {"none, bad signature first", tok("{\"alg\":\"none\"}", "*"), "",
       answer(false, "malformed", "none", "Signature not base64url.")},
      {"no alg", tok("{}", ""), "", answer(false, "unsupported_alg", "", "")},
      {"alg not a string", tok("{\"alg\":5}", ""), "", answer(false, "unsupported_alg", "", "")},
      {"unknown alg", tok("{\"alg\":\"HS257\"}", ""), "",
       answer(false, "unsupported_alg", "HS257", "HS257")},
      {"alg twice", tok("{\"alg\":\"HS257\",\"alg\":\"HS256\"}", zero_sig(32)), "",
       answer(false, "malformed", "HS257", "duplicate member \\\"alg\\\"")},
      {"long alg cut", tok("{\"alg\":\"" + long_alg + "\"}", ""), "",
       answer(false, "unsupported_alg", long_alg.substr(0, 31), long_alg.substr(0, 127))},
      {"none", tok("{\"alg\":\"none\"}", ""), "",
       answer(false, "none_alg", "none", "alg=none tokens are never verified")},
      {"NONE in capitals", tok("{\"alg\":\"NONE\"}", zero_sig(8)), "",
       answer(false, "none_alg", "NONE", "alg=none tokens are never verified")},
      {"HS256 with 33 bytes", tok(hs, zero_sig(33)), "", mismatch("HS256", LENGTH)},
      {"ES256 with 65 bytes", tok("{\"alg\":\"ES256\"}", zero_sig(65)), "",
       mismatch("ES256", LENGTH)},
      {"EdDSA with 63 bytes", tok("{\"alg\":\"EdDSA\"}", zero_sig(63)), "",
       mismatch("EdDSA", LENGTH)},
      {"override unknown", tok(hs, zero_sig(32)), desc("", "HS257"),
       answer(false, "unsupported_alg", "HS256", "HS257")},
      {"override none", tok(hs, zero_sig(32)), desc("", "none"),
       answer(false, "none_alg", "HS256", "alg=none tokens are never verified")},
      {"override replaces a missing alg", tok("{}", zero_sig(33)), desc("", "HS256"),
       mismatch("", LENGTH)},
  };
  for (const Row &r : rows) {
    // The row without a key is recognised by its label, so the text here and in the table must
    // stay the same. If they differ, that row runs with the key "k" and its expected answer no
    // longer applies.
    const char *key = std::string(r.what) == "key absent, header readable" ? nullptr : "k";
    EXPECT_EQ(verify(r.token, key, r.descriptor), r.want) << r.what;
  }
  // A null token has no header to read, so alg is empty, whereas the absent key in the first row
  // still reports HS256.
  EXPECT_EQ(verify("", "k", "", NOW, /*null_token=*/true), key_error("", "token or key is NULL"));
}

// Both limits include their own second: exp_now passes at NOW and has expired at NOW + 1, and
// nbf_now passes at NOW. When both claims fail, expired is reported. A payload that is no JSON
// object, or does not decode, carries no time claims and does not stop a correct signature from
// verifying.
TEST(VerifyDriver, TimeClaimsAgainstAFixedClock) {
  const std::string secret = data_file("tokens/hs.secret");
  struct Row {
    const char *label;
    int64_t now;
    const char *reason;  // null: verified; a time reason, or the detail of "malformed"
  } rows[] = {
      {"exp_now", NOW, nullptr},
      {"exp_now", NOW + 1, "expired"},
      {"exp_past", NOW, "expired"},
      {"nbf_future", NOW, "not_yet_valid"},
      {"nbf_future", NOW + 1, nullptr},
      {"nbf_now", NOW, nullptr},
      {"exp_past_nbf_future", NOW, "expired"},
      {"exp_string", NOW, "exp is not a number"},
      {"exp_fraction", 100, nullptr},  // 100.9 counts as 100
      {"exp_fraction", 101, "expired"},
      {"exp_twice_first_string", NOW, "duplicate member \\\"exp\\\""},
      {"exp_twice", NOW, "duplicate member \\\"exp\\\""},
      {"exp_huge", NOW, "expired"},  // out of range: the smallest 64-bit value
      {"nbf_huge", NOW, nullptr},
      {"payload_empty_object", NOW, nullptr},
      {"payload_not_json", NOW, nullptr},
      {"payload_array", NOW, nullptr},
      {"payload_not_base64url", NOW, nullptr},
  };
  for (const Row &r : rows) {
    const Case c = fixture_case(r.label);
    // The secret is loaded once for all rows, so each fixture has to name that same file. A label
    // that was not found has an empty key_file and stops the test here too.
    ASSERT_EQ(c.key_file, "tokens/hs.secret");
    std::string want = ok("HS256");
    // Two words are mapped to their full answers; any other text is taken as the detail of a
    // malformed answer. A misspelt "expired" in the table would therefore become a wrong
    // expectation, not an error of its own.
    if (r.reason && std::string(r.reason) == "expired")
      want = answer(false, "expired", "HS256", "Token expired (exp claim in the past)");
    else if (r.reason && std::string(r.reason) == "not_yet_valid")
      want =
          answer(false, "not_yet_valid", "HS256", "Token not yet valid (nbf claim in the future)");
    else if (r.reason)
      want = answer(false, "malformed", "HS256", r.reason);
    EXPECT_EQ(verify(c.token, secret, "", r.now), want) << r.label << " at " << r.now;
  }
}

TEST(VerifyDriver, ResultAlgIsTheHeadersOwn) {
  const std::string secret = data_file("tokens/hs.secret");
  // Names are matched without regard to case, but the result repeats the header's spelling.
  EXPECT_EQ(verify(fixture_case("alg_lower_case").token, secret), ok("hs256"));
  EXPECT_EQ(verify(fixture_case("alg_long").token, secret, desc("", "HS256")),
            ok(std::string(31, 'X')));

  // The header claims HS256 while the signature is RS256. With an override the token verifies
  // under the RSA key, in either spelling of the name, and the result still reports the header's
  // HS256.
  const Case rs = fixture_case("header_hs256_signed_rs256");
  const std::string key = data_file(rs.key_file);
  EXPECT_EQ(verify(rs.token, key, desc("", "RS256")), ok("HS256"));
  EXPECT_EQ(verify(rs.token, key, desc("", "rs256")), ok("HS256"));
  EXPECT_EQ(verify(rs.token, key), mismatch("HS256", LENGTH));  // no override: HS256's 32 bytes

  // A 31-byte cut would split a two-byte character: the cut stops before it.
  EXPECT_EQ(verify(fixture_case("alg_cut_in_character").token, secret, desc("", "HS256")),
            ok(std::string(30, 'A')));
}

TEST(VerifyDriver, ExportReadsTheClock) {
  const std::string secret = data_file("tokens/hs.secret");
  const std::string typ = typical("HS256");
  g_last_error[0] = 'x';
  // This goes through the export, which takes no clock, so the fixtures must give the same answer
  // on whatever day the test runs.
  EXPECT_EQ(std::string(jwt_verify(typ.c_str(), secret.c_str(), nullptr, nullptr)), ok("HS256"));
  EXPECT_STREQ(jwt_last_error(), "");
  const char *stored = nullptr;
  const std::string past = fixture_case("exp_past").token;
  // Compares addresses, not texts. EXPECT_EQ binds stored by reference, so it is read after the
  // call has set it. The descriptor is an empty string here, a case that verify() above cannot
  // reach because it turns an empty descriptor into null.
  EXPECT_EQ(jwt_verify(past.c_str(), secret.c_str(), "", &stored), stored);
  EXPECT_EQ(std::string(stored),
            answer(false, "expired", "HS256", "Token expired (exp claim in the past)"));
  // An nbf that is out of range counts as the smallest 64-bit value, so this token is valid at any
  // time.
  const std::string late = fixture_case("nbf_huge").token;
  EXPECT_EQ(std::string(jwt_verify(late.c_str(), secret.c_str(), nullptr, nullptr)), ok("HS256"));
  EXPECT_EQ(std::string(jwt_verify(nullptr, nullptr, nullptr, &stored)),
            key_error("", "token or key is NULL"));
}

// ---------------------------------------------------------------- families and keys

TEST(VerifyFamilies, SelectionByName) {
  // The lambda follows the returned pointer without a test, so it may be used for known names
  // only. Unknown names are compared with nullptr directly below.
  const auto family = [](const char *n) { return find_alg(n)->family; };
  for (const char *n : {"HS256", "hs384", "Hs512"}) EXPECT_EQ(family(n), Family::hmac) << n;
  EXPECT_EQ(family("eddsa"), Family::ed25519);
  EXPECT_EQ(family("RS256"), Family::rsa);
  EXPECT_EQ(family("PS384"), Family::rsa_pss);
  EXPECT_EQ(family("es512"), Family::ecdsa);
  for (const char *n : {"HS257", ""}) EXPECT_EQ(find_alg(n), nullptr) << n;
}

TEST(VerifyFamilies, KeyDoesNotMatchAlgorithm) {
  const std::string hs = typical("HS256"), ed = typical("EdDSA"), rs = typical("RS256"),
                    es = typical("ES256");
  // No genuine PS signature is needed, since a PS name ends in unsupported_alg once an RSA or EC
  // key has been read. The 256 bytes equal the modulus length of the 2048-bit key, so the refusal
  // cannot be a matter of length.
  const std::string ps = tok("{\"alg\":\"PS256\"}", zero_sig(256));
  const std::string rsa_pem = data_file("keys/rsa2048.pub.pem");
  const std::string rsa_der = data_file("keys/rsa2048.pub.der.b64url");
  const std::string ed_pem = data_file("keys/ed25519.pub.pem");
  const std::string ed_der = data_file("keys/ed25519.pub.der.b64url");
  const std::string hmac_b64 = data_file("tokens/hs.b64url.secret");
  const std::string no_match = "key does not match algorithm";
  // This one text covers every EdDSA key failure in the table except a key that begins with "{"
  // and is not JSON: "{}" parses and gets this text, while "{x}" gets not_json.
  const std::string ed_parse = "Ed25519 key could not be parsed";
  const std::string is_ed = "key is Ed25519, expected RSA/EC";
  const std::string not_json = "key text is not valid JSON";
  struct Row {
    const char *what;
    std::string token, key, descriptor, want;
  } rows[] = {
      {"HS with PEM", hs, rsa_pem, "", key_error("HS256", no_match)},
      {"HS with base64url DER", hs, rsa_der, desc("der_b64url"), key_error("HS256", no_match)},
      {"HS with a JSON key", hs, "{\"kty\":\"oct\"}", "",
       key_error("HS256", "JWK member \\\"k\\\" missing")},
      {"HS with BEGIN inside", hs, "xBEGINx", "", key_error("HS256", no_match)},
      {"HS with another secret", hs, "another secret", "", mismatch("HS256", "HMAC mismatch")},
      {"HS b64url with +", hs, "ab+c", desc("b64url"), key_error("HS256", "bad HMAC key")},
      {"HS kind in capitals", hs, hmac_b64, desc("B64URL"), mismatch("HS256", "HMAC mismatch")},
      {"EdDSA with RSA PEM", ed, rsa_pem, "", key_error("EdDSA", ed_parse)},
      {"EdDSA with EC PEM", ed, data_file("keys/ec256.pub.pem"), "", key_error("EdDSA", ed_parse)},
      {"EdDSA with RSA DER", ed, rsa_der, desc("der_b64url"), key_error("EdDSA", ed_parse)},
      {"EdDSA with a JSON key", ed, "{}", "", key_error("EdDSA", ed_parse)},
      {"EdDSA private PEM, public kind", ed, data_file("keys/ed25519.pkcs8.pem"), "",
       key_error("EdDSA", ed_parse)},
      {"EdDSA private PEM gives the seed", ed, data_file("keys/ed25519.pkcs8.pem"), desc("private"),
       mismatch("EdDSA", "Ed25519 verify failed")},
      {"RS with Ed25519 PEM", rs, ed_pem, "", key_error("RS256", is_ed)},
      {"ES with Ed25519 DER", es, ed_der, desc("der_b64url"), key_error("ES256", is_ed)},
      {"PS with Ed25519 PEM", ps, ed_pem, "", key_error("PS256", is_ed)},
      {"RS with EC key", rs, data_file("keys/ec256.pub.pem"), "",
       mismatch("RS256", "RSA verify failed")},
      {"ES with RSA key", es, rsa_pem, "", mismatch("ES256", "ECDSA verify failed")},
      {"ES with P-384 key", es, data_file("keys/ec384.pub.pem"), "",
       key_error("ES256", "key does not match algorithm")},
      // An ES name takes its own curve only, in every form.
      {"ES with secp256k1 key", es, data_file("keys/ec256k1.pub.pem"), "",
       key_error("ES256", no_match)},
      {"ES with secp256k1 SEC 1", es, data_file("keys/ec256k1.sec1.pem"), desc("private"),
       key_error("ES256", no_match)},
      {"ES with P-256 PKCS#8 DER", tok("{\"alg\":\"ES384\"}", zero_sig(96)),
       data_file("keys/ec256.pkcs8.der.b64url"), desc("private_der_b64url"),
       key_error("ES384", no_match)},
      // X25519 is no Ed25519 key, nor any other.
      {"EdDSA with X25519 PEM", ed, data_file("keys/x25519.pub.pem"), "",
       key_error("EdDSA", ed_parse)},
      {"EdDSA with X25519 DER", ed, data_file("keys/x25519.pub.der.b64url"), desc("der_b64url"),
       key_error("EdDSA", ed_parse)},
      {"RS with X25519 PEM", rs, data_file("keys/x25519.pub.pem"), "",
       key_error("RS256", "key parse failed")},
      // A text that begins with "{" and is not JSON is no key under any name.
      {"HS with { not JSON", hs, "{\"kty\":", "", key_error("HS256", not_json)},
      {"HS with blanks, { not JSON", hs, " \n{", "", key_error("HS256", not_json)},
      {"EdDSA with { not JSON", ed, "{x}", "", key_error("EdDSA", not_json)},
      {"RS with { not JSON", rs, "{\"keys\":[}", "", key_error("RS256", not_json)},
      {"ES with { not JSON", es, "\xef\xbb\xbf{", "", key_error("ES256", not_json)},
      {"RS with no key", rs, "not a key", "", key_error("RS256", "key parse failed")},
      {"ES with bad base64url", es, "+/", desc("der_b64url"),
       key_error("ES256", "key parse failed")},
      {"PS with RSA key", ps, rsa_pem, "", answer(false, "unsupported_alg", "PS256", "PS256")},
      {"PS with EC key", ps, data_file("keys/ec256.pub.pem"), "",
       answer(false, "unsupported_alg", "PS256", "PS256")},
      {"PS refused before the modulus", tok("{\"alg\":\"PS256\"}", zero_sig(384)), rsa_pem, "",
       answer(false, "unsupported_alg", "PS256", "PS256")},
      {"ps384 named as written", tok("{\"alg\":\"ps384\"}", zero_sig(256)), rsa_pem, "",
       answer(false, "unsupported_alg", "ps384", "ps384")},
      {"PS with no key", ps, "not a key", "", key_error("PS256", "key parse failed")},
  };
  for (const Row &r : rows) EXPECT_EQ(verify(r.token, r.key, r.descriptor), r.want) << r.what;
}

TEST(VerifyFamilies, Ed25519KeyForms) {
  const std::string ed = typical("EdDSA");
  const std::string hex = data_file("keys/ed25519.pub.hex");
  const std::string b64 = data_file("keys/ed25519.pub.b64url");
  // The rows below add or remove characters and rely on these exact lengths. A trailing newline in
  // a key file would already fail here.
  ASSERT_EQ(hex.size(), 64u);
  ASSERT_EQ(b64.size(), 43u);
  std::string upper = hex;
  for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string raw(32, '\0');
  for (size_t i = 0; i < 32; i++)
    raw[i] = static_cast<char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));

  const std::string parse = "Ed25519 key could not be parsed";
  // The length alone must not decide the form. 43 + 21 = 64 base64url characters are as long as a
  // hex key but hold 48 bytes, so they are refused. The 31-byte and 33-byte rows stand on either
  // side of the 32 bytes a key needs.
  struct Row {
    const char *what;
    std::string key, descriptor, want;
  } rows[] = {
      {"hex, capitals", upper, "", ok("EdDSA")},
      {"hex, lower case", hex, "", ok("EdDSA")},
      {"43 base64url characters", b64, "", ok("EdDSA")},
      {"base64url of 31 bytes", enc(raw.substr(0, 31)), "", key_error("EdDSA", parse)},
      {"base64url of 33 bytes", enc(raw + "x"), "", key_error("EdDSA", parse)},
      {"64 base64url characters, 48 bytes", b64 + std::string(21, 'A'), "",
       key_error("EdDSA", parse)},
      {"65 hex characters", hex + "0", "", key_error("EdDSA", parse)},
      {"a pair without hex digits", "zz" + hex.substr(2), "", key_error("EdDSA", parse)},
      {"hex with one stray character", hex.substr(0, 63) + "g", "", key_error("EdDSA", parse)},
      {"raw base64url under der_b64url", b64, desc("der_b64url"), key_error("EdDSA", parse)},
      {"empty key", "", "", key_error("EdDSA", parse)},
  };
  for (const Row &r : rows) EXPECT_EQ(verify(ed, r.key, r.descriptor), r.want) << r.what;

  // A pair with no hexadecimal digit is no zero byte: the key that has a
  // zero byte there verifies, the text with "zz" in its place is no key.
  const Case zero = fixture_case("eddsa_zero_byte_key");
  std::string key = data_file(zero.key_file);
  // Moves two characters at a time so that a match is a whole byte. In "a00b" the "00" at position
  // 1 spans two bytes and is passed over.
  size_t pair = 0;
  while (pair < 64 && key.substr(pair, 2) != "00") pair += 2;
  ASSERT_LT(pair, 64u) << "fixture key has no zero byte";
  EXPECT_EQ(verify(zero.token, key), ok("EdDSA"));
  // The length stays 64 and the token was just accepted with the same key, so the refusal that
  // follows can only come from the two characters replaced.
  key.replace(pair, 2, "zz");
  EXPECT_EQ(verify(zero.token, key), key_error("EdDSA", parse));
}

// ---------------------------------------------------------------- ECDSA signature form

std::vector<unsigned char> hex_bytes(const std::string &hex) {
  const std::string bytes = from_hex(hex);
  return {bytes.begin(), bytes.end()};
}

std::vector<unsigned char> to_der(const std::vector<unsigned char> &raw) {
  EcdsaDer der;
  const int32_t n = ecdsa_raw_to_der(raw, der);
  // A negative count means that the signature was refused. It is turned into an empty vector,
  // which cannot be confused with a success, since an encoding has at least its header bytes.
  if (n < 0) return {};
  return std::vector<unsigned char>(der.begin(), der.begin() + n);
}

TEST(VerifyEcdsa, DerMatchesAnIndependentEncoder) {
  const auto rows = table("tokens/ecdsa_der.txt");
  ASSERT_FALSE(rows.empty());
  for (const auto &r : rows) EXPECT_EQ(to_der(hex_bytes(r.at(0))), hex_bytes(r.at(1))) << r.at(0);
}

TEST(VerifyEcdsa, IntegerForms) {
  // r beginning 00 00 85: two zero bytes go, a 0x00 goes in front of 0x85.
  std::vector<unsigned char> raw(64, 0x11);
  raw[0] = 0x00, raw[1] = 0x00, raw[2] = 0x85;
  std::vector<unsigned char> der = to_der(raw);
  ASSERT_GE(der.size(), 6u);
  // Skips the two header bytes, 30 and the body length. Of r's 32 bytes two are dropped and one
  // zero is added because 0x85 has its top bit set and would read as negative: 32 - 2 + 1 = 31,
  // which is 0x1f. With s at 32 bytes the body is 33 + 34 = 67 bytes.
  EXPECT_EQ(std::vector<unsigned char>(der.begin() + 2, der.begin() + 6),
            (std::vector<unsigned char>{0x02, 0x1f, 0x00, 0x85}));
  EXPECT_EQ(der[1], der.size() - 2);

  // r of 32 zero bytes keeps one: 02 01 00.
  std::fill(raw.begin(), raw.begin() + 32, 0x00);
  der = to_der(raw);
  ASSERT_GE(der.size(), 5u);
  EXPECT_EQ(std::vector<unsigned char>(der.begin() + 2, der.begin() + 5),
            (std::vector<unsigned char>{0x02, 0x01, 0x00}));

  // ES512: a body of 128 bytes or more takes the length form 0x81.
  der = to_der(decoded_sig(typical("ES512")));
  ASSERT_GE(der.size(), 3u);
  EXPECT_EQ(der[0], 0x30);
  EXPECT_EQ(der[1], 0x81);
  // The header is three bytes here: 30, then 81 for "one length byte follows", then the length.
  // The subtraction is therefore 3, not the 2 of the short form.
  EXPECT_EQ(der[2], der.size() - 3);
  EXPECT_GE(der[2], 128);
  // ES384 bodies stay below 128: one length byte.
  der = to_der(decoded_sig(typical("ES384")));
  ASSERT_GE(der.size(), 2u);
  // Two 48-byte halves, each with a possible leading zero, a tag and a length byte, come to at
  // most 2 * 51 = 102, so the short form always suffices.
  EXPECT_EQ(der[1], der.size() - 2);
}

TEST(VerifyEcdsa, Refusals) {
  // Each half of 128 bytes 0xff needs a leading zero, so its content is 129 bytes. Two of these
  // exceed 255 even before tags and lengths are counted.
  EXPECT_TRUE(to_der(std::vector<unsigned char>(2 * 128, 0xff)).empty());  // body over 255
  std::vector<unsigned char> wide(2 * 130, 0x00);
  // r is 0xff and 129 zero bytes, which with the leading zero makes 131. s is all zeros and
  // shrinks to one byte, so the whole body stays small. The refusal thus comes from the single
  // integer, whose length of 128 or more does not fit a short length byte.
  wide[0] = 0xff;  // r needs 131 content bytes although the body fits 255
  EXPECT_TRUE(to_der(wide).empty());
  EXPECT_TRUE(to_der(std::vector<unsigned char>(63, 0x01)).empty());  // halves unequal
  EXPECT_TRUE(to_der({}).empty());
}

TEST(VerifyEcdsa, LeadingZeroBytesVerify) {
  struct Row {
    const char *label;
    size_t half, offset, zeros;  // zero bytes at the start of r (offset 0) or s
  } rows[] = {
      {"es256_r_leading_zero", 32, 0, 1},
      {"es256_s_leading_zero", 32, 32, 1},
      {"es512_r_two_zero_bytes", 66, 0, 2},
  };
  for (const Row &r : rows) {
    const Case c = fixture_case(r.label);
    const auto sig = decoded_sig(c.token);
    // Stops before the loop reads sig by index. The loop then proves that the fixture really has
    // its zero bytes; without them the token would verify and show nothing about the stripping of
    // zeros.
    ASSERT_EQ(sig.size(), 2 * r.half) << r.label;
    for (size_t i = 0; i < r.zeros; i++) EXPECT_EQ(sig[r.offset + i], 0) << r.label;
    // The half length identifies the curve in this table: 32 bytes for ES256 and 66 for ES512.
    const std::string alg = r.half == 32 ? "ES256" : "ES512";
    EXPECT_EQ(verify(c.token, data_file(c.key_file)), ok(alg)) << r.label;
  }
}

}  // namespace
}  // namespace jwtlens
