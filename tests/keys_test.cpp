#include "jwt/keys.h"

#include <gtest/gtest.h>
#include <mbedtls/base64.h>
#include <mbedtls/pk.h>

#include <algorithm>
#include <string>
#include <vector>

#include "jwt/base64url.h"
#include "jwt/ct.h"
#include "jwt/rng.h"
#include "jwt/text.h"
#include "jwt/weak_rsa.h"
#include "test_util.h"

namespace jwtlens {
namespace {

// ---------------------------------------------------------------------------
// Descriptor
// ---------------------------------------------------------------------------

// The kind's words as flags, to compare formats whole.
std::string words(const KeyKind &k) {
  std::string out = k.named ? "named" : "";
  if (k.private_key) out += " private";
  if (k.der_b64url) out += " der_b64url";
  if (k.b64url_secret) out += " b64url";
  return out;
}

TEST(KeyFormat, ReadsKindAndOverride) {
  struct Case {
    const char *descriptor, *kind, *override_;
  } cases[] = {
      {R"({"kind":"der_b64url","alg_override":"HS512"})", "der_b64url", "HS512"},
      {R"({"alg_override":"RS256","kind":"pem_private","x":[1,{}]})", "pem_private", "RS256"},
      {R"({"kind":"a","kind":"b64url"})", "a", ""},  // the first occurrence counts
      {R"({"alg_override":"ES256","alg_override":"HS256"})", "", "ES256"},
      {R"({"kind":5,"kind":"b64url"})", "", ""},  // first is not a string
      {R"({"kind":5})", "", ""},
      {R"({"alg_override":null,"kind":"x"})", "x", ""},
      {R"({"kind":true,"alg_override":["HS256"]})", "", ""},
      {R"({"k\u0069nd":"b64url"})", "b64url", ""},  // names compare unescaped
      {R"({"kind\u0000":"b64url","Kind":"b64url"})", "", ""},
      {R"({"kind":"ab\u0000cd"})", "ab", ""},  // the copy stops at a NUL
      {R"({"kind":"b64url\u0000private"})", "b64url", ""},
      {R"({"kind":"hs_\"q\""})", "hs_\"q\"", ""},
      {"[]", "", ""},
      {R"(["kind","b64url"])", "", ""},
      {R"("b64url")", "", ""},
      {"{}", "", ""},
      {R"({"kind":"b64url",})", "", ""},  // strict JSON: no trailing comma
      {R"({"kind":"b64url"} /* c */)", "", ""},
      {R"({"kind":"b64url"} x)", "", ""},
      {R"({"kind":"b64url")", "", ""},
      {"", "", ""},
      {nullptr, "", ""},
  };
  for (const Case &c : cases) {
    const KeyFormat f = parse_key_format(c.descriptor);
    const char *shown = c.descriptor ? c.descriptor : "(null)";
    EXPECT_EQ(words(f.kind), words(kind_from_text(c.kind))) << shown;
    EXPECT_STREQ(f.alg_override.data(), c.override_) << shown;
  }
}

TEST(KeyFormat, LimitIs1023Bytes) {
  const std::string base = R"({"kind":"b64url","alg_override":"HS384"})";
  for (size_t len : {size_t{1022}, size_t{1023}, size_t{1024}, size_t{5000}}) {
    std::string d = base + std::string(len - base.size(), ' ');
    ASSERT_EQ(d.size(), len);
    KeyFormat f = parse_key_format(d.c_str());
    const bool read = len <= 1023;
    EXPECT_EQ(words(f.kind), read ? "named b64url" : "") << len;
    EXPECT_STREQ(f.alg_override.data(), read ? "HS384" : "") << len;
    EXPECT_EQ(f.unreadable, !read) << len;
  }
}

