// The key reader on key texts: which form each text is read as, and what it
// holds. Its verdicts on damaged texts are compared with Mbed TLS's readers
// in tests/oracle; here are the rules that are the library's own.
#include "jwt/key_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace jwtlens {
namespace {

struct Read {
  bool ok = false;
  keys::KeyForm form = keys::KeyForm::rsa;
  bool is_private = false;
  std::string raw;  // Ed25519: the key or seed
  crypto::KeyType type = crypto::KeyType::none;
  size_t bits = 0;
};

// A key text read by a kind's words and loaded.
Read read(const std::string &text, bool priv, bool der = false) {
  keys::ReadKey key;
  Read out;
  if (!keys::read_key(text.c_str(), {priv, der}, key).ok()) return out;
  crypto::Key handle;
  out.ok = keys::load_numbers(key.num, handle).ok();
  out.form = key.num.form;
  out.is_private = key.num.is_private;
  out.raw.assign(key.num.ed25519.begin(), key.num.ed25519.end());
  out.type = handle.type();
  out.bits = handle.bits();
  return out;
}

// A PEM block of arbitrary bytes.
std::string pem_block(const std::string &label, const std::string &bytes) {
  std::string b64 = b64url_of(bytes);
  b64 = replace_all(replace_all(b64, "-", "+"), "_", "/");
  while (b64.size() % 4) b64 += '=';
  return "-----BEGIN " + label + "-----\n" + b64 + "\n-----END " + label + "-----\n";
}

TEST(KeyReader, Ed25519Forms) {
  const std::string pub = from_hex(key_file("ed25519.pub.hex"));
  const std::string seed = from_hex(key_file("ed25519.seed.hex"));
  const std::string pub_der = key_file("ed25519.pub.der.b64url");
  const std::string pub_pem = key_file("ed25519.pub.pem");
  const std::string pub_as_private = replace_all(pub_pem, "PUBLIC KEY", "PRIVATE KEY");
  struct Case {
    std::string text;
    bool priv, der;
    std::string raw;
  } cases[] = {
      {pub_der, false, true, pub},
      {pub_der, true, true, pub},  // a private reading takes an Ed25519 public key
      {key_file("ed25519.pkcs8.der.b64url"), true, true, seed},
      {pub_pem, false, false, pub},
      {key_file("ed25519.pkcs8.pem"), true, false, seed},
      {pub_as_private, true, false, pub},
      {"junk\n" + pub_pem + key_file("rsa2048.pub.pem"), false, false, pub},  // the first block
  };
  for (const Case &c : cases) {
    const Read got = read(c.text, c.priv, c.der);
    EXPECT_TRUE(got.ok) << c.text;
    EXPECT_EQ(got.form, keys::KeyForm::ed25519) << c.text;
    EXPECT_EQ(got.raw, c.raw) << c.text;
    EXPECT_EQ(got.type, crypto::KeyType::none) << "no key handle for Ed25519";
  }
  // No Ed25519 public key read as a public key from private markers, nor a
  // seed from public ones.
  EXPECT_FALSE(read(pub_as_private, false).ok);
  EXPECT_FALSE(read(key_file("ed25519.pkcs8.der.b64url"), false, true).ok);
}

// Ed25519 is told by its object identifier, 1.3.101.112, not by a length:
// X25519 and X448 keys and any other bytes of the same sizes are no key.
TEST(KeyReader, Ed25519NeedsItsObjectIdentifier) {
  const std::string spki = from_hex("302a300506032b6570032100") + std::string(32, '\x11');
  const std::string pkcs8 = from_hex("302e020100300506032b657004220420") + std::string(32, '\x22');
  ASSERT_TRUE(read(pem_block("PUBLIC KEY", spki), false).ok);
  ASSERT_TRUE(read(pem_block("PRIVATE KEY", pkcs8), true).ok);
  const auto with_oid = [](std::string der, char last) {
    der[der.find("\x2b\x65\x70") + 2] = last;
    return der;
  };
  std::string any44(44, '\x80'), any48(48, '\x10');
  any44[0] = 0x30;
  any44[1] = 0x2a;
  struct Case {
    const char *what;
    std::string text;
    bool priv, der;
  } cases[] = {
      {"X25519 SPKI", pem_block("PUBLIC KEY", with_oid(spki, 0x6e)), false, false},
      {"X448 OID", pem_block("PUBLIC KEY", with_oid(spki, 0x6f)), false, false},
      {"X25519 PKCS#8", pem_block("PRIVATE KEY", with_oid(pkcs8, 0x6e)), true, false},
      {"44 bytes of 30 2a", pem_block("PUBLIC KEY", any44), false, false},
      {"44 bytes between private markers", pem_block("PRIVATE KEY", any44), true, false},
      {"48 bytes", pem_block("PRIVATE KEY", any48), true, false},
      {"44 bytes of DER", b64url_of(any44), false, true},
      {"X25519 DER", b64url_of(with_oid(spki, 0x6e)), true, true},
      {"openssl's X25519 key", key_file("x25519.pub.pem"), false, false},
      {"openssl's X25519 private key", key_file("x25519.pkcs8.pem"), true, false},
      {"openssl's X25519 DER", key_file("x25519.pub.der.b64url"), false, true},
  };
  for (const Case &c : cases) EXPECT_FALSE(read(c.text, c.priv, c.der).ok) << c.what;
}

// A PEM body is found in any layout the armour allows.
TEST(KeyReader, BodyLayouts) {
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
    EXPECT_EQ(read(text, false).raw, pub) << text;
}

// Certificates of Ed25519 keys made by openssl: the subject key, as its
// private key's public half (`openssl pkey -pubout`), whatever signed it. A
// text of several certificates is the first one's key, once every block
// reads; a certificate that does not read makes it no key at all.
TEST(KeyReader, Certificates) {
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
    bool priv;
    std::string raw;       // an Ed25519 key, or empty
    crypto::KeyType type;  // else the key handle's type
  } cases[] = {
      {self, false, self_pub, crypto::KeyType::none},
      {leaf, false, leaf_pub, crypto::KeyType::none},  // signed by an RSA CA
      {leaf + ca, false, leaf_pub, crypto::KeyType::none},
      {self + leaf, false, self_pub, crypto::KeyType::none},
      {"junk\n" + leaf + "\n" + self, false, leaf_pub, crypto::KeyType::none},
      {ca + leaf, false, "", crypto::KeyType::rsa},  // the CA's key comes first
      {ca + self + ca, false, "", crypto::KeyType::rsa},
      // A key block that loads is taken before any certificate.
      {self + key_file("rsa2048.pub.pem"), false, "", crypto::KeyType::rsa},
      // Certificates are never private keys.
      {self, true, "", crypto::KeyType::none},
      // Every block must read.
      {self + cert("damaged.truncated.cert.pem"), false, "", crypto::KeyType::none},
      {cert("damaged.key31.cert.pem") + self, false, "", crypto::KeyType::none},
      {self + replace_all(ca, "MII", "MI*"), false, "", crypto::KeyType::none},
      {self + "-----BEGIN CERTIFICATE-----\n", false, "", crypto::KeyType::none},
  };
  for (const Case &c : cases) {
    const Read got = read(c.text, c.priv);
    EXPECT_EQ(got.ok, !c.raw.empty() || c.type != crypto::KeyType::none) << c.text;
    EXPECT_EQ(got.raw, c.raw) << c.text;
    EXPECT_EQ(got.type, c.type) << c.text;
  }
}

