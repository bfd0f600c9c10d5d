// Texts cut to a fixed length for a result document end at a character
// boundary, so the document stays valid UTF-8 whatever the caller wrote.
#include <gtest/gtest.h>

#include <string>

#include "jwt/base64url.h"
#include "jwt/frame.h"
#include "jwtlens.h"
#include "test_util.h"

namespace jwtlens {
namespace {

std::string b64url(const std::string &bytes) { return b64url_of(bytes); }

// A token whose header's "alg" is `alg`, with a wrong HS256-sized signature.
std::string token_with_alg(const std::string &alg) {
  return b64url("{\"alg\":\"" + alg + "\"}") + ".e30." + std::string(43, 'A');
}

struct Wide {
  const char *name;
  std::string ch;
};

// One character of each UTF-8 width, placed so that it ends `over` bytes past
// the 31-byte limit (0: it ends exactly at the limit and is kept).
const Wide WIDE[] = {
    {"2-byte", "\xc3\xa9"}, {"3-byte", "\xe2\x82\xac"}, {"4-byte", "\xf0\x9f\x98\x80"}};

TEST(Utf8Cut, ResultAlgStopsBeforeACharacterThatStraddlesTheLimit) {
  for (const Wide &w : WIDE) {
    for (size_t over = 0; over < w.ch.size(); ++over) {
      const std::string head(31 - w.ch.size() + over, 'A');
      const std::string kept = over == 0 ? head + w.ch : head;
      const std::string token = token_with_alg(head + w.ch + "ZZ");
      const std::string answer =
          jwt_verify(token.c_str(), "k", "{\"alg_override\":\"HS256\"}", nullptr);
      EXPECT_EQ(answer, "{\"verified\":0,\"reason\":\"signature_mismatch\",\"alg\":\"" + kept +
                            "\",\"detail\":\"HMAC mismatch\"}")
          << w.name << " over " << over;
    }
  }
}

TEST(Utf8Cut, UnsupportedAlgorithmDetailStopsBeforeACharacterThatStraddlesTheLimit) {
  for (const Wide &w : WIDE) {
    const std::string head(127 - w.ch.size() + 1, 'B');
    const std::string token = token_with_alg(head + w.ch);
    const std::string answer = jwt_verify(token.c_str(), "k", nullptr, nullptr);
    EXPECT_EQ(answer, "{\"verified\":0,\"reason\":\"unsupported_alg\",\"alg\":\"" +
                          std::string(31, 'B') + "\",\"detail\":\"" + head + "\"}")
        << w.name;
  }
}

// A fuzzer finding: a correct HMAC under an override was answered with the
// fall-back text because the result's "alg" was cut inside the emoji. Signed
// with Python's hmac module.
TEST(Utf8Cut, FuzzFindingVerifies) {
  const char *token =
      "eyJhbGciOiAiUlNQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFx1ZDgzZFx1ZGUwMFBQUFBQUFBQUFBQUFBQUFBQMj"
      "U2In0.e30.zZmaWTsoClnn51Y7aoHsD1nApgbdPaWwNuUKa0KRMF0";
  const std::string answer = jwt_verify(token, "fuzz-secret-of-thirty-two-bytes!",
                                        "{\"alg_override\": \"HS256\"}", nullptr);
  EXPECT_EQ(answer, "{\"verified\":1,\"reason\":\"ok\",\"alg\":\"RS" + std::string(26, 'P') +
                        "\",\"detail\":\"\"}");
}

}  // namespace
}  // namespace jwtlens
