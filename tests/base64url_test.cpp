/*
 * Holds the Base64url codec, the hex decoder and the token splitter to fixed cases, edge
 * characters at each position and memory bounds. The helpers encode, decode and split wrap the
 * calls under test and turn their answers into values that a table can list. decode runs both
 * decoders on its input, so a test that goes through it also compares them. Other tests call the
 * codec directly, where the exact buffer or the place of the text in memory matters.
 */
#include "jwt/base64url.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "jwt/hex.h"
#include "jwt/token_parts.h"

namespace jwtlens {
namespace {

// Gives the encoded text, or "<fail>", and through ret its length or -1. The text is read up to
// the NUL that the encoder writes. A failure must leave the whole buffer as it was, and a success
// must spare the guard byte.
std::string encode(const std::string &bytes, size_t cap = 64, int32_t *ret = nullptr) {
  std::vector<char> out(cap + 1, '#');  // one guard byte past the capacity
  const std::optional<size_t> n =
      b64url::encode(std::span(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()),
                     std::span(out.data(), cap));
  if (ret) *ret = n ? static_cast<int32_t>(*n) : -1;
  if (!n) {
    EXPECT_EQ(std::string(out.begin(), out.end()), std::string(cap + 1, '#')) << "written";
    return "<fail>";
  }
  EXPECT_EQ(*n, b64url::encoded_len(bytes.size()));
  EXPECT_EQ(out[cap], '#');
  return std::string(out.data());
}

// Decoded bytes, or "<fail>"; `cap` is the output capacity. The portable
// steps must give the same answer as those the processor takes.
std::string decode(const std::string &text, size_t cap = 64) {
  std::vector<uint8_t> out(cap + 1), portable(cap + 1);
  const std::optional<size_t> n = b64url::decode(text, std::span(out.data(), cap));
  const std::optional<size_t> p = b64url::decode_portable(text, std::span(portable.data(), cap));
  EXPECT_EQ(n, p) << text;
  if (!n) return "<fail>";
  // An upper bound only, since '=' ends the input early: "YWI=junk!" has 9 characters and gives 2
  // bytes.
  EXPECT_LE(*n, b64url::decoded_max(text.size()));
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(*n), portable.begin()))
      << text;
  return std::string(reinterpret_cast<char *>(out.data()), *n);
}

TEST(Base64url, EncodesWithoutPadding) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc", "YWJj"}, {"ab", "YWI"},       {"a", "YQ"},        {"", ""},
      {"\xfb", "-w"},  {"\xff\xff", "__8"}, {"abcd", "YWJjZA"},
  };
  for (const auto &c : cases) {
    int32_t n = 0;
    EXPECT_EQ(encode(c.in, 64, &n), c.out) << c.in;
    EXPECT_EQ(n, static_cast<int32_t>(c.out.size()));
  }
}

TEST(Base64url, EncodeNeedsRoomForTheNul) {
  EXPECT_EQ(encode("abc", 4), "<fail>");
  EXPECT_EQ(encode("abc", 5), "YWJj");
  EXPECT_EQ(encode("", 1), "");
  EXPECT_EQ(encode("", 0), "<fail>");
  char out[4] = "xyz";
  EXPECT_EQ(b64url::encode({}, out), 0u);
  EXPECT_STREQ(out, "");
}

// Leniency concerns the end of the text: '=' stops the decoding, whatever follows it, and bits
// that fill no byte are dropped even when not zero. "YR" is sextets 24 and 17, or 011000 010001:
// the first 8 bits are 'a' and the last 0001 is lost.
TEST(Base64url, DecodesLeniently) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"YWJj", "abc"},
      {"YWJ", "ab"},
      {"YWI=", "ab"},
      {"YWI=junk!", "ab"},
      {"Y", ""},
      {"YR", "a"},
      {"", ""},
      {"=", ""},
      {"-w", "\xfb"},
      {"__8", "\xff\xff"},
      {"YW J", "<fail>"},
      {"YW+/", "<fail>"},
      {std::string("YW\0J", 4), "<fail>"},
      {"YWJj\n", "<fail>"},
  };
  for (const auto &c : cases) EXPECT_EQ(decode(c.in), c.out) << c.in;
}