TEST(KeyReader, EveryFormOfTheKeyFiles) {
  struct Case {
    const char *file;
    bool priv, der;
    crypto::KeyType type;
    size_t bits;
  } cases[] = {
      {"rsa2048.pub.pem", false, false, crypto::KeyType::rsa, 2048},
      {"rsa4096.pub.pem", false, false, crypto::KeyType::rsa, 4096},
      {"rsa2048.pkcs8.pem", true, false, crypto::KeyType::rsa, 2048},
      {"rsa2048.pkcs1.pem", true, false, crypto::KeyType::rsa, 2048},
      {"rsa4096.pkcs1.pem", true, false, crypto::KeyType::rsa, 4096},
      {"rsa2048.pkcs1.pub.pem", false, false, crypto::KeyType::rsa, 2048},
      {"ec256.pub.pem", false, false, crypto::KeyType::ec, 256},
      {"ec384.pkcs8.pem", true, false, crypto::KeyType::ec, 384},
      {"ec521.sec1.pem", true, false, crypto::KeyType::ec, 521},
      {"ec256.sec1.pem", true, false, crypto::KeyType::ec, 256},
      {"ec256k1.pub.pem", false, false, crypto::KeyType::ec, 256},
      {"ec256k1.sec1.pem", true, false, crypto::KeyType::ec, 256},
      {"rsa2048.pub.der.b64url", false, true, crypto::KeyType::rsa, 2048},
      {"rsa2048.pkcs8.der.b64url", true, true, crypto::KeyType::rsa, 2048},
      {"ec256.pub.der.b64url", false, true, crypto::KeyType::ec, 256},
      {"ec256.pkcs8.der.b64url", true, true, crypto::KeyType::ec, 256},
  };
  for (const Case &c : cases) {
    const Read got = read(key_file(c.file), c.priv, c.der);
    EXPECT_TRUE(got.ok) << c.file;
    EXPECT_EQ(got.is_private, c.priv) << c.file;
    EXPECT_EQ(got.type, c.type) << c.file;
    EXPECT_EQ(got.bits, c.bits) << c.file;
    // The other reading finds nothing: private and public forms are apart.
    EXPECT_FALSE(read(key_file(c.file), !c.priv, c.der).ok) << c.file;
  }
  EXPECT_FALSE(read(key_file("ec256.encrypted.pem"), true).ok);  // there is no password
}

