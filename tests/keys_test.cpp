/*
 * Checks how key descriptors, HMAC secrets and weak RSA moduli are read, and that the
 * constant-time substring search agrees with the ordinary one. Descriptor text goes through
 * parse_key_format, which yields a kind and an algorithm override; the kind then tells
 * resolve_hmac_key whether to use the key text as it stands or decode it. Kinds are compared as a
 * line of flag words, with kind_from_text supplying the expected side in the descriptor table. The
 * tests share no state and can run in any order, but the RSA one needs its fixture key files.
 */
#include "jwt/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "jwt/base64url.h"
#include "jwt/ct.h"
#include "jwt/key_reader.h"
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
  // An unnamed kind without flags gives the empty string. A flag set on an unnamed kind would
  // leave a leading space, so it could not pass for a named one.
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
  // Each row must hold for both fields at once: an unusable kind leaves a good override readable,
  // and the reverse, while text that is not one strict JSON object leaves both empty.
  for (const Case &c : cases) {
    const KeyFormat f = parse_key_format(c.descriptor);
    // The nullptr row has no text to print, so failure messages get a placeholder.
    const char *shown = c.descriptor ? c.descriptor : "(null)";
    EXPECT_EQ(words(f.kind), words(kind_from_text(c.kind))) << shown;
    EXPECT_STREQ(f.alg_override.data(), c.override_) << shown;
  }
}

TEST(KeyFormat, LimitIs1023Bytes) {
  const std::string base = R"({"kind":"b64url","alg_override":"HS384"})";
  for (size_t len : {size_t{1022}, size_t{1023}, size_t{1024}, size_t{5000}}) {
    // Trailing spaces are valid JSON, so only the length varies between rounds. The base is 40
    // bytes, so 983 spaces reach the last accepted size, 1023, and one more is refused.
    std::string d = base + std::string(len - base.size(), ' ');
    ASSERT_EQ(d.size(), len);
    KeyFormat f = parse_key_format(d.c_str());
    const bool read = len <= 1023;
    EXPECT_EQ(words(f.kind), read ? "named b64url" : "") << len;
    EXPECT_STREQ(f.alg_override.data(), read ? "HS384" : "") << len;
    // Text over the limit must be reported as unreadable, not merely come back with empty fields,
    // which would look like having no descriptor.
    EXPECT_EQ(f.unreadable, !read) << len;
  }
}

// A descriptor given and not read is told from none at all: verification
// refuses it rather than dropping its policy.
TEST(KeyFormat, UnreadableIsToldFromNone) {
  // Space, tab, CR and LF are JSON whitespace, so a text of these alone counts as none. A vertical
  // tab is not, which makes "\v" unreadable, as is valid JSON whose top level is not an object.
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
  // Only the first 63 characters of a kind are kept. Here "b64url" starts at offset 64, so what
  // remains is 63 letters k and no flag word.
  const std::string kind70 = std::string(64, 'k') + "b64url";
  ASSERT_EQ(kind70.size(), 70u);
  const std::string ovr40(40, 'A');
  const std::string d = R"({"kind":")" + kind70 + R"(","alg_override":")" + ovr40 + R"("})";
  KeyFormat f = parse_key_format(d.c_str());
  EXPECT_EQ(words(f.kind), "named");  // the word fell behind the cut
  // The override is cut as well, from 40 characters to 31, without the descriptor being refused.
  EXPECT_EQ(std::string(f.alg_override.data()), ovr40.substr(0, 31));

  // 63 characters fit whole.
  const std::string kind63 = std::string(57, 'k') + "b64url";
  f = parse_key_format((R"({"kind":")" + kind63 + R"("})").c_str());
  EXPECT_EQ(words(f.kind), "named b64url");
}

