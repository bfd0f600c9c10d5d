/*
 * Resolves an algorithm name to its row by a linear, case-blind scan of a constant table, and
 * turns a row back into its position by address, so the pointers handed out stay valid for the
 * whole run.
 */
#include "jwt/algs.h"

#include <iterator>

namespace jwtlens {

namespace {

using crypto::Curve;
using crypto::Hash;

// Names are pairwise distinct even ignoring case, so the order is free.
constexpr Alg ALGS[] = {
    {"HS256", Family::hmac, Hash::sha256, 32, 0},
    {"HS384", Family::hmac, Hash::sha384, 48, 0},
    {"HS512", Family::hmac, Hash::sha512, 64, 0},
    {"RS256", Family::rsa, Hash::sha256, RSA_SIG_MIN, 0},
    {"RS384", Family::rsa, Hash::sha384, RSA_SIG_MIN, 0},
    {"RS512", Family::rsa, Hash::sha512, RSA_SIG_MIN, 0},
    {"ES256", Family::ecdsa, Hash::sha256, 64, 32, Curve::p256},
    {"ES384", Family::ecdsa, Hash::sha384, 96, 48, Curve::p384},
    {"ES512", Family::ecdsa, Hash::sha512, 132, 66, Curve::p521},
    {"PS256", Family::rsa_pss, Hash::sha256, RSA_SIG_MIN, 0},
    {"PS384", Family::rsa_pss, Hash::sha384, RSA_SIG_MIN, 0},
    {"PS512", Family::rsa_pss, Hash::sha512, RSA_SIG_MIN, 0},
    {"EdDSA", Family::ed25519, Hash::none, 64, 0},
    {"Ed25519", Family::ed25519, Hash::none, 64, 0},  // the fully specified name
    {"none", Family::unsecured, Hash::none, 0, 0},
};
// ALG_COUNT is written by hand in the header, so a row added or removed here alone stops the
// build.
static_assert(std::size(ALGS) == ALG_COUNT);

constexpr unsigned char fold(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

}  // namespace

bool ascii_ieq(const char *a, const char *b) {
  if (!a) return false;
  for (;; ++a, ++b) {
    const unsigned char x = fold(static_cast<unsigned char>(*a));
    // Also ends the walk at the shorter string: "HS" against "HS256" compares 0 with '2' and
    // returns before either is overrun.
    if (x != fold(static_cast<unsigned char>(*b))) return false;
    if (x == '\0') return true;
  }
}

const Alg *find_alg(const char *name) {
  if (!name) return nullptr;
  for (const Alg &row : ALGS)
    if (ascii_ieq(name, row.name)) return &row;
  return nullptr;
}

// Pointer subtraction, so row must be the table's own element, not a copy; "RS256" gives 3.
size_t alg_index(const Alg &row) { return static_cast<size_t>(&row - ALGS); }

}  // namespace jwtlens