// rsaEncryption's parameters: NULL, none, or the empty element of tag 0 that
// other readers take for none; anything else is no key.
TEST(KeyReader, RsaAlgorithmParameters) {
  std::string der = b64url_text(key_file("rsa2048.pub.der.b64url"));
  const std::string oid_null = from_hex("2a864886f70d0101010500");
  const size_t at = der.find(oid_null);
  ASSERT_NE(at, std::string::npos);
  struct Case {
    const char *params;
    bool reads;
  } cases[] = {{"0500", true}, {"0000", true}, {"0400", false}, {"0200", false}};
  for (const Case &c : cases) {
    std::string edited = der;
    edited.replace(at + oid_null.size() - 2, 2, from_hex(c.params));
    EXPECT_EQ(read(b64url_of(edited), false, true).ok, c.reads) << c.params;
  }
}

// The curve of an EC key is what binds it to its ES name.
TEST(KeyReader, EcCurves) {
  struct Case {
    const char *file;
    crypto::Curve curve;
  } cases[] = {{"ec256.pub.pem", crypto::Curve::p256},
               {"ec384.sec1.pem", crypto::Curve::p384},
               {"ec521.pkcs8.pem", crypto::Curve::p521},
               {"ec256k1.pkcs8.pem", crypto::Curve::k256},
               {"ec256.explicit.pub.pem", crypto::Curve::p256},
               {"ec256k1.explicit.sec1.pem", crypto::Curve::k256}};
  for (const Case &c : cases) {
    keys::ReadKey key;
    const std::string text = key_file(c.file);
    ASSERT_TRUE(keys::read_key(text.c_str(), {text.find("PRIVATE") != text.npos, false}, key).ok())
        << c.file;
    crypto::Key handle;
    ASSERT_TRUE(keys::load_numbers(key.num, handle).ok()) << c.file;
    EXPECT_EQ(handle.curve(), c.curve) << c.file;
  }
}

