#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "jwt/key_reader.h"
#include "test_util.h"

namespace jwtlens {
namespace {

using Bytes = std::vector<uint8_t>;

// The DER of a PEM certificate file of tests/data/certs.
Bytes cert_der(const std::string &name) {
  const std::string pem = data_file("certs/" + name);
  WipedHeap body;
  size_t len = 0;
  EXPECT_TRUE(
      keys::read_pem(pem.c_str(), keys::Label::certificate, body, len).value_or(NO_MEMORY).ok())
      << name;
  return Bytes(body.data(), body.data() + len);
}

// The subject key of a certificate whose key is Ed25519.
std::optional<std::string> key_of(const Bytes &der) {
  keys::KeyNumbers num;
  if (!keys::read_certificate(der, num).ok() || num.form != keys::KeyForm::ed25519)
    return std::nullopt;
  return std::string(num.ed25519.begin(), num.ed25519.end());
}

// The openssl-made certificates: their subject key is what `openssl pkey
// -pubout` gives for the private key beside them.
TEST(CertificateDer, TakesTheSubjectKey) {
  for (const char *name : {"ed25519.self", "ed25519.by-rsa"}) {
    const std::string pub = from_hex(data_file(std::string("certs/") + name + ".pub.hex"));
    ASSERT_EQ(pub.size(), 32u);
    EXPECT_EQ(key_of(cert_der(std::string(name) + ".cert.pem")), pub) << name;
  }
}

// No Ed25519 subject key, or a certificate damaged around it: no Ed25519 key.
TEST(CertificateDer, RefusesOtherKeysAndDamage) {
  for (const char *name :
       {"rsa-ca.cert.pem", "damaged.truncated.cert.pem", "damaged.past-container.cert.pem",
        "damaged.key31.cert.pem", "damaged.params.cert.pem"})
    EXPECT_EQ(key_of(cert_der(name)), std::nullopt) << name;
  EXPECT_EQ(key_of(Bytes{}), std::nullopt);
}

// Every cut of a good certificate is refused (and, under ASan, read only
// inside its bytes), as is anything after it.
TEST(CertificateDer, EveryTruncationAndTrailingByte) {
  const Bytes good = cert_der("ed25519.by-rsa.cert.pem");
  ASSERT_TRUE(key_of(good));
  for (size_t n = 0; n < good.size(); ++n) {
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(key_of(cut), std::nullopt) << n;
  }
  Bytes longer = good;
  longer.push_back(0);
  EXPECT_EQ(key_of(longer), std::nullopt);
}

// The outer length written in forms DER forbids, or past the bytes there
// are: the same contents refused each time.
TEST(CertificateDer, OnlyDefiniteShortestLengths) {
  const Bytes good = cert_der("ed25519.self.cert.pem");
  ASSERT_GE(good.size(), 256u);
  ASSERT_LT(good.size(), 65536u);
  ASSERT_EQ(good[0], 0x30);
  ASSERT_EQ(good[1], 0x82);  // two length bytes: the certificate is 256 to 65535 bytes
  const Bytes contents(good.begin() + 4, good.end());
  const size_t len = contents.size();
  const auto with_header = [&contents](Bytes head, Bytes tail = {}) {
    head.insert(head.end(), contents.begin(), contents.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const auto byte = [](size_t n, int shift) { return static_cast<uint8_t>(n >> shift); };
  const uint8_t hi = byte(len, 8), lo = byte(len, 0);
  ASSERT_EQ(key_of(with_header({0x30, 0x82, hi, lo})), key_of(good));
  struct Case {
    const char *what;
    Bytes der;
  } cases[] = {
      {"indefinite", with_header({0x30, 0x80}, {0, 0})},
      {"leading zero", with_header({0x30, 0x83, 0, hi, lo})},
      {"four bytes, two zero", with_header({0x30, 0x84, 0, 0, hi, lo})},
      {"five length bytes", with_header({0x30, 0x85, 0, 0, 0, hi, lo})},
      {"one past the end", with_header({0x30, 0x82, byte(len + 1, 8), byte(len + 1, 0)})},
      {"all ones", with_header({0x30, 0x84, 0xff, 0xff, 0xff, 0xff})},
      {"not a SEQUENCE", with_header({0x31, 0x82, hi, lo})},
      {"high tag number", with_header({0x3f, 0x82, hi, lo})},
  };
  for (const Case &c : cases) EXPECT_EQ(key_of(c.der), std::nullopt) << c.what;
}

// The openssl v3 certificate carries extensions, which only v3 may have:
// without its version, or with another one, it is refused.
TEST(CertificateDer, ExtensionsOnlyInVersion3) {
  const Bytes good = cert_der("ed25519.self.cert.pem");
  // 30 82 LL LL (certificate) 30 82 TT TT (tbsCertificate) a0 03 02 01 02 (v3)
  ASSERT_EQ(Bytes(good.begin(), good.begin() + 2), (Bytes{0x30, 0x82}));
  ASSERT_EQ(Bytes(good.begin() + 4, good.begin() + 6), (Bytes{0x30, 0x82}));
  ASSERT_EQ(Bytes(good.begin() + 8, good.begin() + 13), (Bytes{0xa0, 0x03, 0x02, 0x01, 0x02}));
  ASSERT_TRUE(key_of(good));
  for (uint8_t v : {0, 1, 3, 0x80}) {
    Bytes other = good;
    other[12] = v;
    EXPECT_EQ(key_of(other), std::nullopt) << int{v};
  }
  // No version element: both lengths five bytes shorter, still two bytes.
  Bytes v1 = good;
  v1.erase(v1.begin() + 8, v1.begin() + 13);
  for (size_t at : {size_t{2}, size_t{6}}) {
    const size_t len = (size_t{v1[at]} << 8 | v1[at + 1]) - 5;
    ASSERT_GE(len, 128u);
    v1[at] = static_cast<uint8_t>(len >> 8);
    v1[at + 1] = static_cast<uint8_t>(len);
  }
  EXPECT_EQ(key_of(v1), std::nullopt);
}

}  // namespace
}  // namespace jwtlens