// A descriptor given and not read is told from none at all: verification
// refuses it rather than dropping its policy.
TEST(KeyFormat, UnreadableIsToldFromNone) {
  struct Case {
    const char *descriptor;
    bool unreadable;
  } cases[] = {
      {nullptr, false},
      {"", false},
      {" \t\r\n", false},
      {"{}", false},
      {R"({"kind":"b64url"})", false},
      {"[]", true},
      {R"("b64url")", true},
      {"5", true},
      {R"({"algorithms":["EdDSA"],})", true},
      {R"({"kind":"b64url"} /* c */)", true},
      {R"({"kind":"b64url"} x)", true},
      {"{", true},
      {"\v", true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(parse_key_format(c.descriptor).unreadable, c.unreadable)
        << (c.descriptor ? c.descriptor : "(null)");
}

TEST(KeyFormat, LongValuesAreCut) {
  const std::string kind70 = std::string(64, 'k') + "b64url";
  ASSERT_EQ(kind70.size(), 70u);
  const std::string ovr40(40, 'A');
  const std::string d = R"({"kind":")" + kind70 + R"(","alg_override":")" + ovr40 + R"("})";
  KeyFormat f = parse_key_format(d.c_str());
  EXPECT_EQ(words(f.kind), "named");  // the word fell behind the cut
  EXPECT_EQ(std::string(f.alg_override.data()), ovr40.substr(0, 31));

  // 63 characters fit whole.
  const std::string kind63 = std::string(57, 'k') + "b64url";
  f = parse_key_format((R"({"kind":")" + kind63 + R"("})").c_str());
  EXPECT_EQ(words(f.kind), "named b64url");
}

TEST(KeyFormat, KindWordsAreCaseSensitiveSubstrings) {
  EXPECT_EQ(words(kind_from_text("ed25519_private_der_b64url")), "named private der_b64url b64url");
  EXPECT_EQ(words(kind_from_text("der_b64url")), "named der_b64url b64url");
  EXPECT_EQ(words(kind_from_text("my_b64url_kind")), "named b64url");
  EXPECT_EQ(words(kind_from_text("B64URL")), "named");
  EXPECT_EQ(words(kind_from_text("PRIVATE")), "named");
  EXPECT_EQ(words(kind_from_text("")), "");
}

// ---------------------------------------------------------------------------
// HMAC secret
// ---------------------------------------------------------------------------

TEST(HmacKey, RawOrBase64url) {
  struct Case {
    const char *key, *kind;
    int32_t rc;
    std::string secret;
    bool owned;  // a decoded copy rather than the key text itself
  } cases[] = {
      {"secret", "", 0, "secret", false},
      {"c2VjcmV0", "hs_secret", 0, "c2VjcmV0", false},
      {"c2VjcmV0", "B64URL", 0, "c2VjcmV0", false},
      {"\xff\x01 +/", "", 0, "\xff\x01 +/", false},
      {"", "", 0, "", false},
      {"c2VjcmV0", "b64url", 0, "secret", true},
      {"c2VjcmV0", "der_b64url", 0, "secret", true},
      {"__8", "my_b64url_kind", 0, std::string("\xff\xff"), true},
      {"AAE", "b64url", 0, std::string("\x00\x01", 2), true},
      {"", "b64url", 0, "", true},
      {"a+b", "b64url", -1, "", false},
      {"a/b", "b64url", -1, "", false},
      {"c2Vj cmV0", "b64url", -1, "", false},
      {nullptr, "", -1, "", false},
      {nullptr, "b64url", -1, "", false},
  };
  for (const Case &c : cases) {
    const std::string shown = std::string(c.key ? c.key : "(null)") + " / " + c.kind;
    HmacSecret secret;
    secret.owned = WipedHeap(4);  // released by the call
    ASSERT_EQ(resolve_hmac_key(c.key, kind_from_text(c.kind), secret) ? 0 : -1, c.rc) << shown;
    EXPECT_EQ(static_cast<bool>(secret.owned), c.owned) << shown;
    if (c.rc != 0) continue;
    ASSERT_EQ(secret.bytes.size(), c.secret.size()) << shown;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(secret.bytes.data()), c.secret.size()),
              c.secret)
        << shown;
    if (c.owned) {
      EXPECT_EQ(secret.bytes.data(), secret.owned.data()) << shown;
    } else {
      EXPECT_EQ(secret.bytes.data(), reinterpret_cast<const uint8_t *>(c.key)) << shown;  // no copy
    }
  }
}

