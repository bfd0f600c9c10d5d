// The two forms of an ECDSA signature: raw r || s in tokens, DER for the
// crypto library. Raw to DER for verification, DER to raw for signing.
#include "jwt/ecdsa_sig.h"

#include <cstring>
#include <optional>

#include "jwt/der.h"

namespace jwtlens {

namespace {

// ---------------------------------------------------------------- raw to DER

// An INTEGER holds the value without its leading zero bytes (at least one
// byte stays), behind a 0x00 when the top bit is set, so it reads as positive.
struct DerInteger {
  std::span<const unsigned char> digits;
  size_t pad;
  size_t content() const { return pad + digits.size(); }
  size_t size() const { return 2 + content(); }
};

DerInteger minimal_integer(std::span<const unsigned char> v) {
  size_t skip = 0;
  while (skip + 1 < v.size() && v[skip] == 0) skip++;
  const auto digits = v.subspan(skip);
  return {digits, digits[0] >= 0x80 ? size_t{1} : size_t{0}};
}

unsigned char *put_integer(unsigned char *o, const DerInteger &x) {
  *o++ = 0x02;
  *o++ = static_cast<unsigned char>(x.content());
  if (x.pad) *o++ = 0x00;
  std::memcpy(o, x.digits.data(), x.digits.size());
  return o + x.digits.size();
}

}  // namespace

int32_t ecdsa_raw_to_der(std::span<const unsigned char> raw, EcdsaDer &der) {
  const size_t n = raw.size() / 2;
  if (n == 0 || raw.size() != 2 * n) return -1;
  const DerInteger r = minimal_integer(raw.first(n));
  const DerInteger s = minimal_integer(raw.subspan(n));
  const size_t body = r.size() + s.size();
  // One length byte per INTEGER; the SEQUENCE takes the 0x81 form from 128 on.
  if (r.content() > 127 || s.content() > 127 || body > 255) return -1;

  unsigned char *o = der.data();
  *o++ = 0x30;
  if (body >= 128) *o++ = 0x81;
  *o++ = static_cast<unsigned char>(body);
  o = put_integer(o, r);
  o = put_integer(o, s);
  return static_cast<int32_t>(o - der.data());
}

// ---------------------------------------------------------------- DER to raw

namespace {

// The SEQUENCE and its INTEGERs take these length forms only: an INTEGER its
// one-byte short form, the SEQUENCE that or 0x81 and one byte.
constexpr size_t SHORT_HEADER = 2;
constexpr size_t LONG_HEADER = 3;

size_t header_size(const der::Element &e) { return e.whole.size() - e.body.size(); }

// The next INTEGER off `in`, at most n + 1 bytes in the short length form; a
// leading 0x00 is dropped, after which at most n bytes may remain. The value
// is written right-aligned into out[0, n).
bool read_integer(der::Bytes &in, size_t n, unsigned char *out) {
  const std::optional<der::Element> e = der::take(in, der::INTEGER, der::Rule::any);
  if (!e || header_size(*e) != SHORT_HEADER || e->body.size() > n + 1) return false;
  der::Bytes v = e->body;
  if (!v.empty() && v[0] == 0x00) v = v.subspan(1);
  if (v.size() > n) return false;
  std::memset(out, 0, n - v.size());
  std::memcpy(out + (n - v.size()), v.data(), v.size());
  return true;
}

}  // namespace

// The sequence length is checked against the signature's end only: the
// INTEGERs are read from the bytes after its header, and bytes after s are
// ignored.
int32_t ecdsa_der_to_raw(std::span<const unsigned char> der, size_t n, unsigned char *raw_out) {
  der::Bytes in = der;
  const std::optional<der::Element> seq = der::take(in, der::SEQUENCE, der::Rule::any);
  if (!seq || header_size(*seq) > LONG_HEADER || header_size(*seq) >= der.size()) return -1;
  der::Bytes ints = der.subspan(header_size(*seq));
  if (!read_integer(ints, n, raw_out) || !read_integer(ints, n, raw_out + n)) return -1;
  return 0;
}

}  // namespace jwtlens
