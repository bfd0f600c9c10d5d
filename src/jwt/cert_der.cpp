#include "jwt/cert_der.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace jwtlens {
namespace {

using Bytes = std::span<const uint8_t>;

constexpr uint8_t INTEGER = 0x02;
constexpr uint8_t BIT_STRING = 0x03;
constexpr uint8_t SEQUENCE = 0x30;
constexpr uint8_t VERSION = 0xa0;           // [0] EXPLICIT
constexpr uint8_t ISSUER_UNIQUE_ID = 0x81;  // [1] IMPLICIT BIT STRING
constexpr uint8_t SUBJECT_UNIQUE_ID = 0x82;
constexpr uint8_t EXTENSIONS = 0xa3;  // [3] EXPLICIT
constexpr uint8_t HIGH_TAG_NUMBER = 0x1f;
constexpr uint8_t LONG_LENGTH = 0x80;  // the length's own byte count follows
constexpr uint8_t LENGTH_COUNT = 0x7f;
// Four length bytes reach 4 GiB, far past any key text, and fit a size_t.
constexpr size_t MAX_LENGTH_BYTES = 4;
constexpr uint8_t HIGHEST_VERSION = 2;  // v3; the INTEGER counts from 0

// SEQUENCE { SEQUENCE { OID 1.3.101.112 } BIT STRING (33 bytes, 0 unused) },
// then the key: the whole SubjectPublicKeyInfo is 44 bytes.
constexpr std::array<uint8_t, 12> ED25519_SPKI_PREFIX = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                                         0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
constexpr size_t ED25519_SPKI_BYTES = ED25519_SPKI_PREFIX.size() + CERT_ED25519_KEY_BYTES;

// One element read off the front of its container.
struct Element {
  uint8_t tag;
  Bytes body;   // the contents
  Bytes whole;  // tag, length and contents
};

// The length that follows the tag, and in `header` the bytes that tag and
// length took; nothing for the indefinite form, a length not in its
// shortest form, or length bytes running past `in`.
std::optional<size_t> read_length(Bytes in, size_t &header) {
  if (in.size() < 2) return std::nullopt;
  const uint8_t first = in[1];
  header = 2;
  if (!(first & LONG_LENGTH)) return first;
  const size_t count = first & LENGTH_COUNT;
  // 0x80 is the indefinite form; a leading zero byte is not the shortest.
  if (count == 0 || count > MAX_LENGTH_BYTES || in.size() - 2 < count || in[2] == 0)
    return std::nullopt;
  size_t len = 0;
  for (size_t i = 0; i < count; ++i) len = (len << 8) | in[2 + i];
  if (len < LONG_LENGTH) return std::nullopt;  // would fit the short form
  header += count;
  return len;
}

// Takes the next element off `in`, which then holds what follows it. The
// element lies wholly inside `in`, or nothing is taken.
std::optional<Element> next(Bytes &in) {
  size_t header = 0;
  const std::optional<size_t> len = read_length(in, header);
  if (!len || (in[0] & HIGH_TAG_NUMBER) == HIGH_TAG_NUMBER) return std::nullopt;
  if (*len > in.size() - header) return std::nullopt;
  const Element e = {in[0], in.subspan(header, *len), in.first(header + *len)};
  in = in.subspan(header + *len);
  return e;
}

// The next element when it has tag `tag`.
std::optional<Element> take(Bytes &in, uint8_t tag) {
  Bytes rest = in;
  const std::optional<Element> e = next(rest);
  if (!e || e->tag != tag) return std::nullopt;
  in = rest;
  return e;
}

bool same(Bytes a, Bytes b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// [0] EXPLICIT INTEGER 0, 1 or 2 (v1 to v3), when present; absent is v1.
std::optional<uint8_t> read_version(Bytes &tbs) {
  if (tbs.empty() || tbs[0] != VERSION) return 0;
  const std::optional<Element> v = take(tbs, VERSION);
  if (!v) return std::nullopt;
  Bytes body = v->body;
  const std::optional<Element> n = take(body, INTEGER);
  if (!n || !body.empty() || n->body.size() != 1 || n->body[0] > HIGHEST_VERSION)
    return std::nullopt;
  return n->body[0];
}

// What may follow the key in a tbsCertificate: the two unique identifiers
// (from v2) and the extensions (v3), each at most once and in this order.
bool tail_fits(Bytes tbs, uint8_t version) {
  uint8_t last = 0;
  while (!tbs.empty()) {
    const std::optional<Element> e = next(tbs);
    if (!e) return false;
    const bool known =
        (version >= 1 && (e->tag == ISSUER_UNIQUE_ID || e->tag == SUBJECT_UNIQUE_ID)) ||
        (version >= 2 && e->tag == EXTENSIONS);
    if (!known || e->tag <= last) return false;
    last = e->tag;
  }
  return true;
}

}  // namespace

bool certificate_ed25519_key(std::span<const uint8_t> der,
                             std::array<uint8_t, CERT_ED25519_KEY_BYTES> &key) {
  // Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signature }
  Bytes rest = der;
  const std::optional<Element> cert = take(rest, SEQUENCE);
  if (!cert || !rest.empty()) return false;
  Bytes fields = cert->body;
  const std::optional<Element> tbs = take(fields, SEQUENCE);
  const std::optional<Element> outer_alg = tbs ? take(fields, SEQUENCE) : std::nullopt;
  if (!outer_alg || !take(fields, BIT_STRING) || !fields.empty()) return false;

  // tbsCertificate: [0] version, serial, signature, issuer, validity,
  // subject, subjectPublicKeyInfo, then the optional tail.
  Bytes t = tbs->body;
  const std::optional<uint8_t> version = read_version(t);
  if (!version || !take(t, INTEGER)) return false;
  const std::optional<Element> inner_alg = take(t, SEQUENCE);
  // The algorithm is named twice and must be named alike (RFC 5280 4.1.1.2).
  if (!inner_alg || !same(inner_alg->whole, outer_alg->whole)) return false;
  for (int field = 0; field < 3; ++field)  // issuer, validity, subject
    if (!take(t, SEQUENCE)) return false;
  const std::optional<Element> spki = take(t, SEQUENCE);
  if (!spki || !tail_fits(t, *version)) return false;

  const Bytes s = spki->whole;
  if (s.size() != ED25519_SPKI_BYTES ||
      !same(s.first(ED25519_SPKI_PREFIX.size()), Bytes(ED25519_SPKI_PREFIX)))
    return false;
  std::memcpy(key.data(), s.data() + ED25519_SPKI_PREFIX.size(), CERT_ED25519_KEY_BYTES);
  return true;
}

}  // namespace jwtlens