TEST(HmacKey, DescriptorKindDecides) {
  struct Case {
    std::string descriptor;  // empty for none
    std::string secret;
  } cases[] = {
      {"", "c2VjcmV0"},
      {R"({"kind":"b64url"})", "secret"},
      {R"({"kind":"a","kind":"b64url"})", "c2VjcmV0"},
      {R"({"kind":"B64URL"})", "c2VjcmV0"},
      {R"({"kind":")" + std::string(64, 'k') + R"(b64url"})", "c2VjcmV0"},
  };
  for (const Case &c : cases) {
    KeyFormat f = parse_key_format(c.descriptor.empty() ? nullptr : c.descriptor.c_str());
    HmacSecret secret;
    ASSERT_TRUE(resolve_hmac_key("c2VjcmV0", f.kind, secret));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(secret.bytes.data()), secret.bytes.size()),
              c.secret);
  }
}

// ---------------------------------------------------------------------------
// Asymmetric key loading
// ---------------------------------------------------------------------------

struct Loaded {
  int32_t rc = 0;
  int32_t flag = -1;
  std::string raw;
  crypto::KeyType type = crypto::KeyType::none;
  size_t bits = 0;
};

// Loads through parse_asymmetric_key, with a key handle or without one.
Loaded load(const std::string &text, const char *kind, bool with_ctx = true) {
  crypto::Key key;
  Loaded out;
  std::array<unsigned char, RAW_KEY_BYTES> raw;
  raw.fill(0xAA);
  bool flag = true;  // cleared on entry
  out.rc = parse_asymmetric_key(text.c_str(), kind_from_text(kind), with_ctx ? &key : nullptr, flag,
                                raw);
  out.flag = flag ? 1 : 0;
  if (out.flag == 1) {
    out.raw.assign(reinterpret_cast<const char *>(raw.data()), raw.size());
  } else {
    EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](unsigned char b) { return b == 0xAA; }))
        << "raw key written without the flag";
  }
  out.type = key.type();
  out.bits = key.bits();
  return out;
}

std::string b64url(const std::string &bytes) { return b64url_of(bytes); }
std::string b64url_bytes(const std::string &text) { return b64url_text(text); }

// A PEM block of arbitrary bytes, encoded by Mbed TLS's own base64.
std::string pem_block(const std::string &label, const std::string &bytes) {
  std::vector<unsigned char> b64(bytes.size() * 2 + 8);
  size_t n = 0;
  EXPECT_EQ(
      mbedtls_base64_encode(b64.data(), b64.size(), &n,
                            reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()),
      0);
  return "-----BEGIN " + label + "-----\n" + std::string(b64.begin(), b64.begin() + n) +
         "\n-----END " + label + "-----\n";
}

// Mbed TLS's own answers for the same input, to see codes pass through.
struct PkContext {
  mbedtls_pk_context ctx;
  PkContext() { mbedtls_pk_init(&ctx); }
  ~PkContext() { mbedtls_pk_free(&ctx); }
  mbedtls_pk_context *get() { return &ctx; }
};
int direct_public(const std::string &input) {
  PkContext pk;
  return mbedtls_pk_parse_public_key(
      pk.get(), reinterpret_cast<const unsigned char *>(input.data()), input.size());
}
int direct_private(const std::string &input) {
  PkContext pk;
  return mbedtls_pk_parse_key(pk.get(), reinterpret_cast<const unsigned char *>(input.data()),
                              input.size(), nullptr, 0, jwt_rng, nullptr);
}
std::string with_nul(const std::string &s) { return std::string(s.c_str(), s.size() + 1); }

#ifdef JWTLENS_CRYPTO_OPENSSL
constexpr bool MBEDTLS_CODES = false;
#else
constexpr bool MBEDTLS_CODES = true;
#endif

// A refusal as Mbed TLS's: its own code passes through in the Mbed TLS build;
// the OpenSSL build refuses the same text (Mbed TLS's verdict decides) with a
// code of its own, never our -1.
::testing::AssertionResult same_refusal(int got, int mbedtls) {
  if (mbedtls >= -1) return ::testing::AssertionFailure() << "Mbed TLS itself gave " << mbedtls;
  if (MBEDTLS_CODES ? got == mbedtls : got < -1) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got << ", Mbed TLS " << mbedtls;
}

