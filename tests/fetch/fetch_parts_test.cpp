// The fetching rules that need no server: which URLs may be fetched, how
// long an answer is kept, where the cache lives, and which sets are refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "fetch.h"

namespace {

TEST(FetchRules, OnlyHttpsOrLoopbackHttpWithTheFlag) {
  struct Row {
    const char *url;
    bool insecure;
    bool allowed;
  };
  const Row rows[] = {
      {"https://id.example/jwks", false, true},
      {"HTTPS://id.example/jwks", false, true},
      {"http://id.example/jwks", false, false},
      {"http://127.0.0.1:8080/jwks", false, false},
      {"http://127.0.0.1:8080/jwks", true, true},
      {"http://127.9.9.9/jwks", true, true},
      {"http://localhost/jwks", true, true},
      {"http://[::1]:9/jwks", true, true},
      {"http://id.example/jwks", true, false},
      {"http://128.0.0.1/jwks", true, false},
      {"http://127.0.0.1.nip.io/jwks", true, false},
      {"http://[::2]/jwks", true, false},
      {"http://127.0.0.1@id.example/jwks", true, false},  // userinfo, not the host
      {"ftp://127.0.0.1/jwks", true, false},
      {"file:///etc/passwd", true, false},
      {"not a url", true, false},
  };
  for (const Row &r : rows) {
    // Fresh rules for each row, so the flag of one row cannot carry over to the next.
    fetch::Rules rules;
    rules.insecure_http = r.insecure;
    // refusal() holds a value when the URL is refused, hence the negation.
    EXPECT_EQ(!fetch::refusal(rules, r.url).has_value(), r.allowed)
        << r.url << (r.insecure ? " with --insecure-http" : "");
  }
}

// A readable max-age is clamped at both ends: 10 rises to the minimum, 172800 (two days) drops to
// the maximum, 600 stays. Nines too many for an int64_t must also end at the maximum, not wrap or
// fall back to the default. The default is for a header with no max-age or no digits after it, and
// x-max-age must not be taken for max-age.
TEST(FetchRules, MaxAgeWithinFiveMinutesAndADay) {
  struct Row {
    const char *header;
    int64_t seconds;
  };
  const Row rows[] = {
      {"", fetch::DEFAULT_MAX_AGE},
      {" no-cache", fetch::DEFAULT_MAX_AGE},
      {" public, max-age=600", 600},
      {" max-age=600\r\n", 600},
      {" max-age=10", fetch::MIN_MAX_AGE},
      {" max-age=0", fetch::MIN_MAX_AGE},
      {" max-age=172800", fetch::MAX_MAX_AGE},
      {" max-age=99999999999999999999999", fetch::MAX_MAX_AGE},
      {" s-maxage=30, max-age=1200", 1200},
      {" x-max-age=30", fetch::DEFAULT_MAX_AGE},
      {" max-age=", fetch::DEFAULT_MAX_AGE},
  };
  for (const Row &r : rows) EXPECT_EQ(fetch::keep_for(r.header), r.seconds) << r.header;
}

TEST(FetchRules, CacheFolderFromXdgThenHome) {
  const auto dir_with = [](const char *xdg, const char *home) {
    // The environment belongs to the whole process, so both variables are set or unset on every
    // call; otherwise a case would inherit the values of the one before.
    xdg ? setenv("XDG_CACHE_HOME", xdg, 1) : unsetenv("XDG_CACHE_HOME");
    home ? setenv("HOME", home, 1) : unsetenv("HOME");
    return fetch::cache_dir();
  };
  EXPECT_EQ(dir_with("/x/cache", "/home/u"), "/x/cache/jwtlens");
  EXPECT_EQ(dir_with(nullptr, "/home/u"), "/home/u/.cache/jwtlens");
  EXPECT_EQ(dir_with("", "/home/u"), "/home/u/.cache/jwtlens");
  EXPECT_EQ(dir_with("relative", "/home/u"), "/home/u/.cache/jwtlens");  // not absolute: unset
  // With neither variable there is no folder to name, and the empty string says so.
  EXPECT_EQ(dir_with(nullptr, nullptr), "");
}

TEST(FetchRules, PublishedSetsHoldPublicKeysOnly) {
  // Left without its closing brace, so that a row can either close it as a public key or append a
  // private member first.
  const std::string rsa = R"({"kty":"RSA","kid":"a","n":"AQAB","e":"AQAB")";
  struct Row {
    std::string set;
    bool refused;
  };
  // What counts is key material, not the type: an "oct" key without "k" passes and one with it is
  // refused.
  const Row rows[] = {
      {R"({"keys":[)" + rsa + "}]}", false},
      {R"({"keys":[]})", false},
      {R"({"keys":[{"kty":"oct","kid":"s"}]})", false},
      {R"({"keys":[)" + rsa + R"(,"d":"AQAB"}]})", true},
      {R"({"keys":[)" + rsa + R"(,"p":"AQAB"}]})", true},
      {R"({"keys":[{"kty":"OKP","crv":"Ed25519","x":"AA","d":"AA"}]})", true},
      {R"({"keys":[{"kty":"oct","k":"c2VjcmV0"}]})", true},
      {R"({"keys":[{"kid":"no type"}]})", true},
      {R"({"keys":{}})", true},
      {R"({"kty":"RSA","n":"AQAB","e":"AQAB"})", true},  // one key, not a set
      {"<html></html>", true},
  };
  for (const Row &r : rows) EXPECT_EQ(fetch::set_refusal(r.set).has_value(), r.refused) << r.set;
}

}  // namespace