// A curve spelt out in full is the named curve, and the key the same key.
TEST(KeyReader, ExplicitCurveParameters) {
  struct Case {
    const char *explicit_file, *named_public;
  } cases[] = {{"ec256.explicit.sec1.pem", "ec256.pub.pem"},
               {"ec256k1.explicit.sec1.pem", "ec256k1.pub.pem"}};
  for (const Case &c : cases) {
    keys::ReadKey priv_read, pub_read;
    crypto::Key priv, pub;
    ASSERT_TRUE(keys::read_key(key_file(c.explicit_file).c_str(), {true, false}, priv_read).ok());
    ASSERT_TRUE(keys::read_key(key_file(c.named_public).c_str(), {}, pub_read).ok());
    ASSERT_TRUE(keys::load_numbers(priv_read.num, priv).ok()) << c.explicit_file;
    ASSERT_TRUE(keys::load_numbers(pub_read.num, pub).ok()) << c.named_public;
    EXPECT_EQ(priv.curve(), pub.curve()) << c.explicit_file;
    EXPECT_TRUE(crypto::is_pair(pub, priv)) << c.explicit_file;
  }
}

// EC private keys without the public point: it is derived, and must be the
// public key openssl wrote.
TEST(KeyReader, EcPrivateKeyWithoutPublicPoint) {
  keys::ReadKey pub_read;
  crypto::Key pub;
  ASSERT_TRUE(keys::read_key(key_file("ec256.pub.pem").c_str(), {}, pub_read).ok());
  ASSERT_TRUE(keys::load_numbers(pub_read.num, pub).ok());
  for (const char *file : {"ec256.sec1.nopub.pem", "ec256.pkcs8.nopub.pem"}) {
    keys::ReadKey priv_read;
    crypto::Key priv;
    ASSERT_TRUE(keys::read_key(key_file(file).c_str(), {true, false}, priv_read).ok()) << file;
    EXPECT_TRUE(priv_read.num.ec.point.empty()) << file;
    ASSERT_TRUE(keys::load_numbers(priv_read.num, priv).ok()) << file;
    EXPECT_EQ(priv.bits(), 256u);
    EXPECT_TRUE(crypto::is_pair(pub, priv)) << file;
  }
}

TEST(KeyReader, Refusals) {
  const std::string ed_pub = key_file("ed25519.pub.pem");
  std::string damaged = ed_pub;
  damaged[40] = '*';  // inside the body
  struct Case {
    const char *what;
    std::string text;
    bool priv, der;
  } cases[] = {
      {"only a private block, read as public", key_file("rsa2048.pkcs8.pem"), false, false},
      {"a public block, read as private", key_file("rsa2048.pub.pem"), true, false},
      {"encrypted", key_file("ec256.encrypted.pem"), true, false},
      {"damaged body", damaged, false, false},
      {"begin line alone", "-----BEGIN PUBLIC KEY-----\n", false, false},
      {"no PEM", "not a key", true, false},
      {"empty", "", false, false},
      {"empty, private", "", true, false},
      {"base64url with +", "MIIB+g", false, true},
      {"base64url with /", "MIIB/g", true, true},
      {"base64url with a blank", "MI IB", false, true},
      {"more DER than 8192 bytes", std::string(10924, 'A'), false, true},
      {"an unknown label", pem_block("OPENSSH PRIVATE KEY", "\x30\x03\x02\x01\x00"), true, false},
  };
  for (const Case &c : cases) EXPECT_FALSE(read(c.text, c.priv, c.der).ok) << c.what;
}

TEST(KeyReader, PemTextLimitIs8190) {
  for (const char *file : {"rsa2048.pub.pem", "ed25519.pub.pem"}) {
    const std::string pem = key_file(file);
    for (size_t len : {size_t{8189}, size_t{8190}, size_t{8191}, size_t{9000}}) {
      const std::string text = pem + std::string(len - pem.size(), '\n');
      EXPECT_EQ(read(text, false).ok, len <= keys::PEM_TEXT_MAX) << file << " " << len;
    }
  }
}

}  // namespace
}  // namespace jwtlens