TEST(AsymmetricKey, Ed25519ByLength) {
  const std::string pub = from_hex(key_file("ed25519.pub.hex"));
  const std::string seed = from_hex(key_file("ed25519.seed.hex"));
  ASSERT_EQ(pub.size(), 32u);
  ASSERT_EQ(seed.size(), 32u);
  const std::string pub_der = key_file("ed25519.pub.der.b64url");
  const std::string pub_pem = key_file("ed25519.pub.pem");
  const std::string priv_pem = key_file("ed25519.pkcs8.pem");
  const std::string pub_as_private = replace_all(pub_pem, "PUBLIC KEY", "PRIVATE KEY");

  struct Case {
    std::string text;
    const char *kind;
    std::string raw;
  } cases[] = {
      {pub_der, "der_b64url", pub},
      {pub_der, "private_der_b64url", pub},  // the shortcut ignores "private"
      {pub_pem, "", pub},
      {pub_pem, "pem_public", pub},
      {priv_pem, "pem_private", seed},
      {pub_as_private, "pem_private", pub},                         // 44 bytes between either pair
      {"junk\n" + pub_pem + key_file("rsa2048.pub.pem"), "", pub},  // the first block
  };
  for (const Case &c : cases) {
    for (bool with_ctx : {true, false}) {
      Loaded got = load(c.text, c.kind, with_ctx);
      EXPECT_EQ(got.rc, 0) << c.kind << "\n" << c.text;
      EXPECT_EQ(got.flag, 1) << c.kind;
      EXPECT_EQ(got.raw, c.raw) << c.kind;
      EXPECT_EQ(got.type, crypto::KeyType::none) << "key handle left empty";
    }
  }
}

// Certificates of Ed25519 keys made by openssl: the subject key, as its
// private key's public half (`openssl pkey -pubout`), whatever signed it. A
// text of several certificates is the first one's key, once every block
// reads; a certificate that does not read makes it no key at all.
TEST(AsymmetricKey, Ed25519Certificates) {
  const auto cert = [](const std::string &name) { return data_file("certs/" + name); };
  const std::string self = cert("ed25519.self.cert.pem");
  const std::string leaf = cert("ed25519.by-rsa.cert.pem");
  const std::string ca = cert("rsa-ca.cert.pem");
  const std::string self_pub = from_hex(cert("ed25519.self.pub.hex"));
  const std::string leaf_pub = from_hex(cert("ed25519.by-rsa.pub.hex"));
  ASSERT_EQ(self_pub.size(), 32u);
  ASSERT_EQ(leaf_pub.size(), 32u);
  struct Case {
    std::string text;
    const char *kind;
    std::string raw;       // empty: no raw key
    crypto::KeyType type;  // with a key handle
  } cases[] = {
      {self, "", self_pub, crypto::KeyType::none},
      {self, "pem_public", self_pub, crypto::KeyType::none},
      {leaf, "", leaf_pub, crypto::KeyType::none},  // signed by an RSA CA
      {leaf + ca, "", leaf_pub, crypto::KeyType::none},
      {self + leaf, "", self_pub, crypto::KeyType::none},
      {"junk\n" + leaf + "\n" + self, "", leaf_pub, crypto::KeyType::none},
      {ca + leaf, "", "", crypto::KeyType::rsa},  // the CA's key comes first
      {ca + self + ca, "", "", crypto::KeyType::rsa},
      // A key block that loads is taken before any certificate.
      {self + key_file("rsa2048.pub.pem"), "", "", crypto::KeyType::rsa},
      // Certificates are never private keys.
      {self, "pem_private", "", crypto::KeyType::none},
      // Every block must read.
      {self + cert("damaged.truncated.cert.pem"), "", "", crypto::KeyType::none},
      {cert("damaged.key31.cert.pem") + self, "", "", crypto::KeyType::none},
      {self + replace_all(ca, "MII", "MI*"), "", "", crypto::KeyType::none},
      {self + "-----BEGIN CERTIFICATE-----\n", "", "", crypto::KeyType::none},
  };
  for (const Case &c : cases) {
    const Loaded got = load(c.text, c.kind);
    const bool ok = !c.raw.empty() || c.type != crypto::KeyType::none;
    EXPECT_EQ(got.rc == 0, ok) << c.kind << "\n" << c.text;
    EXPECT_EQ(got.raw, c.raw) << c.kind << "\n" << c.text;
    EXPECT_EQ(got.type, c.type) << c.kind << "\n" << c.text;
    // Without a handle only a raw key is an answer; a key block or an RSA
    // certificate that loads still decides against the certificates after it.
    const Loaded bare = load(c.text, c.kind, false);
    EXPECT_EQ(bare.rc, c.raw.empty() ? -1 : 0) << c.kind << "\n" << c.text;
    EXPECT_EQ(bare.raw, c.raw) << c.kind << "\n" << c.text;
  }
}

