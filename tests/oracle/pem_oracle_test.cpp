// The key reader's PEM armour against Mbed TLS's PEM reader, which reads the
// key files other tools make: texts made to sit on the edges of its rules,
// and random damage to a real key.
#include <gtest/gtest.h>
#include <mbedtls/pem.h>

#include <array>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "jwt/key_reader.h"
#include "test_util.h"

namespace jwtlens {
namespace {

constexpr const char *BEGIN = "-----BEGIN PUBLIC KEY-----";
constexpr const char *END = "-----END PUBLIC KEY-----";

// Mbed TLS's body of the first block, or nothing.
std::optional<std::string> mbedtls_body(const std::string &text) {
  // The text goes in through c_str() because the reader wants a NUL-terminated string. No password
  // is given, so a block that calls for one fails and gives no body, as a malformed one does. The
  // call demands `used`, but its value has no part in the comparison.
  mbedtls_pem_context pem;
  mbedtls_pem_init(&pem);
  size_t used = 0;
  std::optional<std::string> out;
  if (mbedtls_pem_read_buffer(&pem, BEGIN, END,
                              reinterpret_cast<const unsigned char *>(text.c_str()), nullptr, 0,
                              &used) == 0) {
    size_t len = 0;
    const unsigned char *buf = mbedtls_pem_get_buffer(&pem, &len);
    // The buffer belongs to the context, so its bytes are copied out before mbedtls_pem_free
    // releases them. The explicit length keeps any zero bytes of the decoded body.
    out = std::string(reinterpret_cast<const char *>(buf), len);
  }
  mbedtls_pem_free(&pem);
  return out;
}

std::optional<std::string> our_body(const std::string &text) {
  WipedHeap body;
  size_t len = 0;
  // A result without a value gets refused() in its place, so a single ok() test sorts the texts
  // with a body from the rest.
  if (!keys::read_pem(text.c_str(), keys::Label::spki, body, len).value_or(refused()).ok())
    return std::nullopt;
  return std::string(reinterpret_cast<const char *>(body.data()), len);
}

void expect_same(const std::string &text) {
  const std::optional<std::string> want = mbedtls_body(text);
  const std::optional<std::string> got = our_body(text);
  EXPECT_EQ(got.has_value(), want.has_value()) << testing::PrintToString(text);
  // An empty optional must not be dereferenced. Where just one reader gave a body, the check above
  // has already failed the test.
  if (got && want) {
    EXPECT_EQ(*got, *want) << testing::PrintToString(text);
  }
}

// The body brings its own last newline: "QUJD\n" leaves END on a line of its own, while an empty
// body puts END right after the BEGIN line.
std::string block(const std::string &body) {
  return std::string(BEGIN) + "\n" + body + std::string(END) + "\n";
}

TEST(PemReader, EdgesOfTheRules) {
  // No row states an outcome: what Mbed TLS answers is the expected one, so a new row needs just
  // its text. QUJD, QUI= and QQ== decode to three, two and one bytes; the other rows vary padding,
  // line breaks, blanks and foreign characters around them.
  const std::vector<std::string> bodies = {"QUJD\n",
                                           "QUI=\n",
                                           "QQ==\n",
                                           "QUI\n",
                                           "QQ\n",
                                           "Q\n",
                                           "QUJDRA=\n",
                                           "QUJD====\n",
                                           "QQ=\n=\n",
                                           "QQ==QUJD\n",
                                           "QQ= =\n",
                                           "Q===\n",
                                           "QU\nJD\n",
                                           "QU  \nJD\n",
                                           " QUJD\n",
                                           "QUJD \n",
                                           "QUJD\r\n",
                                           "QU\rJD\n",
                                           "QUJD\t\n",
                                           "\n",
                                           "",
                                           "QUJD\n\n\nQUJD\n",
                                           "QUJD\n   \nQUJD\n",
                                           "Q\xc3\xa9JD\n",
                                           "QU-JD\n",
                                           "QUJD\nProc\n",
                                           "Proc-Type: 4,ENCRYPTED\nQUJD\n"};
  for (const std::string &b : bodies) expect_same(block(b));

  // Around the markers: what follows BEGIN, where END is, two blocks.
  const std::string body = "QUJD\n";
  for (const std::string &text : {
           std::string(BEGIN) + " \n" + body + END,
           std::string(BEGIN) + "  \n" + body + END,
           std::string(BEGIN) + "\r\n" + body + END,
           std::string(BEGIN) + " \r\n" + body + END,
           std::string(BEGIN) + "\r" + body + END,
           std::string(BEGIN) + body + END,
           std::string(BEGIN) + "\n" + END,
           std::string(BEGIN) + "\n" + body,
           std::string(END) + "\n" + block(body),
           "junk" + block(body) + "junk",
           block("QUJD\n") + block("QUJDRA==\n"),
           std::string(BEGIN) + "\n" + body + BEGIN + "\n" + "QQ==\n" + END,
       })
    expect_same(text);
}

TEST(PemReader, RandomDamageToARealKey) {
  const std::string pem = key_file("ec256.pub.pem");
  ASSERT_FALSE(pem.empty());
  expect_same(pem);
  // The fixed seed gives the same damage on each run, so a text that fails once fails again.
  std::mt19937 rng(20261224);
  // There is no NUL among these, as both readers take a C string and would stop at it, leaving the
  // rest of the damage untested.
  const std::string alphabet = " \r\n=A/+-*\t\x80";
  for (int round = 0; round < 3000; ++round) {
    std::string text = pem;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      // A round makes one to three edits, so at most two characters are gone before the last one
      // and the modulus stays above zero for a text as long as a key.
      const size_t at = rng() % text.size();
      const char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0:
          text.insert(at, 1, c);
          break;
        case 1:
          text.erase(at, 1);
          break;
        default:
          text[at] = c;
      }
    }
    expect_same(text);
  }
}

}  // namespace
}  // namespace jwtlens
