// The JWK reader without any crypto: the forms a key text takes, strict
// base64url, lengths, the choice by "kid" and the binding to an algorithm.
// Whether the numbers make keys, and everything against independent
// implementations, is tests/jwk_test.py.
#include "jwt/jwk.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace jwtlens::jwk {
namespace {

// An EC P-256 point of the right size: 32 zero bytes but the last.
const std::string X32 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAE";

std::string ec(const std::string &extra = "") {
  return R"({"kty":"EC","crv":"P-256","x":")" + X32 + R"(","y":")" + X32 + "\"" + extra + "}";
}

// An "oct" key of n bytes (all zero but the last).
std::string oct(size_t n, const std::string &extra = "") {
  std::string k(n - 1, '\0');
  k += '\1';
  return R"({"kty":"oct","k":")" + b64url_of(k) + "\"" + extra + "}";
}

TEST(JwkText, Forms) {
  struct Case {
    const char *text;
    Form form;
    bool leading_blank;
  } cases[] = {
      {"secret", Form::other, false},
      {"", Form::other, false},
      {" \t\n{\"kty\":\"oct\"}", Form::jwk, true},
      {R"({"keys":[]})", Form::set, false},
      {R"({"keys":[{},{"kty":"EC"}]})", Form::set, false},
      {R"({"kty":"RSA","keys":[]})", Form::jwk, false},  // "kty" decides
      {R"({"keys":[1]})", Form::bad, false},
      {R"({"keys":{}})", Form::bad, false},
      {R"({"keys":[],"keys":[]})", Form::bad, false},
      {R"({"a":1})", Form::bad, false},
      {R"({"kty":"oct",})", Form::not_json, false},  // strict JSON
      {R"({"kty":"oct"} x)", Form::not_json, false},
      {" {", Form::not_json, true},
      {"\xef\xbb\xbf{\"keys\":[]}", Form::set, true},  // a byte-order mark is a blank
      {"\xef\xbb\xbf \n{\"kty\":\"oct\"}", Form::jwk, true},
      {" \xef\xbb\xbf{\"keys\":[]}", Form::other, false},  // only at the very start
  };
  for (const Case &c : cases) {
    KeyText t;
    read_key_text(c.text, t);
    EXPECT_EQ(t.form, c.form) << c.text;
    EXPECT_EQ(t.leading_blank, c.leading_blank) << c.text;
    EXPECT_EQ(is_json_key(t), c.form == Form::jwk || c.form == Form::set) << c.text;
  }
  KeyText none;
  read_key_text(nullptr, none);
  EXPECT_EQ(none.form, Form::other);
}

// Reads the text's JWK, whose texts point into `t`; "" when it reads, else
// the message.
std::string read(const std::string &text, KeyText &t, Jwk &key) {
  read_key_text(text.c_str(), t);
  Message err{};
  if (t.form != Form::jwk) return "not a JWK";
  return parse_jwk(t.root, key, err) ? "" : err.data();
}

TEST(JwkMembers, StrictBase64urlAndLengths) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {ec(), ""},
      {ec(R"(,"d":")" + X32 + "\""), ""},
      {ec(R"(,"d":"AQ")"), "JWK member \"d\" has the wrong length"},
      // 43 characters leave two spare bits, which must be zero.
      {R"({"kty":"OKP","crv":"Ed25519","x":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB"})",
       "JWK member \"x\" not base64url"},
      {R"({"kty":"OKP","crv":"Ed25519","x":")" + X32 + "=\"}", "JWK member \"x\" not base64url"},
      {R"({"kty":"OKP","crv":"Ed25519","x":"AAAA"})", "JWK member \"x\" has the wrong length"},
      {R"({"kty":"OKP","crv":"Ed25519","x":")" + X32 + R"(","x":"A"})",
       "JWK member \"x\" repeated"},
      {R"({"kty":"oct","k":"A"})", "JWK member \"k\" not base64url"},  // 6 bits: no byte
      {R"({"kty":"oct","k":"AA"})", ""},
      {R"({"kty":"oct","k":1})", "JWK member \"k\" not a string"},
      {R"({"kty":"RSA","e":"AQAB"})", "JWK member \"n\" missing"},
      {R"({"kty":"EC","crv":"P-256","x":")" + X32 + "\"}", "JWK member \"y\" missing"},
      {R"({"kty":"okp"})", "unsupported JWK kty \"okp\""},  // names are case-sensitive
      {ec(R"(,"use":5)"), "JWK member \"use\" not a string"},
      {ec(R"(,"key_ops":"verify")"), "JWK member \"key_ops\" not an array of strings"},
  };
  for (const Case &c : cases) {
    KeyText t;
    Jwk key;
    EXPECT_EQ(read(c.text, t, key), c.want) << c.text;
  }
}

