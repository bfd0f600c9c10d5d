// Barrett reduction modulo L on 64-bit limbs, straight-line: every loop
// bound is a constant and the final corrections select with masks.
#include "ed25519/scalar.h"

#include <cstddef>

#include "crypto/wipe.h"

namespace jwtlens::ed25519 {
namespace {

template <size_t N>
using Limbs = std::array<uint64_t, N>;

template <size_t N>
constexpr Limbs<N> load(std::span<const uint8_t> b) {
  Limbs<N> r{};
  for (size_t i = 0; i < b.size(); i++) r[i / 8] |= uint64_t{b[i]} << (8 * (i % 8));
  return r;
}

// a * b, all N + M limbs of it.
template <size_t N, size_t M>
constexpr Limbs<N + M> mul(const Limbs<N> &a, const Limbs<M> &b) {
  Limbs<N + M> r{};
  for (size_t i = 0; i < N; i++) {
    uint64_t carry = 0;
    for (size_t j = 0; j < M; j++) {
      const u128 t = static_cast<u128>(a[i]) * b[j] + r[i + j] + carry;
      r[i + j] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
    r[i + M] = carry;
  }
  return r;
}

// a -= b over N limbs; returns the borrow out of the top (0 or 1).
template <size_t N>
constexpr uint64_t sub_in_place(Limbs<N> &a, const Limbs<N> &b) {
  uint64_t borrow = 0;
  for (size_t i = 0; i < N; i++) {
    const u128 t = static_cast<u128>(a[i]) - b[i] - borrow;
    a[i] = static_cast<uint64_t>(t);
    borrow = static_cast<uint64_t>(t >> 64) & 1;
  }
  return borrow;
}

// Scalars derived from the seed are wiped before their stack is given back.
template <class... A>
void wipe(A &...a) {
  (jwtlens::wipe(a.data(), sizeof a), ...);
}

constexpr Limbs<5> L5 = load<5>(L_BYTES);

// MU = floor(2^512 / L), by long division at compile time.
constexpr Limbs<5> barrett_mu() {
  Limbs<5> q{};
  Limbs<6> rem{};  // below 2L < 2^254 throughout
  Limbs<6> l6{};
  for (size_t i = 0; i < 5; i++) l6[i] = L5[i];
  for (int bit = 512; bit >= 0; bit--) {
    // rem = 2 rem + (bit 512 of 2^512 ? 1 : 0)
    for (size_t i = 5; i > 0; i--) rem[i] = rem[i] << 1 | rem[i - 1] >> 63;
    rem[0] = rem[0] << 1 | (bit == 512 ? 1 : 0);
    Limbs<6> t = rem;
    if (sub_in_place(t, l6) == 0) {
      rem = t;
      q[static_cast<size_t>(bit) / 64] |= uint64_t{1} << (bit % 64);
    }
  }
  return q;
}
constexpr Limbs<5> MU = barrett_mu();
static_assert(MU[4] == 0xf && MU[0] != 0, "2^512 / L has 260 bits");

// r -= L when r >= L, without a branch.
void reduce_once(Limbs<5> &r) {
  Limbs<5> t = r;
  const uint64_t keep = opaque(0 - sub_in_place(t, L5));  // all ones: r was below L
  for (size_t i = 0; i < 5; i++) r[i] = (r[i] & keep) | (t[i] & ~keep);
}

// x mod L for x below 2^512 (HAC 14.42 with base 2^64, k = 4): the quotient
// estimate is at most two short, so two corrections finish it.
void barrett(Out32 out, const Limbs<8> &x) {
  Limbs<5> q1;
  for (size_t i = 0; i < 5; i++) q1[i] = x[i + 3];
  Limbs<10> q2 = mul(q1, MU);
  Limbs<5> q3;
  for (size_t i = 0; i < 5; i++) q3[i] = q2[i + 5];
  Limbs<10> qL = mul(q3, L5);
  Limbs<5> r, r2;
  for (size_t i = 0; i < 5; i++) {
    r[i] = x[i];
    r2[i] = qL[i];
  }
  sub_in_place(r, r2);  // modulo 2^320; the true difference is below 3L
  reduce_once(r);
  reduce_once(r);
  for (size_t i = 0; i < 32; i++) out[i] = static_cast<uint8_t>(r[i / 8] >> (8 * (i % 8)));
  wipe(q1, q2, q3, qL, r, r2);
}

}  // namespace

void sc_reduce(Out32 out, In64 x) {
  Limbs<8> w = load<8>(x);
  barrett(out, w);
  wipe(w);
}

void sc_muladd(Out32 out, In32 a, In32 b, In32 c) {
  // a b + c < 2^512: a b is at most (2^256 - 1)^2.
  Limbs<4> al = load<4>(a), bl = load<4>(b), cl = load<4>(c);
  Limbs<8> t = mul(al, bl);
  uint64_t carry = 0;
  for (size_t i = 0; i < 8; i++) {
    const u128 s = static_cast<u128>(t[i]) + (i < 4 ? cl[i] : 0) + carry;
    t[i] = static_cast<uint64_t>(s);
    carry = static_cast<uint64_t>(s >> 64);
  }
  barrett(out, t);
  wipe(al, bl, cl, t);
}

// Public input: variable time.
bool sc_is_canonical(In32 s) {
  for (size_t i = 32; i-- > 0;) {
    if (s[i] != L_BYTES[i]) return s[i] < L_BYTES[i];
  }
  return false;
}

}  // namespace jwtlens::ed25519
