/*
 * Turns the decoded numbers of a JWK into what a signing or verifying call consumes, in three
 * layers. prepare parses the entry and tests its fit, make_usable adds the refusal of weak RSA
 * moduli, and make_material picks the conversion by kty. A failure leaves its text in `err`; only
 * want of memory also marks `out.read`, so that callers can tell an unread key from a bad one.
 */
#include "jwt/jwk_keys.h"

#include <cstring>

#include "ed25519/ed25519.h"
#include "jwt/weak_rsa.h"

namespace jwtlens::jwk {

namespace {

bool out_of_memory(Material &out, Message &err) {
  out.read = NO_MEMORY;
  say(err, "out of memory");
  return false;
}

bool make_rsa(const Jwk &key, Material &out, Message &err) {
  const crypto::RsaNumbers num = {key.n.view(), key.e.view(),  key.d.view(),  key.p.view(),
                                  key.q.view(), key.dp.view(), key.dq.view(), key.qi.view()};
  const Outcome r = crypto::load_rsa(num, crypto::Check::pair, out.key);
  if (r.ok()) return true;
  if (r.no_memory()) return out_of_memory(out, err);
  say(err, "JWK RSA numbers do not make a valid key");
  return false;
}

// The point as SEC 1 writes it uncompressed: 04 || x || y.
bool make_ec(const Jwk &key, Material &out, Message &err) {
  // Both copies use the length of x, so y must be as long. On P-256 n is 32 and the point takes 65
  // bytes: x starts at 1, y at 33.
  const size_t n = key.x.len;
  std::array<uint8_t, 1 + 2 * 66> point{};
  point[0] = 0x04;
  std::memcpy(point.data() + 1, key.x.view().data(), n);
  std::memcpy(point.data() + 1 + n, key.y.view().data(), n);
  const crypto::EcNumbers num = {ec_curve(key.crv), std::span(point.data(), 1 + 2 * n),
                                 key.d.view()};
  const Outcome r = crypto::load_ec(num, crypto::Check::pair, out.key);
  if (r.ok()) return true;
  if (r.no_memory()) return out_of_memory(out, err);
  say(err, r.detail == crypto::OFF_CURVE  ? "JWK EC point not on curve"
           : r.detail == crypto::NOT_PAIR ? "JWK EC \"d\" does not match the point"
                                          : "JWK EC numbers do not make a valid key");
  return false;
}

// A seed and the public key it must derive; the raw bytes are the seed to
// sign, the public key otherwise.
bool make_okp(const Jwk &key, Use use, Material &out, Message &err) {
  if (key.is_private) {
    std::array<uint8_t, ED25519_BYTES> pub;
    if (ed25519::public_key(key.d.view().data(), pub.data()) != 0 ||
        std::memcmp(pub.data(), key.x.view().data(), ED25519_BYTES) != 0) {
      say(err, "JWK Ed25519 \"x\" does not match \"d\"");
      return false;
    }
  }
  // A private key asked to verify gives x, which the check above has tied to d.
  const Number &src = use == Use::sign && key.is_private ? key.d : key.x;
  std::memcpy(out.raw.data(), src.view().data(), ED25519_BYTES);
  return true;
}

}  // namespace

bool make_material(const Jwk &key, Use use, Material &out, Message &err) {
  switch (key.kty) {
    case Kty::oct:
      // A view, not a copy: `key` must outlive `out`.
      out.secret = key.k.view();
      return true;
    case Kty::rsa:
      return make_rsa(key, out, err);
    case Kty::ec:
      return make_ec(key, out, err);
    case Kty::okp:
      return make_okp(key, use, out, err);
  }
  return false;
}

bool make_usable(const Jwk &key, Use use, Material &out, Message &err) {
  if (!make_material(key, use, out, err)) return false;
  // The key is already loaded into `out` here, so callers must go by the return value.
  if (key.kty == Kty::rsa && roca_fingerprint(key.n.view())) {
    say(err, ROCA_WEAK);
    return false;
  }
  return true;
}

bool prepare(yyjson_val *obj, const Alg &alg, Use use, Jwk &key, Material &out, Message &err) {
  if (!parse_jwk(obj, key, err)) {
    // Signing looks only at the material's `read`, so the parser's outcome is carried over.
    out.read = key.read;
    return false;
  }
  return fits(key, alg, use, err) && make_usable(key, use, out, err);
}

}  // namespace jwtlens::jwk
