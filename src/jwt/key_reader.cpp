#include "jwt/key_reader.h"

#include <cstring>
#include <optional>

#include "jwt/base64url.h"
#include "jwt/der.h"
#include "jwt/ec_domains.h"

namespace jwtlens::keys {

using der::Bytes;
using der::Rule;

// ---------------------------------------------------------------------------
// PEM armour
// ---------------------------------------------------------------------------

namespace {

struct Marker {
  const char *begin, *end;
};

constexpr Marker MARKERS[] = {
    {"-----BEGIN RSA PUBLIC KEY-----", "-----END RSA PUBLIC KEY-----"},
    {"-----BEGIN PUBLIC KEY-----", "-----END PUBLIC KEY-----"},
    {"-----BEGIN RSA PRIVATE KEY-----", "-----END RSA PRIVATE KEY-----"},
    {"-----BEGIN EC PRIVATE KEY-----", "-----END EC PRIVATE KEY-----"},
    {"-----BEGIN PRIVATE KEY-----", "-----END PRIVATE KEY-----"},
    {"-----BEGIN ENCRYPTED PRIVATE KEY-----", "-----END ENCRYPTED PRIVATE KEY-----"},
    {"-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----"},
};

const Marker &marker(Label l) { return MARKERS[static_cast<size_t>(l)]; }

// All ones when lo <= c <= hi, else 0, without a branch on c.
constexpr int in_range(int c, int lo, int hi) { return ((lo - 1 - c) & (c - hi - 1)) >> 8; }

// The value of a base64 digit, or -1; a key's characters are secret, so the
// digit is found without branching on it.
constexpr int b64_value(unsigned char ch) {
  const int c = ch;
  return ((in_range(c, 'A', 'Z') & (c - 'A' + 1)) | (in_range(c, 'a', 'z') & (c - 'a' + 27)) |
          (in_range(c, '0', '9') & (c - '0' + 53)) | (in_range(c, '+', '+') & 63) |
          (in_range(c, '/', '/') & 64)) -
         1;
}
static_assert(b64_value('A') == 0 && b64_value('z') == 51 && b64_value('9') == 61 &&
              b64_value('+') == 62 && b64_value('/') == 63 && b64_value('=') == -1 &&
              b64_value('-') == -1 && b64_value(0xc3) == -1);

// The base64 digits of a body, with their layout checked: the count, or
// nothing; `end` is where the digits stop (blanks may trail).
std::optional<size_t> count_digits(std::string_view src, size_t &end) {
  size_t digits = 0, equals = 0, i = 0;
  for (; i < src.size(); i++) {
    bool spaces = false;
    while (i < src.size() && src[i] == ' ') {
      i++;
      spaces = true;
    }
    if (i == src.size()) break;
    if (src.size() - i >= 2 && src[i] == '\r' && src[i + 1] == '\n') continue;
    if (src[i] == '\n') continue;
    const auto c = static_cast<unsigned char>(src[i]);
    if (spaces || c > 127) return std::nullopt;
    if (c == '=') {
      if (++equals > 2) return std::nullopt;
    } else if (equals != 0 || b64_value(c) < 0) {
      return std::nullopt;
    }
    digits++;
  }
  end = i;
  if (digits % 4 != 0) return std::nullopt;
  return digits;
}

Outcome decode_body(std::string_view src, WipedHeap &out, size_t &len) {
  size_t end = 0;
  const std::optional<size_t> digits = count_digits(src, end);
  if (!digits || *digits == 0) return refused();
  out = WipedHeap(*digits / 4 * 3);
  if (!out) return NO_MEMORY;
  uint32_t x = 0;
  size_t acc = 0, n = 0, eq = 0;
  uint8_t *p = out.data();
  for (const char ch : src.substr(0, end)) {
    if (ch == '\r' || ch == '\n' || ch == ' ') continue;
    x <<= 6;
    if (ch == '=')
      eq++;
    else
      x |= static_cast<uint32_t>(b64_value(static_cast<unsigned char>(ch)));
    if (++acc == 4) {
      acc = 0;
      p[n++] = static_cast<uint8_t>(x >> 16);
      if (eq <= 1) p[n++] = static_cast<uint8_t>(x >> 8);
      if (eq == 0) p[n++] = static_cast<uint8_t>(x);
    }
  }
  len = n;
  return DONE;
}

}  // namespace

std::optional<Outcome> read_pem(const char *text, Label label, WipedHeap &body, size_t &len,
                                size_t *used) {
  const Marker &m = marker(label);
  const char *s1 = std::strstr(text, m.begin);
  if (!s1) return std::nullopt;
  const char *s2 = std::strstr(text, m.end);
  if (!s2 || s2 <= s1) return std::nullopt;
  s1 += std::strlen(m.begin);
  if (*s1 == ' ') s1++;
  if (*s1 == '\r') s1++;
  if (*s1 != '\n') return std::nullopt;
  s1++;
  const char *after = s2 + std::strlen(m.end);
  for (const char c : {' ', '\r', '\n'})
    if (*after == c) after++;
  if (used) *used = static_cast<size_t>(after - text);
  constexpr std::string_view ENCRYPTED = "Proc-Type: 4,ENCRYPTED";
  if (s1 >= s2 || std::string_view(s1, static_cast<size_t>(s2 - s1)).starts_with(ENCRYPTED))
    return refused();
  return decode_body({s1, static_cast<size_t>(s2 - s1)}, body, len);
}

bool has_pem_block(std::string_view text) {
  return text.find("-----BEGIN ") != std::string_view::npos;
}

bool has_private_block(std::string_view text) {
  for (size_t at = text.find("-----BEGIN "); at != std::string_view::npos;
       at = text.find("-----BEGIN ", at + 1)) {
    const size_t close = text.find("-----", at + 11);
    if (close == std::string_view::npos) return false;
    if (text.substr(at, close - at).ends_with("PRIVATE KEY")) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// DER forms
// ---------------------------------------------------------------------------

namespace {

constexpr uint8_t OID_RSA[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
constexpr uint8_t OID_EC[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
constexpr uint8_t OID_EC_DH[] = {0x2b, 0x81, 0x04, 0x01, 0x0c};
constexpr uint8_t NULL_PARAMS[] = {der::NULL_TAG, 0x00};

constexpr uint8_t OID_P192[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x01};
constexpr uint8_t OID_P224[] = {0x2b, 0x81, 0x04, 0x00, 0x21};
constexpr uint8_t OID_P256[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
constexpr uint8_t OID_P384[] = {0x2b, 0x81, 0x04, 0x00, 0x22};
constexpr uint8_t OID_P521[] = {0x2b, 0x81, 0x04, 0x00, 0x23};
constexpr uint8_t OID_K192[] = {0x2b, 0x81, 0x04, 0x00, 0x1f};
constexpr uint8_t OID_K224[] = {0x2b, 0x81, 0x04, 0x00, 0x20};
constexpr uint8_t OID_K256[] = {0x2b, 0x81, 0x04, 0x00, 0x0a};
constexpr uint8_t OID_BP256[] = {0x2b, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07};
constexpr uint8_t OID_BP384[] = {0x2b, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0b};
constexpr uint8_t OID_BP512[] = {0x2b, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0d};

using crypto::Curve;
const CurveInfo CURVES[] = {
    {OID_P256, Curve::p256, 256, 32, true, &P256_DOMAIN},
    {OID_P384, Curve::p384, 384, 48, true, &P384_DOMAIN},
    {OID_P521, Curve::p521, 521, 66, true, &P521_DOMAIN},
    {OID_P192, Curve::p192, 192, 24, true},
    {OID_P224, Curve::p224, 224, 28, false},
    {OID_K192, Curve::k192, 192, 24, true},
    {OID_K224, Curve::k224, 224, 29, false},
    {OID_K256, Curve::k256, 256, 32, true, &K256_DOMAIN},
    {OID_BP256, Curve::bp256, 256, 32, true},
    {OID_BP384, Curve::bp384, 384, 48, true},
    {OID_BP512, Curve::bp512, 512, 64, true},
};

// A small INTEGER, as version numbers are read: not empty, not negative,
// leading zeros allowed.
bool small_int(Bytes &in, uint8_t want) {
  const std::optional<Bytes> v = der::body(in, der::INTEGER, Rule::any);
  if (!v || v->empty() || ((*v)[0] & 0x80)) return false;
  Bytes b = *v;
  while (!b.empty() && b[0] == 0) b = b.subspan(1);
  return b.size() <= 1 && (b.empty() ? 0 : b[0]) == want;
}

bool all_zero(Bytes b) {
  uint8_t acc = 0;
  for (const uint8_t x : b) acc |= x;
  return acc == 0;
}

// An INTEGER read as an unsigned number that is not 0.
bool number(Bytes &in, std::span<const uint8_t> &out) {
  const std::optional<Bytes> v = der::body(in, der::INTEGER, Rule::any);
  if (!v || all_zero(*v)) return false;
  out = *v;
  return true;
}

// The curve a named-curve parameter (the whole OID element) names.
const CurveInfo *named_curve(Bytes params) {
  const std::optional<der::Element> oid = der::take(params, der::OID, Rule::any);
  if (!oid || !params.empty()) return nullptr;
  for (const CurveInfo &c : CURVES)
    if (der::same(oid->body, c.oid)) return &c;
  return nullptr;
}

// BIT STRING with no unused bits: its bytes.
std::optional<Bytes> bit_string(Bytes &in) {
  const std::optional<Bytes> bits = der::body(in, der::BIT_STRING, Rule::any);
  if (!bits || bits->empty() || (*bits)[0] != 0) return std::nullopt;
  return bits->subspan(1);
}

// Equal as unsigned numbers: leading zeros do not count.
bool same_number(Bytes a, Bytes b) {
  const auto strip = [](Bytes x) {
    while (!x.empty() && x[0] == 0) x = x.subspan(1);
    return x;
  };
  return der::same(strip(a), strip(b));
}

// The generator as SEC 1 encodes it: uncompressed, or compressed with the
// parity of its y.
bool same_base(const CurveInfo &c, Bytes g) {
  const EcDomain &d = *c.domain;
  const size_t n = c.coordinate;
  if (g.size() == 1 + 2 * n && g[0] == 0x04)
    return der::same(g.subspan(1, n), d.gx) && der::same(g.subspan(1 + n), d.gy);
  const uint8_t parity = 0x02 | (d.gy.back() & 1);
  return g.size() == 1 + n && g[0] == parity && der::same(g.subspan(1), d.gx);
}

constexpr uint8_t OID_PRIME_FIELD[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x01, 0x01};

// The parts of a specifiedCurve that tell one domain from another.
struct Specified {
  Bytes p, a, b, base, order;
};

// ECParameters (SEC 1 C.2): SEQUENCE { INTEGER 1, SEQUENCE { prime-field OID,
// INTEGER p }, SEQUENCE { OCTET STRING a, OCTET STRING b, BIT STRING seed
// (optional, whole bytes) }, OCTET STRING base, INTEGER order, INTEGER
// cofactor (optional) } and nothing after any of them. The seed only tells
// how the curve was chosen, so it is not compared; a cofactor, when given,
// is 1 as it is on every curve read here.
std::optional<Specified> specified(Bytes params) {
  const std::optional<Bytes> seq = der::body(params, der::SEQUENCE, Rule::any);
  if (!seq || !params.empty()) return std::nullopt;
  Bytes b = *seq;
  std::optional<Bytes> field =
      small_int(b, 1) ? der::body(b, der::SEQUENCE, Rule::any) : std::nullopt;
  std::optional<Bytes> curve = field ? der::body(b, der::SEQUENCE, Rule::any) : std::nullopt;
  const std::optional<Bytes> base =
      curve ? der::body(b, der::OCTET_STRING, Rule::any) : std::nullopt;
  const std::optional<Bytes> order = base ? der::body(b, der::INTEGER, Rule::any) : std::nullopt;
  if (!order || (!b.empty() && !small_int(b, 1)) || !b.empty()) return std::nullopt;
  const std::optional<Bytes> kind = der::body(*field, der::OID, Rule::any);
  const std::optional<Bytes> p = kind ? der::body(*field, der::INTEGER, Rule::any) : std::nullopt;
  if (!p || !der::same(*kind, OID_PRIME_FIELD) || !field->empty()) return std::nullopt;
  const std::optional<Bytes> a = der::body(*curve, der::OCTET_STRING, Rule::any);
  const std::optional<Bytes> coef_b =
      a ? der::body(*curve, der::OCTET_STRING, Rule::any) : std::nullopt;
  if (!coef_b || (!curve->empty() && !bit_string(*curve)) || !curve->empty()) return std::nullopt;
  return Specified{*p, *a, *coef_b, *base, *order};
}

// The curve whose domain a specifiedCurve spells out exactly, or nothing.
const CurveInfo *specified_curve(Bytes params) {
  const std::optional<Specified> s = specified(params);
  if (!s) return nullptr;
  for (const CurveInfo &c : CURVES) {
    const EcDomain *d = c.domain;
    if (d && same_number(s->p, d->p) && same_number(s->a, d->a) && same_number(s->b, d->b) &&
        same_number(s->order, d->n) && same_base(c, s->base))
      return &c;
  }
  return nullptr;
}

// The curve of an EC key's parameters: a named curve, or one spelt out.
const CurveInfo *curve_of(Bytes params) {
  return !params.empty() && params[0] == der::SEQUENCE ? specified_curve(params)
                                                       : named_curve(params);
}

// AlgorithmIdentifier: SEQUENCE { OID, one optional parameter element }.
struct Algorithm {
  Bytes oid;
  Bytes params;  // the whole parameter element, empty when absent
};

std::optional<Algorithm> algorithm(Bytes &in) {
  const std::optional<Bytes> seq = der::body(in, der::SEQUENCE, Rule::any);
  if (!seq) return std::nullopt;
  Bytes b = *seq;
  const std::optional<Bytes> oid = der::body(b, der::OID, Rule::any);
  if (!oid) return std::nullopt;
  Algorithm a = {*oid, {}};
  if (!b.empty()) {
    const std::optional<der::Element> p = der::next(b, Rule::any);
    if (!p || !b.empty()) return std::nullopt;
    a.params = p->whole;
  }
  return a;
}

// The key an AlgorithmIdentifier names: RSA (parameters NULL or none), or EC
// and ECDH on a named curve; nothing for any other.
struct NamedKey {
  KeyForm form;
  const CurveInfo *curve = nullptr;
  bool ecdh = false;
};

std::optional<NamedKey> named_key(const Algorithm &a) {
  if (der::same(a.oid, OID_RSA)) {
    // NULL, or none; an empty element of tag 0 is read as none, as other
    // readers read it.
    constexpr uint8_t EMPTY_PARAMS[] = {0x00, 0x00};
    if (!a.params.empty() && !der::same(a.params, NULL_PARAMS) &&
        !der::same(a.params, EMPTY_PARAMS))
      return std::nullopt;
    return NamedKey{KeyForm::rsa};
  }
  const bool ecdh = der::same(a.oid, OID_EC_DH);
  const CurveInfo *c = curve_of(a.params);
  if ((!ecdh && !der::same(a.oid, OID_EC)) || !c) return std::nullopt;
  return NamedKey{KeyForm::ec, c, ecdh};
}

// The point of a key as SEC 1 encodes it, when this reader can read it:
// compressed forms only where compressed_ok.
bool point_readable(const CurveInfo &c, Bytes point) {
  return point.empty() || (point[0] != 0x02 && point[0] != 0x03) || c.compressed_ok;
}

void set_ec(const CurveInfo *c, Bytes point, Bytes d, bool ecdh, KeyNumbers &out) {
  out = {};
  out.form = KeyForm::ec;
  out.is_private = !d.empty();
  out.curve = c;
  out.ec = {c->curve, point, d, ecdh};
}

// The 44-byte Ed25519 SubjectPublicKeyInfo (RFC 8410) and the 48-byte
// PKCS#8 key: a fixed prefix, then the key or seed.
constexpr uint8_t ED25519_SPKI_PREFIX[] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                           0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
constexpr uint8_t ED25519_PKCS8_PREFIX[] = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                            0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};

bool read_ed25519(Bytes der, Bytes prefix, bool is_private, KeyNumbers &out) {
  if (der.size() != prefix.size() + ED25519_BYTES || !der::same(der.first(prefix.size()), prefix))
    return false;
  out = {};
  out.form = KeyForm::ed25519;
  out.is_private = is_private;
  out.ed25519 = der.subspan(prefix.size());
  return true;
}

}  // namespace

namespace {

// Of the public forms a private reading takes an Ed25519 key alone.
Outcome read_ed25519_public(Bytes der, KeyNumbers &out) {
  return read_ed25519(der, ED25519_SPKI_PREFIX, false, out) ? DONE : refused();
}

}  // namespace

// RSAPublicKey: SEQUENCE { INTEGER n, INTEGER e } and nothing after.
Outcome read_rsa_public(Bytes der, KeyNumbers &out) {
  const std::optional<Bytes> seq = der::body(der, der::SEQUENCE, Rule::any);
  if (!seq || !der.empty()) return refused();
  Bytes b = *seq;
  out = {};
  if (!number(b, out.rsa.n) || !number(b, out.rsa.e) || !b.empty()) return refused();
  return DONE;
}

// SubjectPublicKeyInfo: SEQUENCE { AlgorithmIdentifier, BIT STRING }: RSA
// (parameters NULL or none), EC and ECDH (a named curve), Ed25519 (the
// 44-byte form). X25519 and X448 are key-agreement keys of no algorithm here.
Outcome read_spki(Bytes der, KeyNumbers &out) {
  if (read_ed25519(der.first(std::min(der.size(), sizeof ED25519_SPKI_PREFIX + ED25519_BYTES)),
                   ED25519_SPKI_PREFIX, false, out))
    return DONE;
  const std::optional<Bytes> seq = der::body(der, der::SEQUENCE, Rule::any);
  if (!seq) return refused();
  Bytes b = *seq;
  const std::optional<Algorithm> alg = algorithm(b);
  const std::optional<Bytes> key = alg ? bit_string(b) : std::nullopt;
  const std::optional<NamedKey> named = key && b.empty() ? named_key(*alg) : std::nullopt;
  if (!named) return refused();
  if (named->form == KeyForm::rsa) return read_rsa_public(*key, out);
  if (key->empty() || !point_readable(*named->curve, *key)) return refused();
  set_ec(named->curve, *key, {}, named->ecdh, out);
  return DONE;
}

// RSAPrivateKey: SEQUENCE { INTEGER 0, n, e, d, p, q, dp, dq, qi } and no
// more; no number may be 0.
Outcome read_rsa_private(Bytes der, KeyNumbers &out) {
  const std::optional<Bytes> seq = der::body(der, der::SEQUENCE, Rule::any);
  if (!seq || !der.empty()) return refused();
  Bytes b = *seq;
  out = {};
  crypto::RsaNumbers &r = out.rsa;
  if (!small_int(b, 0)) return refused();
  for (std::span<const uint8_t> *n : {&r.n, &r.e, &r.d, &r.p, &r.q, &r.dp, &r.dq, &r.qi})
    if (!number(b, *n)) return refused();
  if (!b.empty()) return refused();
  out.is_private = true;
  return DONE;
}

// ECPrivateKey: SEQUENCE { INTEGER 1, OCTET STRING d, [0] curve OID
// (optional, the same as `outer` when both are given), [1] BIT STRING point
// (optional) }. A point the reader cannot read is left out: the key's point
// is then d times the generator, as it is when none is given.
Outcome read_sec1(Bytes der, const CurveInfo *outer, KeyNumbers &out) {
  const std::optional<Bytes> seq = der::body(der, der::SEQUENCE, Rule::any);
  if (!seq) return refused();
  Bytes b = *seq;
  const std::optional<Bytes> d =
      small_int(b, 1) ? der::body(b, der::OCTET_STRING, Rule::any) : std::nullopt;
  if (!d || d->empty()) return refused();
  const CurveInfo *c = outer;
  if (!b.empty() && b[0] == der::CONTEXT_0) {
    const std::optional<Bytes> params = der::body(b, der::CONTEXT_0, Rule::any);
    const CurveInfo *inner = params ? curve_of(*params) : nullptr;
    if (!inner || (outer && inner != outer)) return refused();
    c = inner;
  }
  if (!c) return refused();
  Bytes point;
  if (!b.empty() && b[0] == der::CONTEXT_1) {
    std::optional<Bytes> wrapped = der::body(b, der::CONTEXT_1, Rule::any);
    const std::optional<Bytes> bits = wrapped ? bit_string(*wrapped) : std::nullopt;
    if (!bits || !wrapped->empty()) return refused();
    if (point_readable(*c, *bits)) point = *bits;
  }
  set_ec(c, point, *d, false, out);
  return DONE;
}

// PrivateKeyInfo: SEQUENCE { INTEGER 0, AlgorithmIdentifier, OCTET STRING }
// and no more: an RSA, EC or ECDH key inside, or the 48-byte Ed25519 form.
Outcome read_pkcs8(Bytes der, KeyNumbers &out) {
  if (read_ed25519(der, ED25519_PKCS8_PREFIX, true, out)) return DONE;
  const std::optional<Bytes> seq = der::body(der, der::SEQUENCE, Rule::any);
  if (!seq || !der.empty()) return refused();
  Bytes b = *seq;
  const std::optional<Algorithm> alg = small_int(b, 0) ? algorithm(b) : std::nullopt;
  const std::optional<Bytes> key = alg ? der::body(b, der::OCTET_STRING, Rule::any) : std::nullopt;
  const std::optional<NamedKey> named =
      key && !key->empty() && b.empty() ? named_key(*alg) : std::nullopt;
  if (!named) return refused();
  if (named->form == KeyForm::rsa) return read_rsa_private(*key, out);
  const Outcome r = read_sec1(*key, named->curve, out);
  out.ec.ecdh = named->ecdh;
  return r;
}

// ---------------------------------------------------------------------------
// Certificates
// ---------------------------------------------------------------------------

namespace {

constexpr uint8_t ISSUER_UNIQUE_ID = 0x81;  // [1] IMPLICIT BIT STRING
constexpr uint8_t SUBJECT_UNIQUE_ID = 0x82;
constexpr uint8_t HIGHEST_VERSION = 2;  // v3; the INTEGER counts from 0

// [0] EXPLICIT INTEGER 0, 1 or 2 (v1 to v3), when present; absent is v1.
std::optional<uint8_t> read_version(Bytes &tbs) {
  if (tbs.empty() || tbs[0] != der::CONTEXT_0) return 0;
  std::optional<Bytes> v = der::body(tbs, der::CONTEXT_0, Rule::shortest);
  const std::optional<Bytes> n = v ? der::body(*v, der::INTEGER, Rule::shortest) : std::nullopt;
  if (!n || !v->empty() || n->size() != 1 || (*n)[0] > HIGHEST_VERSION) return std::nullopt;
  return (*n)[0];
}

// What may follow the key in a tbsCertificate: the two unique identifiers
// (from v2) and the extensions (v3), each at most once and in this order.
bool tail_fits(Bytes tbs, uint8_t version) {
  uint8_t last = 0;
  while (!tbs.empty()) {
    const std::optional<der::Element> e = der::next(tbs, Rule::shortest);
    if (!e) return false;
    const bool known =
        (version >= 1 && (e->tag == ISSUER_UNIQUE_ID || e->tag == SUBJECT_UNIQUE_ID)) ||
        (version >= 2 && e->tag == der::CONTEXT_3);
    if (!known || e->tag <= last) return false;
    last = e->tag;
  }
  return true;
}

}  // namespace

Outcome read_certificate(Bytes der, KeyNumbers &out) {
  // Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signature }
  const std::optional<Bytes> cert = der::body(der, der::SEQUENCE, Rule::shortest);
  if (!cert || !der.empty()) return refused();
  Bytes fields = *cert;
  const std::optional<Bytes> tbs = der::body(fields, der::SEQUENCE, Rule::shortest);
  const std::optional<der::Element> outer_alg =
      tbs ? der::take(fields, der::SEQUENCE, Rule::shortest) : std::nullopt;
  if (!outer_alg || !der::take(fields, der::BIT_STRING, Rule::shortest) || !fields.empty())
    return refused();

  // tbsCertificate: [0] version, serial, signature, issuer, validity,
  // subject, subjectPublicKeyInfo, then the optional tail.
  Bytes t = *tbs;
  const std::optional<uint8_t> version = read_version(t);
  if (!version || !der::take(t, der::INTEGER, Rule::shortest)) return refused();
  const std::optional<der::Element> inner_alg = der::take(t, der::SEQUENCE, Rule::shortest);
  // The algorithm is named twice and must be named alike (RFC 5280 4.1.1.2).
  if (!inner_alg || !der::same(inner_alg->whole, outer_alg->whole)) return refused();
  for (int field = 0; field < 3; ++field)  // issuer, validity, subject
    if (!der::take(t, der::SEQUENCE, Rule::shortest)) return refused();
  const std::optional<der::Element> spki = der::take(t, der::SEQUENCE, Rule::shortest);
  if (!spki || !tail_fits(t, *version)) return refused();
  return read_spki(spki->whole, out);
}

// ---------------------------------------------------------------------------
// Key texts
// ---------------------------------------------------------------------------

namespace {

Outcome read_form(Label label, Bytes der, KeyNumbers &out) {
  switch (label) {
    case Label::rsa_public:
      return read_rsa_public(der, out);
    case Label::spki:
      return read_spki(der, out);
    case Label::rsa_private:
      return read_rsa_private(der, out);
    case Label::sec1:
      return read_sec1(der, nullptr, out);
    case Label::pkcs8:
      return read_pkcs8(der, out).ok() ? DONE : read_ed25519_public(der, out);
    case Label::certificate:
      return read_certificate(der, out);
    case Label::encrypted_private:
      break;
  }
  return refused();
}

// The first of `labels` whose block is found decides; nothing when none is.
std::optional<Outcome> read_labels(const char *text, std::span<const Label> labels, ReadKey &out) {
  for (const Label l : labels) {
    size_t len = 0;
    const std::optional<Outcome> r = read_pem(text, l, out.der, len);
    if (!r) continue;
    if (!r->ok()) return r;
    return read_form(l, {out.der.data(), len}, out.num).ok() ? DONE : refused();
  }
  return std::nullopt;
}

// Every CERTIFICATE block in turn must read; the key is the first one's.
Outcome read_certificates(const char *text, ReadKey &out) {
  bool any = false;
  for (size_t at = 0; text[at] != '\0';) {
    ReadKey block;
    size_t len = 0, used = 0;
    const std::optional<Outcome> r = read_pem(text + at, Label::certificate, block.der, len, &used);
    // A begin marker without its block is a block that does not read.
    if (!r) {
      if (std::strstr(text + at, marker(Label::certificate).begin)) return refused();
      break;
    }
    if (r->no_memory()) return NO_MEMORY;
    at += used;
    if (!r->ok() || !read_certificate({block.der.data(), len}, block.num).ok()) return refused();
    if (!any) out = std::move(block);
    any = true;
  }
  return any ? DONE : refused();
}

constexpr Label PUBLIC_LABELS[] = {Label::rsa_public, Label::spki};
constexpr Label PRIVATE_LABELS[] = {Label::rsa_private, Label::sec1, Label::pkcs8,
                                    Label::encrypted_private};

Outcome read_pem_text(const char *text, bool private_key, ReadKey &out) {
  const size_t n = strnlen(text, PEM_TEXT_MAX + 1);
  if (n == 0 || n > PEM_TEXT_MAX) return refused();
  const std::optional<Outcome> r = read_labels(
      text,
      private_key ? std::span<const Label>(PRIVATE_LABELS) : std::span<const Label>(PUBLIC_LABELS),
      out);
  if (r && !r->refused()) return *r;
  if (private_key) return refused();
  return read_certificates(text, out);
}

using DerReader = Outcome (*)(Bytes, KeyNumbers &);

// Bare DER is one structure: what a PEM body may carry after its
// SubjectPublicKeyInfo, base64url DER may not.
Outcome read_whole_spki(Bytes der, KeyNumbers &out) {
  Bytes rest = der;
  if (!der::next(rest, Rule::any) || !rest.empty()) return refused();
  return read_spki(der, out);
}

Outcome read_der_text(const char *text, bool private_key, ReadKey &out) {
  const std::string_view s(text);
  if (s.size() > b64url::encoded_len(DER_MAX)) return refused();
  out.der = WipedHeap(b64url::decoded_max(s.size()));
  if (!out.der) return NO_MEMORY;
  const std::optional<size_t> len = b64url::decode(s, out.der.span());
  if (!len) return refused();
  const Bytes der(out.der.data(), *len);
  constexpr DerReader PUBLIC_FORMS[] = {read_rsa_public, read_whole_spki};
  constexpr DerReader PRIVATE_FORMS[] = {
      read_ed25519_public, read_pkcs8, read_rsa_private,
      [](Bytes d, KeyNumbers &o) { return read_sec1(d, nullptr, o); }};
  for (const DerReader f : private_key ? std::span<const DerReader>(PRIVATE_FORMS)
                                       : std::span<const DerReader>(PUBLIC_FORMS))
    if (f(der, out.num).ok()) return DONE;
  return refused();
}

}  // namespace

Outcome read_key(const char *text, Reading reading, ReadKey &out) {
  out.num = {};
  return reading.der_b64url ? read_der_text(text, reading.private_key, out)
                            : read_pem_text(text, reading.private_key, out);
}

Outcome load_numbers(const KeyNumbers &num, crypto::Key &key) {
  key.reset();
  switch (num.form) {
    case KeyForm::ed25519:
      break;
    case KeyForm::rsa:
      return crypto::load_rsa(num.rsa, crypto::Check::as_read, key);
    case KeyForm::ec:
      return crypto::load_ec(num.ec, crypto::Check::as_read, key);
  }
  return DONE;
}

}  // namespace jwtlens::keys
