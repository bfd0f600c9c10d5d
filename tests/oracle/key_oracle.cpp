// The key reader against Mbed TLS's own readers (mbedtls_pk_parse_key,
// mbedtls_pk_parse_public_key, mbedtls_x509_crt_parse), taken as an oracle:
// every key text given, and a number of random edits of each (truncations,
// flipped and replaced bytes, changed lengths and tags, trailing data, on
// the text and on the DER inside its armour), must get the same verdict and,
// when both read a key, the same numbers. The exceptions are the library's
// own rules: Ed25519 keys (which Mbed TLS does not read), X25519 and X448
// keys (which the library refuses), certificates, whose DER the library
// reads more strictly and only unedited ones are compared, and EC keys that
// spell their curve out in full, whose parameters OpenSSL judges in Mbed
// TLS's place (see "specified curves" below).
//
//   key_oracle SEED EDITS FILE...
//
// A key text is PEM, or base64url DER when its name ends in ".der.b64url";
// each is read both as a public and as a private key. Exit status 1 names
// the first disagreements with the seed that replays them (KEY_ORACLE_ALL=1:
// every one; KEY_ORACLE_FULL=1: with the whole text).
#include <mbedtls/asn1.h>
#include <mbedtls/base64.h>
#include <mbedtls/bignum.h>
#include <mbedtls/ecp.h>
#include <mbedtls/pem.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <mbedtls/x509_crt.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/rng.h"
#include "jwt/base64url.h"
#include "jwt/key_reader.h"