TEST(AsymmetricKey, OnlyTheLengthOfABlockCounts) {
  std::string bytes44(44, '\0');
  std::string bytes48(48, '\0');
  for (size_t i = 0; i < 48; ++i) {
    if (i < 44) bytes44[i] = static_cast<char>(0x80 + i);
    bytes48[i] = static_cast<char>(0x10 + i);
  }
  EXPECT_EQ(load(pem_block("PUBLIC KEY", bytes44), "").raw, bytes44.substr(12));
  EXPECT_EQ(load(pem_block("PRIVATE KEY", bytes44), "pem_private").raw, bytes44.substr(12));
  EXPECT_EQ(load(pem_block("PRIVATE KEY", bytes48), "pem_private").raw, bytes48.substr(16));

  // 48 bytes between the public markers are no Ed25519 key: Mbed TLS decides.
  const std::string pub48 = pem_block("PUBLIC KEY", bytes48);
  Loaded got = load(pub48, "");
  EXPECT_EQ(got.flag, 0);
  EXPECT_TRUE(same_refusal(got.rc, direct_public(with_nul(pub48))));
  EXPECT_LT(got.rc, -1);
  EXPECT_EQ(load(pub48, "", false).rc, -1);

  // In base64url DER, 44 bytes count only when they begin 30 2a.
  Loaded der = load(b64url(bytes44), "der_b64url");
  EXPECT_EQ(der.flag, 0);
  EXPECT_TRUE(same_refusal(der.rc, direct_public(bytes44)));
  EXPECT_LT(der.rc, -1);
  EXPECT_EQ(load(b64url(bytes44), "der_b64url", false).rc, -1);
  bytes44[0] = 0x30;
  bytes44[1] = 0x2a;
  EXPECT_EQ(load(b64url(bytes44), "der_b64url", false).raw, bytes44.substr(12));
}

// Before decoding a PEM body for Ed25519, its digits are counted: every
// layout the PEM reader accepts must still count 60 for a 44-byte body.
TEST(AsymmetricKey, Ed25519BodyLayouts) {
  const std::string pub = from_hex(key_file("ed25519.pub.hex"));
  const std::string pem = key_file("ed25519.pub.pem");
  const std::string head = "-----BEGIN PUBLIC KEY-----";
  const std::string tail = "-----END PUBLIC KEY-----";
  const size_t from = pem.find(head) + head.size() + 1;
  const std::string body = pem.substr(from, pem.find(tail) - from - 1);
  ASSERT_EQ(body.size(), 60u);
  auto wrapped = [&](size_t width, const std::string &eol) {
    std::string out = head + eol;
    for (size_t i = 0; i < body.size(); i += width) out += body.substr(i, width) + eol;
    return out + tail + eol;
  };
  for (const std::string &text : {wrapped(64, "\r\n"), wrapped(16, "\n"), wrapped(1, "\n"),
                                  wrapped(20, " \n"), wrapped(64, " \r\n")})
    EXPECT_EQ(load(text, "").raw, pub) << text;
}

