// The two forms of an ECDSA signature: raw r || s in tokens, DER for the
// crypto library. Raw to DER for verification, DER to raw for signing.
#include "jwt/ecdsa_sig.h"

#include <cstring>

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

// One INTEGER at der[pos]: its tag and one-byte length l <= n + 1 and its
// value all lie within der; a leading 0x00 is dropped, after which l <= n.
// The value is written right-aligned into out[0, n); pos moves past it.
int32_t read_integer(std::span<const unsigned char> der, size_t &pos, size_t n,
                     unsigned char *out) {
  if (der.size() - pos < 2 || der[pos] != 0x02) return -1;
  size_t l = der[pos + 1];
  pos += 2;
  if (l > n + 1 || l > der.size() - pos) return -1;
  size_t v = pos;
  pos += l;
  if (l != 0 && der[v] == 0x00) {
    ++v;
    --l;
  }
  if (l > n) return -1;
  std::memset(out, 0, n - l);
  std::memcpy(out + (n - l), der.data() + v, l);
  return 0;
}

}  // namespace

// The sequence length is checked against the signature's end only; bytes
// after s are ignored.
int32_t ecdsa_der_to_raw(std::span<const unsigned char> der, size_t n, unsigned char *raw_out) {
  if (der.size() < 2 || der[0] != 0x30) return -1;
  size_t len = der[1];
  size_t pos = 2;
  if (der[1] == 0x81) {
    if (der.size() < 3) return -1;
    len = der[2];
    pos = 3;
  } else if (der[1] >= 0x80) {
    return -1;
  }
  if (pos >= der.size() || len > der.size() - pos) return -1;
  if (read_integer(der, pos, n, raw_out) != 0) return -1;
  return read_integer(der, pos, n, raw_out + n);
}

}  // namespace jwtlens