TEST(JwkSet, KidChoice) {
  const Alg &hs256 = *find_alg("HS256");
  const auto at = [&](const KeyText &t, const char *kid) {
    return choose_kid(t, kid, hs256, Use::verify).at;
  };
  KeyText t;
  read_key_text(R"({"keys":[{"kid":"a"},{"kid":7},{"kid":"b"},{"kid":"b","n":1},{}]})", t);
  ASSERT_EQ(t.form, Form::set);
  EXPECT_EQ(set_size(t), 5u);
  EXPECT_EQ(at(t, "b"), 2u);  // none fits: the first of two
  EXPECT_EQ(at(t, "a"), 0u);
  EXPECT_EQ(at(t, "7"), std::nullopt);  // a number is no "kid"
  EXPECT_EQ(at(t, ""), std::nullopt);
  EXPECT_EQ(entry_kid(set_entry(t, 4)), std::nullopt);

  // Of two keys of one "kid" the one that fits decides; two that fit are a guess.
  const std::string k = R"(,"kid":"k")";
  const std::string set =
      "{\"keys\":[" + ec(k) + "," + oct(32, k) + "," + oct(32, k + R"(,"alg":"HS512")") + "]}";
  KeyText one;
  read_key_text(set.c_str(), one);
  const KidChoice c = choose_kid(one, "k", hs256, Use::verify);
  EXPECT_EQ(c.at, 1u);
  EXPECT_FALSE(c.ambiguous);
  const std::string twice = "{\"keys\":[" + oct(32, k) + "," + oct(48, k) + "]}";
  KeyText two;
  read_key_text(twice.c_str(), two);
  EXPECT_TRUE(choose_kid(two, "k", hs256, Use::verify).ambiguous);
  EXPECT_FALSE(choose_kid(two, "k", *find_alg("HS384"), Use::verify).ambiguous);  // 32 < 48
}

TEST(JwkBinding, FitsItsAlgorithmOnly) {
  struct Case {
    std::string text;
    const char *alg;
    Use use;
    const char *want;
  } cases[] = {
      {ec(), "ES256", Use::verify, ""},
      {ec(), "es256", Use::verify, ""},
      {ec(), "ES384", Use::verify, "key does not match algorithm"},
      {ec(), "HS256", Use::verify, "key does not match algorithm"},
      {ec(), "ES256", Use::sign, "JWK member \"d\" missing"},
      {ec(R"(,"alg":"ES256")"), "ES256", Use::verify, ""},
      {ec(R"(,"alg":"ES384")"), "ES256", Use::verify, "JWK alg \"ES384\" does not match algorithm"},
      {ec(R"(,"use":"sig")"), "ES256", Use::verify, ""},
      {ec(R"(,"use":"enc")"), "ES256", Use::verify, "JWK use \"enc\" is not \"sig\""},
      {ec(R"(,"key_ops":["verify"])"), "ES256", Use::verify, ""},
      {ec(R"(,"key_ops":[])"), "ES256", Use::verify, "JWK key_ops lacks \"verify\""},
      {oct(64), "HS512", Use::sign, ""},
      {oct(63), "HS512", Use::sign, "JWK \"oct\" key shorter than the hash"},
      {oct(32), "HS256", Use::verify, ""},
      {oct(31), "HS256", Use::verify, "JWK \"oct\" key shorter than the hash"},
      {R"({"kty":"oct","k":"AA"})", "RS256", Use::verify, "key does not match algorithm"},
      {oct(32, R"(,"key_ops":["verify"])"), "HS256", Use::sign, "JWK key_ops lacks \"sign\""},
      {R"({"kty":"OKP","crv":"Ed25519","x":")" + X32 + "\"}", "Ed25519", Use::verify, ""},
      {R"({"kty":"OKP","crv":"Ed25519","x":")" + X32 + R"(","alg":"EdDSA"})", "Ed25519",
       Use::verify, "JWK alg \"EdDSA\" does not match algorithm"},
  };
  for (const Case &c : cases) {
    KeyText t;
    Jwk key;
    ASSERT_EQ(read(c.text, t, key), "") << c.text;
    Message err{};
    const Alg *alg = find_alg(c.alg);
    ASSERT_NE(alg, nullptr);
    const bool ok = fits(key, *alg, c.use, err);
    EXPECT_EQ(ok ? std::string() : std::string(err.data()), c.want) << c.text << " " << c.alg;
  }
}

}  // namespace
}  // namespace jwtlens::jwk