TEST(KeyFormat, KindWordsAreCaseSensitiveSubstrings) {
  EXPECT_EQ(words(kind_from_text("ed25519_private_der_b64url")), "named private der_b64url b64url");
  // "der_b64url" contains "b64url", so both flags are set. Code that must tell the two apart has
  // to test the longer word first.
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
  // Two rows worked out: "__8" is the sextets 63, 63, 60, which give ff ff and two spare zero
  // bits; "AAE" is 0, 0, 4, which gives 00 01. The second holds a NUL, hence its explicit length
  // in the table.
  for (const Case &c : cases) {
    const std::string shown = std::string(c.key ? c.key : "(null)") + " / " + c.kind;
    HmacSecret secret;
    // Starting with a buffer makes the rows that expect none meaningful: a call that left the
    // field alone would fail them.
    secret.owned = WipedHeap(4);  // released by the call
    ASSERT_EQ(resolve_hmac_key(c.key, kind_from_text(c.kind), secret).ok() ? 0 : -1, c.rc) << shown;
    // Checked before failing rows are skipped, so a refused key must leave no buffer behind
    // either. An empty key under "b64url" still owns one, of length zero.
    EXPECT_EQ(static_cast<bool>(secret.owned), c.owned) << shown;
    if (c.rc != 0) continue;
    // The sizes must agree before the next check, which reads as many bytes as the expected secret
    // has.
    ASSERT_EQ(secret.bytes.size(), c.secret.size()) << shown;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(secret.bytes.data()), c.secret.size()),
              c.secret)
        << shown;
    if (c.owned) {
      // The bytes are a view into the owned buffer, so they last only as long as it does.
      EXPECT_EQ(secret.bytes.data(), secret.owned.data()) << shown;
    } else {
      // The view points into the caller's key text, which must therefore outlive the secret.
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
    // The same key text is used in each row, so the descriptor alone decides between the 8 raw
    // characters and the decoded "secret". In the last row the 64 letters push "b64url" past the
    // cut, so the key stays raw.
    KeyFormat f = parse_key_format(c.descriptor.empty() ? nullptr : c.descriptor.c_str());
    HmacSecret secret;
    ASSERT_TRUE(resolve_hmac_key("c2VjcmV0", f.kind, secret).ok());
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(secret.bytes.data()), secret.bytes.size()),
              c.secret);
  }
}

// ---------------------------------------------------------------------------
// Weak keys and secrets
// ---------------------------------------------------------------------------

// The modulus of a PEM public key, as the key reader reads it.
std::string modulus(const std::string &file) {
  const std::string pem = key_file(file);
  keys::ReadKey read;
  // A gtest ASSERT cannot be used in a function that returns a value, so a failed read is only
  // recorded here; the caller stops on an empty modulus.
  EXPECT_TRUE(keys::read_key(pem.c_str(), {}, read).ok()) << file;
  const std::span<const uint8_t> n = read.num.rsa.n;
  // The span owns nothing, so the bytes are copied out before the locals go.
  return std::string(reinterpret_cast<const char *>(n.data()), n.size());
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
    ASSERT_FALSE(n.empty()) << file;
    for (size_t zeros = 0; zeros < 4; ++zeros) {
      const std::string padded = std::string(zeros, '\0') + n;
      EXPECT_EQ(roca_fingerprint(bytes_of(padded)), weak) << file << " " << zeros;
    }
  }
  // 0 modulo 3 is no power of 65537.
  EXPECT_FALSE(roca_fingerprint(bytes_of(std::string("\x03"))));
}

TEST(ConstantTime, ContainsAsTheSearchDoes) {
  const char *texts[] = {"",          "BEGIN",    "-----BEGIN PUBLIC KEY-----",
                         "BEGI",      "BEGBEGIN", "xBEGINx",
                         "BEGIn",     "BBEGIN",   "EGIN",
                         "BEGINBEGIN"};
  // The standard search gives the expected answer. The texts include near misses such as "BEGI"
  // and false starts such as "BEGBEGIN", where a partial match comes just before the real one.
  for (const char *t : texts)
    EXPECT_EQ(ct::contains(t, "BEGIN"), std::string_view(t).find("BEGIN") != std::string::npos)
        << t;
  // The match starts at offset 1, inside a partial match at offset 0, so a search that skipped
  // past the failed attempt would miss it.
  EXPECT_TRUE(ct::contains("aaab", "aab"));
  // The length is given because the text starts with a NUL; as a plain C string it would be empty.
  EXPECT_TRUE(ct::contains(std::string_view("\0BEGIN", 6), "BEGIN"));
  // Words of 5, 8 and 11 letters at every place of texts up to 24 bytes,
  // whole and with one letter changed.
  for (const std::string word : {"BEGIN", "BEGIN PU", "-----BEGIN "}) {
    for (size_t len = word.size(); len <= 24; ++len) {
      // The bound keeps the word inside the text, so replace never lengthens it. With 5 letters in
      // 24 bytes, the places run from 0 to 19.
      for (size_t at = 0; at + word.size() <= len; ++at) {
        std::string t(len, 'x');
        t.replace(at, word.size(), word);
        EXPECT_TRUE(ct::contains(t, word)) << t;
        for (size_t k = 0; k < word.size(); ++k) {
          std::string near = t;
          // Flipping this bit changes a letter's case, B (0x42) to b (0x62), and turns the space
          // in the longer words into a NUL, which must count as an ordinary byte.
          near[at + k] ^= 0x20;
          EXPECT_EQ(ct::contains(near, word), near.find(word) != std::string::npos) << near;
        }
      }
    }
    // The loops above start at the word's own length; this covers a text one byte too short to
    // hold it.
    EXPECT_FALSE(ct::contains(word.substr(1), word));
  }
}

}  // namespace
}  // namespace jwtlens