// The bytes of a text of the alphabet, group by group, as the RFC defines
// them: independent of the codec's steps.
std::string bytes_by_groups(const std::string &text) {
  std::string out;
  unsigned acc = 0, bits = 0;
  for (const char t : text) {
    acc = (acc << 6 | static_cast<unsigned>(std::string_view(b64url::ALPHABET).find(t))) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(acc >> bits));
    }
  }
  return out;
}

// Every character class edge, at every place of a 32-character step, of a
// sixteen-character step and of the end, in texts of every length modulo 4,
// so that all the steps agree.
TEST(Base64url, DecodeClassEdgesAtEveryPlace) {
  const std::string valid = "AZaz09-_";  // sextets 0, 25, 26, 51, 52, 61, 62, 63
  // Neighbours of the alphabet's ranges, such as '@' before 'A' and '[' after 'Z', and bytes with
  // the top bit set: 0xc1 is 'A' with that bit. The NUL is appended apart because a literal
  // converted to a string ends at its first one.
  const std::string outside = std::string("@[`{/:,.^=+ \x7f\x80\xc1\xff") + '\0';
  // Up to 92 characters, 69 bytes: two steps of 32, one of 16, a tail of 12.
  const std::string whole =
      "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVpbXF1eX2BhYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ent8fX5_"
      "gIGCg4SF";
  for (const size_t len : {89, 90, 91, 92}) {
    const std::string base = whole.substr(0, len);
    for (size_t at = 0; at < base.size(); ++at) {
      for (const char c : valid) {
        std::string text = base;
        text[at] = c;
        EXPECT_EQ(decode(text, 128), bytes_by_groups(text)) << text;
      }
      for (const char c : outside) {
        std::string text = base;
        text[at] = c;
        const std::string got = decode(text, 128);
        if (c == '=')
          EXPECT_EQ(got, decode(base.substr(0, at), 128)) << at;  // the end of the input
        else
          EXPECT_EQ(got, "<fail>") << at << " " << static_cast<int>(static_cast<unsigned char>(c));
      }
    }
  }
}

// Decoding into a buffer of exactly the bytes it needs writes those and
// nothing around them, at every length.
TEST(Base64url, DecodeWritesOnlyItsOwnBytes) {
  std::string whole;
  // 7 has no factor in common with 64, so the first 64 places use every character of the alphabet
  // once.
  for (size_t i = 0; i < 100; ++i) whole.push_back(b64url::ALPHABET[(7 * i + 3) % 64]);
  for (size_t len = 0; len <= whole.size(); ++len) {
    const std::string text = whole.substr(0, len);
    const size_t n = b64url::decoded_max(len);
    // 32 guard bytes lie on each side of the output, so a step that stores more than it decoded
    // leaves a mark.
    std::vector<uint8_t> buf(n + 64, 0xee);
    EXPECT_EQ(b64url::decode(text, std::span(buf.data() + 32, n)), n) << len;
    EXPECT_EQ(std::string(buf.begin() + 32, buf.begin() + 32 + static_cast<long>(n)),
              bytes_by_groups(text))
        << len;
    EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + 32, [](uint8_t b) { return b == 0xee; }));
    EXPECT_TRUE(std::all_of(buf.end() - 32, buf.end(), [](uint8_t b) { return b == 0xee; })) << len;
  }
}

TEST(Hex, DecodesOnlyHexDigits) {
  std::array<uint8_t, 4> out{};
  EXPECT_TRUE(hex::decode("09afAF1c", out));
  EXPECT_EQ(out, (std::array<uint8_t, 4>{0x09, 0xaf, 0xaf, 0x1c}));
  // Neighbours of the digit and letter ranges, a space, '0' with its top bit set and a NUL. Trying
  // all 8 places covers both halves of each output byte.
  for (const char c : std::string("/:@G`g \xb0") + '\0') {
    for (size_t at = 0; at < 8; ++at) {
      std::string text = "09afAF1c";
      text[at] = c;
      EXPECT_FALSE(hex::decode(text, out)) << at << " " << static_cast<int>(c);
    }
  }
  EXPECT_FALSE(hex::decode("09afAF1", out));
  EXPECT_FALSE(hex::decode("09afAF1c0", out));
}