TEST(AsymmetricKey, MbedTlsFormats) {
  struct Case {
    const char *file, *kind;
    crypto::KeyType type;
    size_t bits;
  } cases[] = {
      {"rsa2048.pub.pem", "", crypto::KeyType::rsa, 2048},
      {"rsa2048.pub.pem", "pem_public", crypto::KeyType::rsa, 2048},
      {"rsa4096.pub.pem", "", crypto::KeyType::rsa, 4096},
      {"rsa2048.pkcs8.pem", "pem_private", crypto::KeyType::rsa, 2048},
      {"rsa2048.pkcs1.pem", "pem_private", crypto::KeyType::rsa, 2048},
      {"rsa4096.pkcs1.pem", "pem_private", crypto::KeyType::rsa, 4096},
      {"rsa2048.pkcs1.pub.pem", "", crypto::KeyType::rsa, 2048},
      {"ec256.pub.pem", "", crypto::KeyType::ec, 256},
      {"ec384.pkcs8.pem", "pem_private", crypto::KeyType::ec, 384},
      {"ec521.sec1.pem", "pem_private", crypto::KeyType::ec, 521},
      {"ec256.sec1.pem", "pem_private", crypto::KeyType::ec, 256},
      {"rsa2048.pub.der.b64url", "der_b64url", crypto::KeyType::rsa, 2048},
      {"rsa2048.pkcs8.der.b64url", "rsa_private_der_b64url", crypto::KeyType::rsa, 2048},
      {"ec256.pub.der.b64url", "der_b64url", crypto::KeyType::ec, 256},
      {"ec256.pkcs8.der.b64url", "private_der_b64url", crypto::KeyType::ec, 256},
  };
  for (const Case &c : cases) {
    Loaded got = load(key_file(c.file), c.kind);
    EXPECT_EQ(got.rc, 0) << c.file << " " << c.kind;
    EXPECT_EQ(got.flag, 0) << c.file;
    EXPECT_EQ(got.type, c.type) << c.file;
    EXPECT_EQ(got.bits, c.bits) << c.file;
    EXPECT_EQ(load(key_file(c.file), c.kind, false).rc, -1) << c.file << " without a context";
  }
}

// EC private keys without the public point: Mbed TLS derives it, with our
// random source; the result must match the public key openssl wrote.
TEST(AsymmetricKey, EcPrivateKeyWithoutPublicPoint) {
  crypto::Key pub;
  bool flag = false;
  std::array<unsigned char, RAW_KEY_BYTES> raw{};
  ASSERT_EQ(parse_asymmetric_key(key_file("ec256.pub.pem").c_str(), {}, &pub, flag, raw), 0);
  for (const char *file : {"ec256.sec1.nopub.pem", "ec256.pkcs8.nopub.pem"}) {
    crypto::Key priv;
    ASSERT_EQ(parse_asymmetric_key(key_file(file).c_str(), PEM_PRIVATE, &priv, flag, raw), 0)
        << file;
    EXPECT_EQ(priv.bits(), 256u);
    EXPECT_TRUE(crypto::is_pair(pub, priv)) << file;
  }
}

TEST(AsymmetricKey, MbedTlsErrorsPassThrough) {
  const std::string rsa_priv = key_file("rsa2048.pkcs8.pem");
  const std::string ed_pub = key_file("ed25519.pub.pem");
  const std::string ed_priv_der = key_file("ed25519.pkcs8.der.b64url");
  std::string damaged = key_file("ed25519.pub.pem");
  damaged[40] = '*';  // inside the body
  struct Case {
    std::string text;
    const char *kind;
    int expected;
  } cases[] = {
      // only a private block, read with the public markers
      {rsa_priv, "pem_public", direct_public(with_nul(rsa_priv))},
      {key_file("ed25519.pkcs8.pem"), "pem_public",
       direct_public(with_nul(key_file("ed25519.pkcs8.pem")))},
      // a public block, read with the private markers
      {ed_pub, "pem_private", direct_private(with_nul(ed_pub))},
      // 48-byte Ed25519 PKCS#8 in DER: no shortcut, and Mbed TLS has no Ed25519
      {ed_priv_der, "der_b64url", direct_public(b64url_bytes(ed_priv_der))},
      {ed_priv_der, "private_der_b64url", direct_private(b64url_bytes(ed_priv_der))},
      {key_file("ec256.encrypted.pem"), "pem_private", MBEDTLS_ERR_PK_PASSWORD_REQUIRED},
      {damaged, "", direct_public(with_nul(damaged))},
      {"-----BEGIN PUBLIC KEY-----\n", "", direct_public(with_nul("-----BEGIN PUBLIC KEY-----\n"))},
      {"not a key", "pem_private", direct_private(with_nul("not a key"))},
  };
  for (const Case &c : cases) {
    Loaded got = load(c.text, c.kind);
    EXPECT_TRUE(same_refusal(got.rc, c.expected)) << c.kind << "\n" << c.text;
    EXPECT_LT(got.rc, -1) << "an Mbed TLS code, not our -1";
    EXPECT_EQ(got.flag, 0);
    EXPECT_EQ(load(c.text, c.kind, false).rc, -1) << "without a context";
  }
}

