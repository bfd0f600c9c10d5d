// The key descriptor's policy: the algorithm allow-list (verification and
// signing) and the claim checks, each a table of the few cases that tell a
// right reading from a wrong one.
#include <gtest/gtest.h>

#include <string>

#include "jwt/verify.h"
#include "jwtlens.h"
#include "test_util.h"

namespace jwtlens {
namespace {

// The time handed to verify_token, so the exp and nbf rows don't depend on the clock: an exp of
// 1699999990 is always ten seconds past.
constexpr int64_t NOW = 1700000000;
constexpr char SECRET[] = "policy-test-secret";

// An HS256 token over `payload`, signed by the library; the allow-list and
// the claims are what is under test here, not the MAC.
std::string hs256(const std::string &payload, const char *header = R"({"alg":"HS256"})") {
  const std::string doc = jwt_encode(header, payload.c_str(), SECRET, nullptr);
  // The search text is nine characters long, hence at + 9 is the first character of the token.
  // Base64url and dots contain no quote, so the next quote ends it. EXPECT_NE doesn't stop the
  // function; after a refused encode the returned text is no token, but the test has already
  // failed.
  const size_t at = doc.find("\"token\":\"");
  EXPECT_NE(at, std::string::npos) << doc;
  return doc.substr(at + 9, doc.find('"', at + 9) - at - 9);
}

// Builds the whole answer, members in their fixed order, because the rows compare complete
// strings. The alg is the one in the token's header, which stays HS256 even when alg_override
// picks another algorithm.
std::string answer(const std::string &reason, const std::string &detail, int verified = 0) {
  return R"({"verified":)" + std::to_string(verified) + R"(,"reason":")" + reason +
         R"(","alg":"HS256","detail":")" + detail + "\"}";
}

std::string verify(const std::string &token, const std::string &descriptor) {
  return verify_token(token.c_str(), SECRET, descriptor.c_str(), nullptr, NOW);
}

TEST(Policy, AllowList) {
  const std::string token = hs256("{}");
  const std::string ok = answer("ok", "", 1);
  const std::string refused = answer("unsupported_alg", "algorithm not allowed: HS256");
  // The list is compared with the algorithm the call would use, after alg_override. With HS384
  // both listed and overriding, the list lets the call pass, and the 32-byte HS256 signature then
  // fails on its length, as HS384 needs 48. With just HS256 listed, the same override is refused
  // by the list. An empty list allows nothing, and a malformed one is a key error.
  struct Row {
    const char *descriptor;
    std::string want;
  } rows[] = {
      {R"({"algorithms":["HS256"]})", ok},
      {R"({"algorithms":["RS256","hs256"]})", ok},  // names compare as the table's do
      {R"({"algorithms":["EdDSA","ES256"]})", refused},
      {R"({"algorithms":[]})", refused},
      {R"({"algorithms":["HS256 "]})", refused},
      {R"({"algorithms":["HS384"],"alg_override":"HS384"})",
       R"({"verified":0,"reason":"signature_mismatch","alg":"HS256","detail":"signature length does not match algorithm"})"},
      {R"({"algorithms":["HS256"],"alg_override":"HS384"})",
       answer("unsupported_alg", "algorithm not allowed: HS384")},
      {R"({"algorithms":"HS256"})", answer("key_error", "bad descriptor member: algorithms")},
      {R"({"algorithms":["HS256",1]})", answer("key_error", "bad descriptor member: algorithms")},
  };
  for (const Row &r : rows) EXPECT_EQ(verify(token, r.descriptor), r.want) << r.descriptor;

  // Nothing follows the second dot, so the signature part is empty. The expected reason shows that
  // the allow-list answers for this token.
  const std::string none = "eyJhbGciOiJub25lIn0.e30.";
  EXPECT_EQ(
      std::string(verify_token(none.c_str(), "", R"({"algorithms":["HS256"]})", nullptr, NOW)),
      R"({"verified":0,"reason":"unsupported_alg","alg":"none","detail":"algorithm not allowed: none"})");
}

// An opt-in name is the call's only when its "algorithms" names it.
TEST(Policy, OptInNamesNeedTheList) {
  // Without a listing, PS names get a row of the refused family, while ES256K gets no row. The
  // last row shows that call_alg holds back opt-in names alone: ES256 isn't in that list and still
  // gets its ecdsa row, since refusing ordinary names is the allow-list's work.
  struct Row {
    const char *descriptor, *name;
    const char *family;  // the row the call works with: "pss", "refused", "ecdsa" or null
  } rows[] = {
      {nullptr, "PS256", "refused"},
      {R"({"kind":"pem_public"})", "PS384", "refused"},
      {R"({"algorithms":["PS256"]})", "PS256", "pss"},
      {R"({"algorithms":["ps512"]})", "PS512", "pss"},
      {R"({"algorithms":["RS256"]})", "PS256", "refused"},
      {R"({"algorithms":"PS256"})", "PS256", "refused"},  // a list of the wrong type names nothing
      {nullptr, "ES256K", nullptr},
      {R"({"algorithms":["ES256"]})", "ES256K", nullptr},
      {R"({"algorithms":["ES256K"]})", "es256k", "ecdsa"},
      {R"({"algorithms":["ES256K"]})", "ES256", "ecdsa"},
  };
  for (const Row &r : rows) {
    const KeyFormat f = parse_key_format(r.descriptor);
    const Alg *row = call_alg(f.policy, find_alg(r.name));
    // A missing row stays a null pointer, which EXPECT_STREQ takes as equal to a null expectation
    // and different from any text, "" included. A family no row expects turns into "other" and
    // fails.
    const char *got = !row                             ? nullptr
                      : row->family == Family::rsa_pss ? "pss"
                      : row->family == Family::refused ? "refused"
                      : row->family == Family::ecdsa   ? "ecdsa"
                                                       : "other";
    EXPECT_STREQ(got, r.family) << (r.descriptor ? r.descriptor : "(none)") << " " << r.name;
  }
}

TEST(Policy, ClaimChecks) {
  // Tokens are signed and checked with the same secret, so the claims decide the outcome. A null
  // jti still counts as present, and an iss of the wrong type is a mismatch, not a missing claim.
  // With a leeway of 10, exp 1699999990 reaches exactly NOW and passes, while 1699999989 falls one
  // second short; nbf 1700000010 passes and 1700000011 doesn't.
  struct Row {
    // The extreme numbers guard the arithmetic: exp 1 plus the longest 64-bit leeway would
    // overflow a plain signed sum, yet the answer has to be ok. The lowest exp plus 9e18 is still
    // negative, and so expired.
    const char *payload, *descriptor;
    std::string want;
  } rows[] = {
      {R"({"iss":"a","sub":"b","aud":"c"})", R"({"iss":"a","sub":"b","aud":"c"})",
       answer("ok", "", 1)},
      {R"({"iss":"a"})", R"({"iss":"ab"})", answer("claim_mismatch", "iss does not match")},
      {R"({"iss":1})", R"({"iss":"1"})", answer("claim_mismatch", "iss does not match")},
      {R"({"sub":"B"})", R"({"sub":"b"})", answer("claim_mismatch", "sub does not match")},
      {R"({})", R"({"sub":"b"})", answer("missing_claim", "missing claim: sub")},
      {R"({"aud":["x","c"]})", R"({"aud":"c"})", answer("ok", "", 1)},
      {R"({"aud":["x",["c"]]})", R"({"aud":"c"})", answer("claim_mismatch", "aud does not match")},
      {R"({"aud":"x"})", R"({"aud":"c"})", answer("claim_mismatch", "aud does not match")},
      {R"({"exp":1800000000})", R"({"require":["exp","jti"]})",
       answer("missing_claim", "missing claim: jti")},
      {R"({"jti":null})", R"({"require":["jti"]})", answer("ok", "", 1)},
      // The fixed order: "require" before "iss", "iss" before "sub" before "aud".
      {R"({"iss":"x","sub":"x"})", R"({"aud":"c","sub":"b","iss":"a","require":["jti"]})",
       answer("missing_claim", "missing claim: jti")},
      {R"({"iss":"x","sub":"x"})", R"({"aud":"c","sub":"b","iss":"a"})",
       answer("claim_mismatch", "iss does not match")},
      // Time checks come first; the leeway widens them both ways.
      {R"({"exp":1699999990,"iss":"x"})", R"({"iss":"a"})",
       answer("expired", "Token expired (exp claim in the past)")},
      {R"({"exp":1699999990})", R"({"leeway":10})", answer("ok", "", 1)},
      {R"({"exp":1699999989})", R"({"leeway":10})",
       answer("expired", "Token expired (exp claim in the past)")},
      {R"({"nbf":1700000010})", R"({"leeway":10})", answer("ok", "", 1)},
      {R"({"nbf":1700000011})", R"({"leeway":10})",
       answer("not_yet_valid", "Token not yet valid (nbf claim in the future)")},
      {R"({"exp":-9223372036854775808})", R"({"leeway":9e18})",
       answer("expired", "Token expired (exp claim in the past)")},
      {R"({"nbf":9.3e18})", R"({"leeway":9e18})", answer("ok", "", 1)},
      // Beyond the 64-bit range a leeway is the longest there is, never refused.
      {R"({"exp":1})", R"({"leeway":1e30})", answer("ok", "", 1)},
      {R"({"exp":1})", R"({"leeway":18446744073709551615})", answer("ok", "", 1)},
      {R"({"nbf":9223372036854775807})", R"({"leeway":9223372036854775807})", answer("ok", "", 1)},
      {R"({})", R"({"leeway":-1})", answer("key_error", "bad descriptor member: leeway")},
      {R"({})", R"({"leeway":-1e30})", answer("key_error", "bad descriptor member: leeway")},
      {R"({})", R"({"leeway":"10"})", answer("key_error", "bad descriptor member: leeway")},
      {R"({})", R"({"iss":null})", answer("key_error", "bad descriptor member: iss")},
      {R"({})", R"({"require":"exp"})", answer("key_error", "bad descriptor member: require")},
  };
  for (const Row &r : rows)
    EXPECT_EQ(verify(hs256(r.payload), r.descriptor), r.want) << r.payload << " " << r.descriptor;
}

TEST(Policy, SigningHonoursTheAllowList) {
  const std::string rsa1024 = key_file("rsa1024.pkcs8.pem");
  const std::string rsa2048 = key_file("rsa2048.pkcs8.pem");
  // A list of the wrong type refuses to sign with "unsupported algorithm", whereas verification
  // calls it a key error. The 1024-bit key is turned down with the same text as a key of the wrong
  // type, while the 2048-bit one signs.
  struct Row {
    const char *header;
    std::string key;
    const char *descriptor;
    bool signs;
    const char *error;
  } rows[] = {
      {R"({"alg":"HS256"})", SECRET, R"({"algorithms":["HS256"]})", true, ""},
      {R"({"alg":"HS256"})", SECRET, R"({"algorithms":["EdDSA"]})", false, "unsupported algorithm"},
      {R"({"alg":"HS256"})", SECRET, R"({"algorithms":"HS256"})", false, "unsupported algorithm"},
      {R"({"alg":"RS256"})", rsa2048, nullptr, true, ""},
      {R"({"alg":"RS256"})", rsa1024, nullptr, false, "key does not match algorithm"},
  };
  for (const Row &r : rows) {
    const std::string got = jwt_encode(r.header, "{}", r.key.c_str(), r.descriptor);
    // rfind with position 0 can match just at the start, so this tests the prefix and leaves the
    // token open. A refusal is compared in full.
    if (r.signs)
      EXPECT_EQ(got.rfind(R"({"ok":1,"token":")", 0), 0u) << got;
    else
      EXPECT_EQ(got, std::string(R"({"ok":0,"error":")") + r.error + "\"}") << r.header;
  }
}

}  // namespace
}  // namespace jwtlens