namespace {

using namespace jwtlens;
using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------- what a reader made

// A verdict and, for a key, its numbers as minimal big-endian hex strings.
struct Reading {
  bool ok = false;
  bool skip = false;  // a key the two may differ on by design
  std::string kind;   // "rsa" or "ec:<curve>"
  std::vector<std::string> numbers;
};

std::string hex(std::span<const uint8_t> b) {
  size_t i = 0;
  while (i < b.size() && b[i] == 0) i++;
  std::string out;
  char buf[3];
  for (; i < b.size(); i++) {
    std::snprintf(buf, sizeof buf, "%02x", b[i]);
    out += buf;
  }
  return out;
}

std::string hex(const mbedtls_mpi &x) {
  std::vector<uint8_t> b(mbedtls_mpi_size(&x));
  if (mbedtls_mpi_write_binary(&x, b.data(), b.size()) != 0) return "?";
  return hex(b);
}

// The curves of the reader by Mbed TLS's group ids.
const char *curve_name(mbedtls_ecp_group_id id) {
  switch (id) {
    case MBEDTLS_ECP_DP_SECP256R1:
      return "p256";
    case MBEDTLS_ECP_DP_SECP384R1:
      return "p384";
    case MBEDTLS_ECP_DP_SECP521R1:
      return "p521";
    case MBEDTLS_ECP_DP_SECP192R1:
      return "p192";
    case MBEDTLS_ECP_DP_SECP224R1:
      return "p224";
    case MBEDTLS_ECP_DP_SECP192K1:
      return "k192";
    case MBEDTLS_ECP_DP_SECP224K1:
      return "k224";
    case MBEDTLS_ECP_DP_SECP256K1:
      return "k256";
    case MBEDTLS_ECP_DP_BP256R1:
      return "bp256";
    case MBEDTLS_ECP_DP_BP384R1:
      return "bp384";
    case MBEDTLS_ECP_DP_BP512R1:
      return "bp512";
    default:
      return nullptr;
  }
}

const char *curve_name(crypto::Curve c) {
  constexpr const char *NAMES[] = {"p256", "p384", "p521",  "p192",  "p224", "k192",
                                   "k224", "k256", "bp256", "bp384", "bp512"};
  return NAMES[static_cast<size_t>(c)];
}

// ---------------------------------------------------------------- Mbed TLS

struct Pk {
  mbedtls_pk_context ctx;
  Pk() { mbedtls_pk_init(&ctx); }
  ~Pk() { mbedtls_pk_free(&ctx); }
};

struct Crt {
  mbedtls_x509_crt ctx;
  Crt() { mbedtls_x509_crt_init(&ctx); }
  ~Crt() { mbedtls_x509_crt_free(&ctx); }
};

struct Mpi {
  mbedtls_mpi v;
  Mpi() { mbedtls_mpi_init(&v); }
  ~Mpi() { mbedtls_mpi_free(&v); }
};

Reading numbers_of(const mbedtls_pk_context &pk, bool priv) {
  Reading r;
  r.ok = true;
  const mbedtls_pk_type_t type = mbedtls_pk_get_type(&pk);
  if (type == MBEDTLS_PK_RSA) {
    r.kind = "rsa";
    Mpi n, p, q, d, e;
    mbedtls_rsa_export(mbedtls_pk_rsa(pk), &n.v, priv ? &p.v : nullptr, priv ? &q.v : nullptr,
                       priv ? &d.v : nullptr, &e.v);
    r.numbers = {hex(n.v), hex(e.v)};
    if (priv) {
      Mpi dp, dq, qi;
      mbedtls_rsa_export_crt(mbedtls_pk_rsa(pk), &dp.v, &dq.v, &qi.v);
      for (const Mpi *m : {&d, &p, &q, &dp, &dq, &qi}) r.numbers.push_back(hex(m->v));
    }
    return r;
  }
  const mbedtls_ecp_keypair *kp = mbedtls_pk_ec(pk);
  const mbedtls_ecp_group_id id = mbedtls_ecp_keypair_get_group_id(kp);
  const char *name = curve_name(id);
  if (!name) {  // X25519, X448: refused by the library
    r.skip = true;
    r.kind = "montgomery";
    return r;
  }
  r.kind = std::string("ec:") + name;
  if (priv) {
    Mpi d;
    mbedtls_ecp_export(kp, nullptr, &d.v, nullptr);
    r.numbers = {hex(d.v)};
  }
  return r;
}

Reading mbedtls_read(const Bytes &input, bool priv, bool pem) {
  Pk pk;
  const int rc =
      priv ? mbedtls_pk_parse_key(&pk.ctx, input.data(), input.size(), nullptr, 0, jwt_rng, nullptr)
           : mbedtls_pk_parse_public_key(&pk.ctx, input.data(), input.size());
  if (rc == 0) return numbers_of(pk.ctx, priv);
  const std::string text(input.begin(), input.end());
  if (priv || !pem || text.find("-----BEGIN CERTIFICATE-----") == std::string::npos) return {};
  Crt crt;
  if (mbedtls_x509_crt_parse(&crt.ctx, input.data(), input.size()) != 0) return {};
  return numbers_of(crt.ctx.pk, false);
}

// ---------------------------------------------------------------- the library

Reading our_read(const std::string &text, bool priv, bool der) {
  keys::ReadKey read;
  if (!keys::read_key(text.c_str(), {priv, der}, read).ok()) return {};
  crypto::Key key;
  if (!keys::load_numbers(read.num, key).ok()) return {};
  const keys::KeyNumbers &n = read.num;
  Reading r;
  r.ok = true;
  switch (n.form) {
    case keys::KeyForm::ed25519:
      r.skip = true;
      r.kind = "ed25519";
      return r;
    case keys::KeyForm::rsa:
      r.kind = "rsa";
      r.numbers = {hex(n.rsa.n), hex(n.rsa.e)};
      if (n.is_private)
        for (auto s : {n.rsa.d, n.rsa.p, n.rsa.q, n.rsa.dp, n.rsa.dq, n.rsa.qi})
          r.numbers.push_back(hex(s));
      return r;
    case keys::KeyForm::ec:
      r.kind = std::string("ec:") + curve_name(n.ec.curve);
      if (n.is_private) r.numbers = {hex(n.ec.d)};
      return r;
  }
  return r;
}

// ---------------------------------------------------------------- specified curves

// Where an EC key spells its curve out (ECParameters with a specifiedCurve),
// Mbed TLS's verdict on the text is not used: it refuses every such key with
// an uncompressed base point and every one on P-256, P-384 or P-521 (it keeps
// their a = -3 implicit and compares the given a with 0), ignores what follows
// the order, and takes the parameters in an element of any tag. Instead the
// OpenSSL library names the curve of the parameters alone, and Mbed TLS reads
// the key with that curve's OID in their place: the rest of the key is its to
// judge, as for every other key. The library refuses by design some domains
// OpenSSL names all the same (acceptable).

// The DER of the first block of `labels` that Mbed TLS's PEM reader finds,
// and its label.
std::optional<Bytes> mbedtls_pem_der(const Bytes &text, std::initializer_list<const char *> labels,
                                     std::string &label) {
  for (const char *l : labels) {
    const std::string begin = std::string("-----BEGIN ") + l + "-----";
    const std::string end = std::string("-----END ") + l + "-----";
    mbedtls_pem_context pem;
    mbedtls_pem_init(&pem);
    size_t used = 0, len = 0;
    const int rc =
        mbedtls_pem_read_buffer(&pem, begin.c_str(), end.c_str(), text.data(), nullptr, 0, &used);
    std::optional<Bytes> der;
    if (rc == 0) {
      const unsigned char *buf = mbedtls_pem_get_buffer(&pem, &len);
      der = Bytes(buf, buf + len);
      label = l;
    }
    mbedtls_pem_free(&pem);
    if (rc != MBEDTLS_ERR_PEM_NO_HEADER_FOOTER_PRESENT) return der;
  }
  return std::nullopt;
}

// Where the first ECParameters with a prime-field specifiedCurve lie in a
// DER text, found by Mbed TLS's ASN.1 reader: an element (of any tag) whose
// contents are an INTEGER and a SEQUENCE that starts with the prime-field OID.
struct Span {
  size_t start = 0, stop = 0;
};

std::optional<Span> specified_domain(const Bytes &der) {
  constexpr uint8_t PRIME_FIELD[] = {0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x01, 0x01};
  unsigned char *const base = const_cast<unsigned char *>(der.data());
  unsigned char *const end = base + der.size();
  for (size_t at = 0; at + 1 < der.size(); at++) {
    unsigned char *q = base + at + 1;
    size_t len = 0, inner = 0;
    if (mbedtls_asn1_get_len(&q, end, &len)) continue;
    const unsigned char *stop = q + len;
    if (mbedtls_asn1_get_tag(&q, stop, &inner, MBEDTLS_ASN1_INTEGER)) continue;
    q += inner;
    if (mbedtls_asn1_get_tag(&q, stop, &inner, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) ||
        inner < sizeof PRIME_FIELD || std::memcmp(q, PRIME_FIELD, sizeof PRIME_FIELD) != 0)
      continue;
    return Span{at, static_cast<size_t>(stop - base)};
  }
  return std::nullopt;
}

// The curve OpenSSL names for ECParameters, of the four the library takes
// spelt out, with its OID element; nothing for any other.
struct Named {
  const char *kind;
  Bytes oid;
};

std::optional<Named> openssl_curve(const Bytes &params) {
  static const Named CURVES[] = {
      {"prime256v1", {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07}},
      {"secp384r1", {0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x22}},
      {"secp521r1", {0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x23}},
      {"secp256k1", {0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x0a}},
  };
  const unsigned char *p = params.data();
  EVP_PKEY *key = d2i_KeyParams(EVP_PKEY_EC, nullptr, &p, static_cast<long>(params.size()));
  char name[64] = "";
  size_t len = 0;
  const bool named =
      key && p == params.data() + params.size() &&
      EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &len);
  EVP_PKEY_free(key);
  for (const Named &c : CURVES)
    if (named && std::strcmp(c.kind, name) == 0) return c;
  return std::nullopt;
}