TEST(AsymmetricKey, OurOwnFailures) {
  struct Case {
    const char *text, *kind;
  } cases[] = {
      {"", ""},
      {"", "pem_private"},
      {"MIIB+g", "der_b64url"},
      {"MIIB/g", "private_der_b64url"},
      {"MI IB", "der_b64url"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(load(c.text, c.kind).rc, -1) << c.text << " " << c.kind;
    EXPECT_EQ(load(c.text, c.kind).flag, 0);
  }
  // More DER than the 8192-byte buffer holds.
  EXPECT_EQ(load(std::string(10924, 'A'), "der_b64url").rc, -1);
  EXPECT_TRUE(same_refusal(load(std::string(10920, 'A'), "der_b64url").rc,
                           direct_public(std::string(8190, '\0'))));
}

TEST(AsymmetricKey, PemTextLimitIs8190) {
  const std::string pem = key_file("rsa2048.pub.pem");
  for (size_t len : {size_t{8189}, size_t{8190}, size_t{8191}, size_t{9000}}) {
    const std::string text = pem + std::string(len - pem.size(), '\n');
    Loaded got = load(text, "");
    EXPECT_EQ(got.rc, len <= KEY_TEXT_MAX ? 0 : -1) << len;
    EXPECT_EQ(got.type, len <= KEY_TEXT_MAX ? crypto::KeyType::rsa : crypto::KeyType::none) << len;
  }
  // An Ed25519 block is read before the length is looked at.
  const std::string ed = key_file("ed25519.pub.pem");
  EXPECT_EQ(load(ed + std::string(9000, '\n'), "").flag, 1);
}

// ---------------------------------------------------------------------------
// Weak keys and secrets
// ---------------------------------------------------------------------------

// The modulus of a PEM public key, through the seam.
std::string modulus(const std::string &file) {
  const std::string pem = key_file(file);
  crypto::Key key;
  EXPECT_EQ(crypto::load_public(bytes_of(std::string_view(pem.c_str(), pem.size() + 1)), key), 0);
  std::array<uint8_t, 1024> n;
  const std::optional<size_t> len = crypto::rsa_modulus(key, n);
  EXPECT_TRUE(len) << file;
  return std::string(reinterpret_cast<const char *>(n.data()), len.value_or(0));
}

// The fixture made with the weak generator's structure has the fingerprint,
// keys from openssl do not; leading zero bytes, which shift the words the
// residues are taken in, change nothing.
TEST(WeakRsa, RocaFingerprint) {
  const std::pair<const char *, bool> keys[] = {{"roca2048.pub.pem", true},
                                                {"rsa2048.pub.pem", false},
                                                {"rsa3072.pub.pem", false},
                                                {"rsa4096.pub.pem", false}};
  for (const auto &[file, weak] : keys) {
    const std::string n = modulus(file);
    for (size_t zeros = 0; zeros < 4; ++zeros) {
      const std::string padded = std::string(zeros, '\0') + n;
      EXPECT_EQ(roca_fingerprint(bytes_of(padded)), weak) << file << " " << zeros;
    }
  }
  // A residue outside the subgroup for 3 alone (65537 = 2 mod 3 makes every
  // non-zero residue a power): 0 mod 3 is none.
  EXPECT_FALSE(roca_fingerprint(bytes_of(std::string("\x03"))));
}

TEST(ConstantTime, ContainsAsTheSearchDoes) {
  const char *texts[] = {"",          "BEGIN",    "-----BEGIN PUBLIC KEY-----",
                         "BEGI",      "BEGBEGIN", "xBEGINx",
                         "BEGIn",     "BBEGIN",   "EGIN",
                         "BEGINBEGIN"};
  for (const char *t : texts)
    EXPECT_EQ(ct::contains(t, "BEGIN"), std::string_view(t).find("BEGIN") != std::string::npos)
        << t;
  EXPECT_TRUE(ct::contains("aaab", "aab"));  // a restart inside a partial match
  EXPECT_TRUE(ct::contains(std::string_view("\0BEGIN", 6), "BEGIN"));
}

}  // namespace
}  // namespace jwtlens
