// The tool's binary-key helpers: base64 against RFC 4648's vectors (the
// coder computes digits without a table, so each range edge matters), PEM
// read back, and DER forms told by their outer shape.
#include <gtest/gtest.h>

#include <string>

#include "cli.h"

namespace {

// Keeps the line breaks of the body, which is why each expected text below ends in a newline.
std::string body_of(const cli::Wiped &pem) {
  std::string text(pem.view());
  const size_t start = text.find('\n') + 1;
  return text.substr(start, text.find("-----END") - start);
}

TEST(PemText, Rfc4648VectorsAndEveryDigit) {
  // The lengths cover all three endings: one byte left over gives "==", two give "=", none gives
  // no padding. The 48-byte row makes exactly 64 digits, one full line, and passes its length
  // because its first byte is NUL.
  const std::pair<std::string, std::string> vectors[] = {
      {"f", "Zg==\n"},
      {"fo", "Zm8=\n"},
      {"foo", "Zm9v\n"},
      {"foob", "Zm9vYg==\n"},
      {"fooba", "Zm9vYmE=\n"},
      {"foobar", "Zm9vYmFy\n"},
      // 0x00 0x10 0x83 ... 0xff: the 64 digits in order.
      {std::string("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97"
                   "\x61\x96\x9b\x71\xd7\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf"
                   "\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf",
                   48),
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/\n"},
  };
  for (const auto &[raw, digits] : vectors) {
    const cli::Wiped pem = cli::pem(raw, "X");
    EXPECT_EQ(body_of(pem), digits) << raw;
    const std::optional<cli::Wiped> back = cli::pem_der(pem.view(), "X");
    ASSERT_TRUE(back.has_value()) << raw;
    EXPECT_EQ(back->view(), raw);
  }
}

TEST(PemText, PemLinesAndRefusals) {
  const cli::Wiped pem = cli::pem(std::string(100, '\xff'), "PUBLIC KEY");
  EXPECT_EQ(std::string(pem.view()).substr(0, 27 + 65),
            "-----BEGIN PUBLIC KEY-----\n" + std::string(64, '/') + "\n");
  // Three refusals: a character outside the alphabet, a missing END line, and a sound PEM asked
  // for under another label.
  EXPECT_FALSE(cli::pem_der("-----BEGIN X-----\nZm9v*\n-----END X-----\n", "X"));
  EXPECT_FALSE(cli::pem_der("-----BEGIN X-----\nZm9v\n", "X"));
  EXPECT_FALSE(cli::pem_der(pem.view(), "PRIVATE KEY"));
}

TEST(DerForm, OuterShapes) {
  // The rows are bare outlines, with empty SEQUENCEs where real keys have contents. What follows
  // the outer header tells them apart: INTEGER 0 then a SEQUENCE is "PRIVATE KEY", 0 then another
  // INTEGER is "RSA PRIVATE KEY", and 1 then an OCTET STRING is "EC PRIVATE KEY". Lengths are
  // passed explicitly since the bytes include NULs.
  const struct {
    std::string der;
    const char *label;  // null: not a key form
    bool private_key;
  } rows[] = {
      {std::string("\x30\x08\x02\x01\x00\x30\x00\x04\x01\x00", 10), "PRIVATE KEY", true},
      {std::string("\x30\x06\x02\x01\x00\x02\x01\x05", 8), "RSA PRIVATE KEY", true},
      {std::string("\x30\x06\x02\x01\x01\x04\x01\x05", 8), "EC PRIVATE KEY", true},
      {std::string("\x30\x05\x30\x00\x03\x01\x00", 7), "PUBLIC KEY", false},
      {std::string("\x30\x04\x30\x00\x30\x00", 6), "CERTIFICATE", false},
      {std::string("\x30\x07\x02\x02\x00\xc1\x02\x01\x03", 9), "RSA PUBLIC KEY", false},
      {std::string("\x30\x81\x05\x30\x00\x03\x01\x00", 8), "PUBLIC KEY", false},
      {std::string("\x30\x05\x30\x00\x03\x01", 6), nullptr, false},              // cut short
      {std::string("\x30\x05\x30\x00\x03\x01\x00\x00", 8), nullptr, false},      // trailing byte
      {std::string("\x31\x05\x30\x00\x03\x01\x00", 7), nullptr, false},          // a SET
      {std::string("\x30\x80\x30\x00\x03\x01\x00\x00\x00", 9), nullptr, false},  // indefinite
      {std::string("\x30\x03\x02\x01\x00", 5), nullptr, false},                  // one element
  };
  for (const auto &row : rows) {
    const std::optional<cli::DerForm> form = cli::der_form(row.der);
    // Rows without a label must give no form at all, so there is nothing further to compare.
    if (!row.label) {
      EXPECT_FALSE(form.has_value()) << testing::PrintToString(row.der);
      continue;
    }
    // ASSERT leaves the test on failure, so the empty optional is never dereferenced below.
    ASSERT_TRUE(form.has_value()) << row.label;
    EXPECT_STREQ(form->label, row.label);
    EXPECT_EQ(form->private_key, row.private_key) << row.label;
  }
}

}  // namespace