// Whether the library may take ECParameters whose curve OpenSSL names: they
// must read with Mbed TLS's ASN.1 reader (OpenSSL's takes lengths of any
// size) and carry nothing the library refuses by design: another tag than
// SEQUENCE, a version other than 1, a seed that is not whole bytes, a hybrid
// base point (06 or 07), or something after the order other than a cofactor
// of 1.
bool acceptable(const Bytes &params) {
  constexpr int SEQUENCE = MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE;
  unsigned char *p = const_cast<unsigned char *>(params.data());
  const unsigned char *end = p + params.size();
  size_t len = 0;
  int version = 0;
  if (mbedtls_asn1_get_tag(&p, end, &len, SEQUENCE) || mbedtls_asn1_get_int(&p, end, &version) ||
      version != 1 || mbedtls_asn1_get_tag(&p, end, &len, SEQUENCE))
    return false;
  p += len;  // the field, which OpenSSL has read
  if (mbedtls_asn1_get_tag(&p, end, &len, SEQUENCE)) return false;
  unsigned char *curve = p;
  const unsigned char *curve_end = p + len;
  for (int i = 0; i < 2; i++) {  // a, b
    if (mbedtls_asn1_get_tag(&curve, curve_end, &len, MBEDTLS_ASN1_OCTET_STRING)) return false;
    curve += len;
  }
  if (curve != curve_end &&
      (mbedtls_asn1_get_tag(&curve, curve_end, &len, MBEDTLS_ASN1_BIT_STRING) || len == 0 ||
       *curve != 0 || curve + len != curve_end))
    return false;
  p = const_cast<unsigned char *>(curve_end);
  if (mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_OCTET_STRING) || len == 0 || *p == 0x06 ||
      *p == 0x07)
    return false;
  p += len;
  if (mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_INTEGER)) return false;
  p += len;
  Mpi cofactor;
  return p == end || (!mbedtls_asn1_get_mpi(&p, end, &cofactor.v) &&
                      mbedtls_mpi_cmp_int(&cofactor.v, 1) == 0 && p == end);
}

