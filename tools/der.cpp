// Binary key files: telling a DER key or certificate by its outer shape, and
// turning DER into PEM and back. The bytes may be a private key, so the
// base64 coders neither branch on nor index by them.
#include <algorithm>
#include <array>
#include <cstring>

#include "cli.h"

namespace cli {

// ---------------------------------------------------------------- DER shape

namespace {

// One element: its tag and where its content lies in the text read.
struct Element {
  unsigned tag = 0;
  std::string_view content;
};

// The element at the start of `t`, advancing past it; nullopt when `t` does
// not begin with a whole element of definite length (at most 3 length bytes).
std::optional<Element> next(std::string_view &t) {
  if (t.size() < 2) return std::nullopt;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(t[i]); };
  size_t len = byte(1), at = 2;
  if (len & 0x80) {
    const size_t n = len & 0x7f;
    if (n == 0 || n > 3 || t.size() < 2 + n) return std::nullopt;
    len = 0;
    for (size_t i = 0; i < n; i++) len = len << 8 | byte(2 + i);
    at = 2 + n;
  }
  if (t.size() - at < len) return std::nullopt;
  Element e{byte(0), t.substr(at, len)};
  t.remove_prefix(at + len);
  return e;
}

constexpr unsigned INTEGER = 0x02, BIT_STRING = 0x03, OCTET_STRING = 0x04, SEQUENCE = 0x30;

// A one-byte INTEGER holding `v`: the version of the private-key forms.
bool is_version(const Element &e, unsigned v) {
  return e.tag == INTEGER && e.content.size() == 1 && static_cast<unsigned char>(e.content[0]) == v;
}

}  // namespace

std::optional<DerForm> der_form(std::string_view bytes) {
  std::string_view t = bytes;
  const std::optional<Element> outer = next(t);
  if (!outer || outer->tag != SEQUENCE || !t.empty()) return std::nullopt;
  std::string_view body = outer->content;
  const std::optional<Element> a = next(body);
  const std::optional<Element> b = a ? next(body) : std::nullopt;
  if (!b) return std::nullopt;
  // PKCS#8, PKCS#1 and SEC 1 private keys begin with a small version number.
  if ((is_version(*a, 0) || is_version(*a, 1)) && b->tag == SEQUENCE)
    return DerForm{"PRIVATE KEY", true};
  if (is_version(*a, 0) && b->tag == INTEGER) return DerForm{"RSA PRIVATE KEY", true};
  if (is_version(*a, 1) && b->tag == OCTET_STRING) return DerForm{"EC PRIVATE KEY", true};
  if (a->tag == SEQUENCE && b->tag == BIT_STRING) return DerForm{"PUBLIC KEY", false};
  if (a->tag == SEQUENCE && b->tag == SEQUENCE) return DerForm{"CERTIFICATE", false};
  if (a->tag == INTEGER && b->tag == INTEGER) return DerForm{"RSA PUBLIC KEY", false};
  return std::nullopt;
}

// ---------------------------------------------------------------- base64

namespace {

// All ones when x < 0, else 0 (x is a small int; the shift is arithmetic).
int below_zero(int x) { return x >> 8; }

// All ones when lo <= c <= hi, else 0.
int in_range(int c, int lo, int hi) { return ~below_zero((c - lo) | (hi - c)); }

// The base64 digit of a 6-bit value without a branch or table lookup on it:
// A-Z, a-z, 0-9, "+", "/".
char digit(unsigned v) {
  const int x = static_cast<int>(v);
  int c = x + 'A';
  c += below_zero(25 - x) & ('a' - 'A' - 26);
  c += below_zero(51 - x) & ('0' - 'a' - 26);
  c += below_zero(61 - x) & ('+' - ('0' + 10));
  c += below_zero(62 - x) & ('/' - '+' - 1);
  return static_cast<char>(c);
}

// `bytes` in base64 digits with "=" padding, in lines of 64.
Wiped base64(std::string_view bytes) {
  Wiped out;
  size_t digits = 0;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (size_t k = 0; k < 3; k++)
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    std::array<char, 4> four;
    for (size_t k = 0; k < 4; k++) four[k] = digit((group >> (18 - 6 * k)) & 63);
    for (size_t k = n + 1; k < 4; k++) four[k] = '=';
    out.append(std::string_view(four.data(), four.size()));
    if ((digits += 4) % 64 == 0) out.append("\n");
    explicit_bzero(four.data(), four.size());
    explicit_bzero(&group, sizeof group);
  }
  if (digits % 64 != 0) out.append("\n");
  return out;
}

}  // namespace

std::optional<Wiped> pem_der(std::string_view text, const char *label) {
  const std::string begin = std::string("-----BEGIN ") + label + "-----";
  const std::string end = std::string("-----END ") + label + "-----";
  const size_t from = text.find(begin);
  const size_t to = from == std::string_view::npos ? from : text.find(end, from);
  if (to == std::string_view::npos) return std::nullopt;
  const std::string_view body = text.substr(from + begin.size(), to - from - begin.size());
  Wiped der;
  uint32_t bits = 0;
  int held = 0, bad = 0;
  for (const char ch : body) {
    if (ch == '\n' || ch == '\r' || ch == ' ' || ch == '\t' || ch == '=') continue;  // layout
    const int c = static_cast<unsigned char>(ch);
    const int upper = in_range(c, 'A', 'Z'), lower = in_range(c, 'a', 'z');
    const int num = in_range(c, '0', '9'), plus = in_range(c, '+', '+');
    const int slash = in_range(c, '/', '/');
    const int v = (upper & (c - 'A')) | (lower & (c - 'a' + 26)) | (num & (c - '0' + 52)) |
                  (plus & 62) | (slash & 63);
    bad |= ~(upper | lower | num | plus | slash);
    bits = bits << 6 | static_cast<uint32_t>(v & 63);
    if ((held += 6) >= 8) {
      held -= 8;
      const char byte = static_cast<char>(bits >> held);
      der.append(std::string_view(&byte, 1));
    }
  }
  explicit_bzero(&bits, sizeof bits);
  if (bad) return std::nullopt;
  return der;
}

Wiped pem(std::string_view der, const char *label) {
  Wiped text;
  text.append(std::string("-----BEGIN ") + label + "-----\n");
  const Wiped body = base64(der);
  text.append(body.view());
  text.append(std::string("-----END ") + label + "-----\n");
  return text;
}

}  // namespace cli
