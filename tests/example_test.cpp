/*
 * Checks the document that jwt_example returns, parsing it with yyjson into name and value pairs
 * that the tests index by position. The tests cover its members and their order, the split of the
 * token, the state a call leaves behind, and agreement with jwt_encode.
 */
#include <gtest/gtest.h>
#include <yyjson.h>

#include <string>
#include <utility>
#include <vector>

#include "jwt/base64url.h"
#include "jwt/frame.h"
#include "jwtlens.h"
#include "test_util.h"

namespace jwtlens {
namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// Every member of the example document, in order; all of them are strings.
Members members(const char *text) {
  Members out;
  yyjson_doc *doc = yyjson_read(text, std::string(text).size(), 0);
  EXPECT_NE(doc, nullptr) << text;
  // EXPECT_NE records the failure but does not stop, so a text that fails to parse yields an empty
  // list, which the size assertion in each caller catches before indexing.
  if (!doc) return out;
  size_t idx, max;
  yyjson_val *k, *v;
  yyjson_obj_foreach(yyjson_doc_get_root(doc), idx, max, k, v) {
    EXPECT_TRUE(yyjson_is_str(v)) << yyjson_get_str(k);
    // A value that is not a string still takes a slot, as "", so later members keep their
    // positions.
    out.emplace_back(yyjson_get_str(k), yyjson_is_str(v) ? yyjson_get_str(v) : "");
  }
  yyjson_doc_free(doc);
  return out;
}

TEST(Example, HasExactlyTheEightMembers) {
  const Members m = members(jwt_example());
  ASSERT_EQ(m.size(), 8u);
  const char *names[] = {"alg",        "token",        "secret",     "header_alg",
                         "header_typ", "payload_name", "header_raw", "payload_raw"};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(m[i].first, names[i]);
  EXPECT_EQ(m[0].second, "HS256");
  EXPECT_EQ(m[2].second, "demo-hmac-key-needs-thirty-two-bytes-x");
  EXPECT_EQ(m[3].second, "HS256");
  EXPECT_EQ(m[4].second, "JWT");
  EXPECT_EQ(m[5].second, "John Doe");
  EXPECT_EQ(b64url_text(m[6].second), "{\"alg\":\"HS256\",\"typ\":\"JWT\"}");
  EXPECT_EQ(b64url_text(m[7].second),
            "{\"sub\":\"1234567890\",\"name\":\"John Doe\",\"admin\":true,\"iat\":1516239022}");
  // Unpadded base64url: 27 header bytes give 27 / 3 * 4 = 36 characters; 68 payload bytes give 22
  // * 4 + 3 = 91.
  EXPECT_EQ(m[6].second.size(), 36u);
  EXPECT_EQ(m[7].second.size(), 91u);
}

TEST(Example, RawPartsAreTheTokensFirstTwoParts) {
  const Members m = members(jwt_example());
  ASSERT_EQ(m.size(), 8u);
  const std::string &token = m[1].second;
  const size_t dot1 = token.find('.');
  const size_t dot2 = token.find('.', dot1 + 1);
  // Covers a missing first dot too: npos + 1 wraps to 0, and that second search also finds
  // nothing.
  ASSERT_NE(dot2, std::string::npos) << token;
  EXPECT_EQ(token.find('.', dot2 + 1), std::string::npos);
  EXPECT_EQ(token.substr(0, dot1), m[6].second);
  EXPECT_EQ(token.substr(dot1 + 1, dot2 - dot1 - 1), m[7].second);
  EXPECT_EQ(token.size() - dot2 - 1, 43u);  // 32 bytes of HMAC SHA-256
}

TEST(Example, SameTextOnEveryCallAndLastErrorEmpty) {
  const std::string first = jwt_example();
  // Plants a stale error, so the empty text expected below shows that the call cleared it.
  g_last_error[0] = 'x';
  g_last_error[1] = '\0';
  EXPECT_EQ(jwt_example(), first);
  EXPECT_STREQ(jwt_last_error(), "");
  // Compares addresses, not text: the result lives in g_out, hence the copy held in `first`.
  EXPECT_EQ(jwt_example(), g_out.data());
  EXPECT_EQ(first.find("\"ok\""), std::string::npos);
  EXPECT_EQ(first.find("\"error\""), std::string::npos);
}

// The example is what jwt_encode makes of the same inputs.
TEST(Example, TokenIsTheSigningResult) {
  const std::string example = jwt_example();
  const Members m = members(example.c_str());
  ASSERT_EQ(m.size(), 8u);
  const std::string signed_text =
      jwt_encode("{\"alg\":\"HS256\",\"typ\":\"JWT\"}", b64url_text(m[7].second).c_str(),
                 m[2].second.c_str(), nullptr);
  EXPECT_EQ(signed_text, "{\"ok\":1,\"token\":\"" + m[1].second + "\",\"alg\":\"HS256\"}");
}

}  // namespace
}  // namespace jwtlens