void put_length(Bytes &out, size_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
    return;
  }
  Bytes digits;
  for (; n; n >>= 8) digits.insert(digits.begin(), static_cast<uint8_t>(n));
  out.push_back(static_cast<uint8_t>(0x80 | digits.size()));
  out.insert(out.end(), digits.begin(), digits.end());
}

// The elements of der[from, to) with der[at.start, at.stop) replaced by
// `with` and the lengths of the elements around it written anew; `done`
// tells whether the span was reached.
Bytes splice(const Bytes &der, size_t from, size_t to, Span at, const Bytes &with, bool &done) {
  Bytes out;
  size_t i = from;
  while (i < to) {
    if (i == at.start) {
      out.insert(out.end(), with.begin(), with.end());
      i = at.stop;
      done = true;
      continue;
    }
    unsigned char *q = const_cast<unsigned char *>(der.data()) + i + 1;
    size_t len = 0;
    if (mbedtls_asn1_get_len(&q, der.data() + to, &len)) break;
    const size_t body = static_cast<size_t>(q - der.data()), next = body + len;
    if (at.start >= body && at.stop <= next && !done) {
      const Bytes inner = splice(der, body, next, at, with, done);
      out.push_back(der[i]);
      put_length(out, inner.size());
      out.insert(out.end(), inner.begin(), inner.end());
    } else {
      out.insert(out.end(), der.begin() + static_cast<std::ptrdiff_t>(i),
                 der.begin() + static_cast<std::ptrdiff_t>(next));
    }
    i = next;
  }
  out.insert(out.end(), der.begin() + static_cast<std::ptrdiff_t>(i),
             der.begin() + static_cast<std::ptrdiff_t>(to));
  return out;
}

std::string b64_encode(const Bytes &b);

// The reading a key text with a specified curve must get, or nothing when
// it holds none.
std::optional<Reading> specified_reading(const Bytes &input, bool priv, bool pem) {
  std::string label;
  const std::optional<Bytes> der =
      !pem   ? input
      : priv ? mbedtls_pem_der(input, {"RSA PRIVATE KEY", "EC PRIVATE KEY", "PRIVATE KEY"}, label)
             : mbedtls_pem_der(input, {"RSA PUBLIC KEY", "PUBLIC KEY", "CERTIFICATE"}, label);
  const std::optional<Span> at = der ? specified_domain(*der) : std::nullopt;
  if (!at) return std::nullopt;
  const Bytes params(der->begin() + static_cast<std::ptrdiff_t>(at->start),
                     der->begin() + static_cast<std::ptrdiff_t>(at->stop));
  const std::optional<Named> curve = openssl_curve(params);
  if (!curve || !acceptable(params)) return Reading{};
  bool done = false;
  const Bytes named = splice(*der, 0, der->size(), *at, curve->oid, done);
  if (!done) return Reading{};
  if (!pem) return mbedtls_read(named, priv, false);
  const std::string text =
      "-----BEGIN " + label + "-----\n" + b64_encode(named) + "-----END " + label + "-----\n";
  Bytes armoured(text.begin(), text.end());
  armoured.push_back(0);
  return mbedtls_read(armoured, priv, true);
}