// Texts that end right before an unreadable page: decoding reads none of
// the bytes after a text, whatever its length.
TEST(Base64url, DecodeReadsNothingPastTheText) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void *map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto *base = static_cast<char *>(map);
  ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  const std::string text(100, 'Q');  // "QQQQ" decodes to 41 04 10
  for (size_t len = 0; len <= text.size(); len++) {
    // The last character lies on the last readable byte. With len 0 the pointer itself is on the
    // unreadable page, so even one byte read would fault.
    char *at = base + page - len;
    std::memcpy(at, text.data(), len);
    std::array<uint8_t, 100> out;
    EXPECT_EQ(b64url::decode(std::string_view(at, len), out), b64url::decoded_max(len)) << len;
    EXPECT_EQ(b64url::decode_portable(std::string_view(at, len), out), b64url::decoded_max(len));
  }
  munmap(map, 2 * page);
}

TEST(Base64url, DecodeRespectsCapacity) {
  EXPECT_EQ(decode("YWJj", 2), "<fail>");
  EXPECT_EQ(decode("YWJj", 3), "abc");
  EXPECT_EQ(decode("YWI", 2), "ab");
}

TEST(Base64url, DecodeOfZeroLengthReadsNothing) {
  uint8_t out[4];
  // '!' is outside the alphabet, so reading past the zero length would turn the answer into a
  // failure.
  EXPECT_EQ(b64url::decode(std::string_view("!!!!", 0), out), 0u);
  EXPECT_EQ(b64url::decode({}, out), 0u);
}

TEST(Base64url, RoundTripsEveryByteValue) {
  std::string all;
  for (int i = 0; i < 256; i++) all.push_back(static_cast<char>(i));
  // 37 leaves 1 modulo 3, so successive lengths take each remainder modulo 3 in turn, and with it
  // each shape of the last group.
  for (size_t len = 0; len <= all.size(); len += 37) {
    std::string part = all.substr(0, len);
    EXPECT_EQ(decode(encode(part, 512), 512), part);
  }
}

struct Split {
  int32_t rc;
  std::string h, p, s;
};

Split split(const std::string &token) {
  TokenParts parts;
  // The '#' in each part shows afterwards whether split_token wrote there; the NUL behind it lets
  // an untouched part be read as a text.
  parts.header[0] = parts.payload[0] = parts.signature[0] = '#';
  parts.header[1] = parts.payload[1] = parts.signature[1] = '\0';
  int32_t rc = split_token(token.c_str(), parts);
  return {rc, parts.header.data(), parts.payload.data(), parts.signature.data()};
}

TEST(SplitToken, CutsAtTheFirstTwoDots) {
  // The third part takes everything after the second dot, further dots included, and parts may be
  // empty. With fewer than two dots the split fails and leaves all parts untouched.
  struct Case {
    std::string token;
    Split want;
  } cases[] = {
      {"a.b.c", {0, "a", "b", "c"}},     {"a.b.c.d", {0, "a", "b", "c.d"}},
      {"..", {0, "", "", ""}},           {"a.b.", {0, "a", "b", ""}},
      {"a.b.c\n", {0, "a", "b", "c\n"}}, {"a.b", {-1, "#", "#", "#"}},
      {"abc", {-1, "#", "#", "#"}},      {"", {-1, "#", "#", "#"}},
  };
  for (const auto &c : cases) {
    Split got = split(c.token);
    EXPECT_EQ(got.rc, c.want.rc) << c.token;
    EXPECT_EQ(got.h, c.want.h) << c.token;
    EXPECT_EQ(got.p, c.want.p) << c.token;
    EXPECT_EQ(got.s, c.want.s) << c.token;
  }
}

TEST(SplitToken, EnforcesPartLimitsBeforeCopying) {
  const std::string h4095(4095, 'h'), p8191(8191, 'p'), s8191(8191, 's');
  EXPECT_EQ(split(h4095 + ".b.c").rc, 0);
  EXPECT_EQ(split(h4095 + ".b.c").h, h4095);
  EXPECT_EQ(split("a." + p8191 + ".c").rc, 0);
  EXPECT_EQ(split("a.b." + s8191).s, s8191);

  Split over = split(h4095 + "h.b.c");
  EXPECT_EQ(over.rc, -1);
  EXPECT_EQ(over.h, "#");  // untouched
  EXPECT_EQ(split("a." + p8191 + "p.c").rc, -1);
  // The signature comes last, yet its excess must leave the header unwritten too: the lengths have
  // to be checked before the first copy.
  Split sig_over = split("a.b." + s8191 + "s");
  EXPECT_EQ(sig_over.rc, -1);
  EXPECT_EQ(sig_over.h, "#");
}

}  // namespace
}  // namespace jwtlens
