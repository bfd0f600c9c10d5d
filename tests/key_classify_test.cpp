#include <gtest/gtest.h>

#include <string>

#include "jwt/frame.h"
#include "jwtlens.h"
#include "test_util.h"

namespace jwtlens {
namespace {

constexpr const char *SECRET = R"({"ok":1,"type":"secret","alg_hint":"HS256"})";
constexpr const char *INVALID = R"({"ok":0,"type":"invalid","alg_hint":"HS256"})";

std::string rsa(const char *suffix, int bits) {
  return std::string(R"({"ok":1,"type":"rsa_)") + suffix + R"(","bits":)" + std::to_string(bits) +
         R"(,"alg_hint":"RS256"})";
}
std::string ec(const char *suffix, int bits) {
  return std::string(R"({"ok":1,"type":"ec_)") + suffix + R"(","bits":)" + std::to_string(bits) +
         R"(,"alg_hint":"ES256"})";
}
std::string ed25519(const char *suffix) {
  return std::string(R"({"ok":1,"type":"ed25519_)") + suffix +
         R"(","bits":256,"alg_hint":"EdDSA"})";
}

TEST(KeyInspect, KeyFiles) {
  struct Case {
    const char *file;
    std::string expected;
  } cases[] = {
      {"rsa2048.pub.pem", rsa("public", 2048)},
      {"rsa2048.pkcs8.pem", rsa("private", 2048)},
      {"rsa3072.pub.pem", rsa("public", 3072)},
      {"rsa3072.pkcs8.pem", rsa("private", 3072)},
      {"rsa4096.pub.pem", rsa("public", 4096)},
      {"rsa4096.pkcs8.pem", rsa("private", 4096)},
      {"ec256.pub.pem", ec("public", 256)},
      {"ec256.pkcs8.pem", ec("private", 256)},
      {"ec256.pkcs8.nopub.pem", ec("private", 256)},
      {"ec384.pub.pem", ec("public", 384)},
      {"ec384.pkcs8.pem", ec("private", 384)},
      {"ec521.pub.pem", ec("public", 521)},
      {"ec521.pkcs8.pem", ec("private", 521)},
      {"ed25519.pub.pem", ed25519("public")},
      {"ed25519.pkcs8.pem", ed25519("private")},
      // Markers that name the algorithm are read as the loaders read them;
      // an encrypted key is PEM that no loader reads.
      {"rsa2048.pkcs1.pem", rsa("private", 2048)},
      {"rsa4096.pkcs1.pem", rsa("private", 4096)},
      {"rsa2048.pkcs1.pub.pem", rsa("public", 2048)},
      {"rsa4096.pkcs1.pub.pem", rsa("public", 4096)},
      {"ec256.sec1.pem", ec("private", 256)},
      {"ec384.sec1.pem", ec("private", 384)},
      {"ec521.sec1.pem", ec("private", 521)},
      {"ec256.sec1.nopub.pem", ec("private", 256)},
      {"ec256.encrypted.pem", INVALID},
      // Keys no algorithm takes: a curve no ES name takes has no hint, X25519
      // is no key to sign with.
      {"ec256k1.pub.pem", R"({"ok":1,"type":"ec_public","bits":256,"alg_hint":""})"},
      {"ec256k1.sec1.pem", R"({"ok":1,"type":"ec_private","bits":256,"alg_hint":""})"},
      {"x25519.pub.pem", INVALID},
      {"x25519.pkcs8.pem", INVALID},
      // No PEM at all.
      {"rsa2048.pub.der.b64url", SECRET},
      {"ed25519.pkcs8.der.b64url", SECRET},
      {"ed25519.pub.hex", SECRET},
      {"ed25519.seed.b64url", SECRET},
  };
  for (const Case &c : cases)
    EXPECT_EQ(jwt_key_inspect(key_file(c.file).c_str(), nullptr), c.expected) << c.file;
}

std::string damage(std::string pem, size_t body_offset) {
  pem[pem.find('\n') + 1 + body_offset] = '*';
  return pem;
}

TEST(KeyInspect, Texts) {
  const std::string rsa_pub = key_file("rsa2048.pub.pem");
  const std::string ec_priv = key_file("ec256.pkcs8.pem");
  const std::string ed_pub = key_file("ed25519.pub.pem");
  const std::string ed_priv = key_file("ed25519.pkcs8.pem");
  std::string truncated = ec_priv;
  truncated.erase(truncated.find('\n') + 1, 65);  // one body line gone

  struct Case {
    const char *name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"empty", "", SECRET},
      {"plain secret", "my secret", SECRET},
      {"lower-case marker", "-----begin public key-----", SECRET},
      {"marker words only", "BEGIN PUBLIC KEY", INVALID},
      {"begin line alone", "-----BEGIN PRIVATE KEY-----\n", INVALID},
      {"an unknown label", replace_all(rsa_pub, "PUBLIC KEY", "OPENSSH PRIVATE KEY"), INVALID},
      {"a label of no key", replace_all(rsa_pub, "PUBLIC KEY", "X509 CRL"), INVALID},
      {"not JSON", "{\"kty\":\"EC\"", INVALID},
      {"blanks, then not JSON", " {", INVALID},
      {"a set after a byte-order mark", "\xef\xbb\xbf{\"keys\":[]}",
       R"({"ok":1,"type":"jwk_set","keys":[]})"},
      {"damaged public body", damage(rsa_pub, 10), INVALID},
      {"damaged Ed25519 body", damage(ed_pub, 5), INVALID},
      {"truncated private body", truncated, INVALID},
      // Private wins when both blocks occur, in either order.
      {"public then private", rsa_pub + ec_priv, ec("private", 256)},
      {"private then public", ec_priv + rsa_pub, ec("private", 256)},
      {"public then Ed25519 private", rsa_pub + ed_priv, ed25519("private")},
      {"Ed25519 public then RSA private", ed_pub + key_file("rsa2048.pkcs8.pem"),
       rsa("private", 2048)},
      // The suffix follows the marker, whatever the body holds.
      {"Ed25519 public between private markers", replace_all(ed_pub, "PUBLIC", "PRIVATE"),
       ed25519("private")},
      {"public padded to 8190", rsa_pub + std::string(8190 - rsa_pub.size(), '\n'),
       rsa("public", 2048)},
      {"public padded to 8191", rsa_pub + std::string(8191 - rsa_pub.size(), '\n'), INVALID},
  };
  for (const Case &c : cases)
    EXPECT_EQ(jwt_key_inspect(c.text.c_str(), nullptr), c.expected) << c.name;
}

TEST(KeyInspect, Frame) {
  g_last_error[0] = 'x';
  const char *stored = nullptr;
  const char *out = jwt_key_inspect(nullptr, &stored);
  EXPECT_EQ(out, g_out.data());
  EXPECT_EQ(stored, out);
  EXPECT_STREQ(out, SECRET);
  EXPECT_STREQ(jwt_last_error(), "");

  stored = nullptr;
  EXPECT_EQ(jwt_key_inspect(key_file("ec384.pub.pem").c_str(), &stored), ec("public", 384));
  EXPECT_EQ(stored, g_out.data());
  EXPECT_EQ(jwt_key_inspect(key_file("ec384.pub.pem").c_str(), nullptr), ec("public", 384));
}

}  // namespace
}  // namespace jwtlens