// ---------------------------------------------------------------- inputs and edits

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool ends_with(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The DER of a key text and how to write an edited DER back as that form.
struct Armour {
  std::string head, tail;  // PEM: the text around the body; empty for DER
  bool der = false;
};

std::optional<Bytes> b64_decode(const std::string &s) {
  Bytes out(s.size());
  size_t n = 0;
  if (mbedtls_base64_decode(out.data(), out.size(), &n,
                            reinterpret_cast<const unsigned char *>(s.data()), s.size()) != 0)
    return std::nullopt;
  out.resize(n);
  return out;
}

std::string b64_encode(const Bytes &b) {
  std::string out(b.size() * 2 + 8, '\0');
  size_t n = 0;
  mbedtls_base64_encode(reinterpret_cast<unsigned char *>(out.data()), out.size(), &n, b.data(),
                        b.size());
  out.resize(n);
  std::string wrapped;
  for (size_t i = 0; i < out.size(); i += 64) wrapped += out.substr(i, 64) + "\n";
  return wrapped;
}

// The DER inside the first block of a PEM text, or of a base64url text.
std::optional<Bytes> der_of(const std::string &text, bool der, Armour &a) {
  a.der = der;
  if (der) {
    Bytes out(text.size());
    const std::optional<size_t> n = b64url::decode(text, out);
    if (!n) return std::nullopt;
    out.resize(*n);
    return out;
  }
  const size_t begin = text.find("-----BEGIN ");
  const size_t body = begin == std::string::npos ? begin : text.find('\n', begin);
  const size_t end = body == std::string::npos ? body : text.find("-----END ", body);
  if (end == std::string::npos) return std::nullopt;
  a.head = text.substr(0, body + 1);
  a.tail = text.substr(end);
  std::string b64;
  for (char c : text.substr(body + 1, end - body - 1))
    if (c != '\n' && c != '\r') b64 += c;
  return b64_decode(b64);
}

std::string armoured(const Bytes &der, const Armour &a) {
  if (!a.der) return a.head + b64_encode(der) + a.tail;
  std::string out(b64url::encoded_len(der.size()) + 1, '\0');
  b64url::encode(der, std::span(out.data(), out.size()));
  return std::string(out.c_str());
}

// One random edit of DER bytes: the kinds of damage a reader must survive.
Bytes edit_der(Bytes d, std::mt19937_64 &rng, std::string &what) {
  if (d.empty()) return d;
  const auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
  const size_t at = pick(d.size());
  switch (pick(7)) {
    case 0:
      what = "truncated at " + std::to_string(at);
      d.resize(at);
      break;
    case 1:
      what = "bit flipped at " + std::to_string(at);
      d[at] ^= static_cast<uint8_t>(1u << pick(8));
      break;
    case 2:
      what = "byte replaced at " + std::to_string(at);
      d[at] = static_cast<uint8_t>(rng());
      break;
    case 3:
      what = "length changed at " + std::to_string(at);
      d[at] = static_cast<uint8_t>(d[at] + (pick(2) ? 1 : -1));
      break;
    case 4: {
      static constexpr uint8_t TAGS[] = {0x02, 0x03, 0x04, 0x05, 0x06, 0x30, 0x31, 0xa0, 0xa1};
      what = "tag changed at " + std::to_string(at);
      d[at] = TAGS[pick(std::size(TAGS))];
      break;
    }
    case 5:
      what = "trailing data";
      for (size_t i = 0, n = 1 + pick(4); i < n; i++) d.push_back(static_cast<uint8_t>(rng()));
      break;
    default:
      what = "byte removed at " + std::to_string(at);
      d.erase(d.begin() + static_cast<std::ptrdiff_t>(at));
      break;
  }
  return d;
}

// One random edit of the text itself.
std::string edit_text(std::string t, std::mt19937_64 &rng, std::string &what) {
  if (t.empty()) return t;
  const size_t at = static_cast<size_t>(rng() % t.size());
  if (rng() % 2) {
    what = "text cut at " + std::to_string(at);
    t.resize(at);
  } else {
    what = "text byte changed at " + std::to_string(at);
    t[at] = static_cast<char>(1 + rng() % 255);
  }
  return t;
}

// ---------------------------------------------------------------- comparing

const size_t REPORTED = std::getenv("KEY_ORACLE_ALL") ? SIZE_MAX : 20;

struct Tally {
  size_t compared = 0, failures = 0;
  uint64_t seed = 0;
};

std::string show(const Reading &r) {
  if (!r.ok) return "refused";
  std::string s = r.kind;
  for (const std::string &n : r.numbers) s += " " + n.substr(0, 16);
  return s;
}

void compare(const std::string &text, bool der, const std::string &what, Tally &t) {
  Bytes input(text.begin(), text.end());
  if (der) {
    Armour a;
    const std::optional<Bytes> raw = der_of(text, true, a);
    if (!raw)
      input.clear();
    else
      input = *raw;
  } else {
    input.push_back(0);  // Mbed TLS reads PEM with its NUL
  }
  for (const bool priv : {false, true}) {
    const Reading ours = our_read(text, priv, der);
    const std::optional<Reading> specified =
        der && input.empty() ? std::nullopt : specified_reading(input, priv, !der);
    const Reading theirs = der && input.empty() ? Reading{}
                           : specified          ? *specified
                                                : mbedtls_read(input, priv, !der);
    t.compared++;
    if (ours.skip || theirs.skip) {
      // Ed25519 is the library's own; X25519 and X448 it refuses.
      const bool fine = (ours.skip && !theirs.ok) || (theirs.skip && !ours.ok);
      if (fine) continue;
    }
    if (ours.ok == theirs.ok && ours.kind == theirs.kind && ours.numbers == theirs.numbers)
      continue;
    if (++t.failures <= REPORTED)
      std::fprintf(
          stderr, "DIFFERENT (%s, %s reading): ours %s, Mbed TLS %s\n%s\n", what.c_str(),
          priv ? "private" : "public", show(ours).c_str(), show(theirs).c_str(),
          text.substr(0, std::getenv("KEY_ORACLE_FULL") ? std::string::npos : 200).c_str());
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: key_oracle SEED EDITS FILE...\n");
    return 2;
  }
  Tally t;
  t.seed = std::stoull(argv[1]);
  const size_t edits = std::stoul(argv[2]);
  std::mt19937_64 rng(t.seed);
  for (int i = 3; i < argc; i++) {
    const std::string path = argv[i];
    const std::string text = slurp(path);
    const bool der = ends_with(path, ".der.b64url");
    const bool certificate = text.find("CERTIFICATE") != std::string::npos;
    compare(text, der, path, t);
    if (certificate) continue;  // edits of certificates are read more strictly here
    Armour a;
    const std::optional<Bytes> body = der_of(text, der, a);
    for (size_t e = 0; e < edits; e++) {
      std::string what;
      const std::string edited = body && rng() % 4 != 0 ? armoured(edit_der(*body, rng, what), a)
                                                        : edit_text(text, rng, what);
      compare(edited, der, path + ": " + what, t);
    }
  }
  std::printf("%zu readings compared with Mbed TLS, %zu different\n", t.compared, t.failures);
  if (t.failures)
    std::fprintf(stderr, "seed %llu: replay with key_oracle %llu %zu ...\n",
                 static_cast<unsigned long long>(t.seed), static_cast<unsigned long long>(t.seed),
                 edits);
  return t.failures ? 1 : 0;
}
