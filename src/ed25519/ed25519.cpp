// Ed25519 keys, signing and verification, and the three exports.
#include "ed25519/ed25519.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <span>

#include "crypto/crypto.h"
#include "crypto/thread_slot.h"
#include "crypto/wipe.h"
#include "ed25519/group.h"
#include "ed25519/scalar.h"
#include "jwtlens.h"

namespace jwtlens::ed25519 {
namespace {

static_assert(SIZE_MAX >= UINT64_MAX, "message lengths are handed to SHA-512 as size_t");

using Bytes64 = std::array<uint8_t, 64>;

// SHA-512 of the parts in order, from the crypto backend behind the token
// layer's seam. It may fail (OpenSSL's takes memory): a signature is then
// never made from a hash that was not computed.
bool sha512(std::span<uint8_t, 64> out, std::initializer_list<std::span<const uint8_t>> parts) {
  return crypto::sha512_parts(parts, out);
}

// h = SHA-512(seed); the secret scalar a is h[0..31] clamped (a multiple of
// 8 in [2^254, 2^255), not reduced mod L), the prefix is h[32..63].
struct ExpandedSeed {
  Wiped<64> h;
  bool ok;
  explicit ExpandedSeed(const uint8_t *seed) : ok(sha512(h.bytes, {std::span(seed, 32)})) {
    h.bytes[0] &= 0xf8;
    h.bytes[31] &= 0x7f;
    h.bytes[31] |= 0x40;
  }
  In32 scalar() const { return In32(h.bytes.data(), 32); }
  In32 prefix() const { return In32(h.bytes.data() + 32, 32); }
};

// k = SHA-512(R || A || message) mod L.
bool challenge(Bytes32 &k, In32 r_enc, In32 a_enc, std::span<const uint8_t> message) {
  Bytes64 h;
  if (!sha512(h, {r_enc, a_enc, message})) return false;
  sc_reduce(k, h);
  return true;
}

// The tables of the last few public keys this thread verified under, keyed
// by their 32 bytes; public data, never wiped. A key gets its table (twice a
// verification's work) the second time it is seen, so a key used once costs
// what it did before.
class KeyTables {
 public:
  static constexpr size_t ENTRIES = 4;

  // The table of `key`, or null: then the caller decodes A and verifies
  // without, after handing it to seen().
  const PointTable *find(In32 key) {
    Entry *e = entry(key);
    if (!e || !e->has_table) return nullptr;
    e->used = ++clock_;
    ++stats_.used;
    return &e->table;
  }

  // A key just decoded to `a`: kept as seen, or given its table when it was
  // seen before (the table is returned then).
  const PointTable *seen(In32 key, const P3 &a) {
    Entry *e = entry(key);
    if (!e) {
      e = &entries_[0];
      for (Entry &x : entries_)
        if (x.used < e->used) e = &x;
      std::copy(key.begin(), key.end(), e->key.begin());
      e->has_table = false;
      e->used = ++clock_;
      return nullptr;
    }
    point_table_build(e->table, a);
    e->has_table = true;
    e->used = ++clock_;
    ++stats_.built;
    return &e->table;
  }

  TableStats stats() const { return stats_; }

 private:
  struct Entry {
    Bytes32 key{};
    bool has_table = false;
    uint64_t used = 0;  // 0: empty
    PointTable table;
  };

  Entry *entry(In32 key) {
    for (Entry &e : entries_)
      if (e.used && std::equal(key.begin(), key.end(), e.key.begin())) return &e;
    return nullptr;
  }

  std::array<Entry, ENTRIES> entries_;
  uint64_t clock_ = 0;
  TableStats stats_;
};

constinit thread_local ThreadSlot<KeyTables> t_key_tables;

}  // namespace

TableStats table_stats() {
  const KeyTables *t = t_key_tables.get();
  return t ? t->stats() : TableStats{};
}

int32_t public_key(const uint8_t *seed, uint8_t *public_key_out) {
  if (!seed || !public_key_out) return -1;
  const ExpandedSeed e(seed);
  if (!e.ok) return -1;
  const Bytes32 a = base_mul_bytes(e.scalar());
  std::copy(a.begin(), a.end(), public_key_out);
  return 0;
}

int32_t sign(const uint8_t *seed, const uint8_t *message, uint64_t message_len,
             uint8_t *signature_out) {
  if (!seed || !message || !signature_out) return -1;
  const std::span<const uint8_t> msg(message, static_cast<size_t>(message_len));
  const ExpandedSeed e(seed);
  if (!e.ok) return -1;

  // The nonce r = SHA-512(prefix || message) mod L.
  Wiped<64> rh;
  Wiped<32> r;
  if (!sha512(rh.bytes, {e.prefix(), msg})) return -1;
  sc_reduce(r.bytes, rh.bytes);

  Bytes32 a_enc, r_enc;
  base_mul_bytes_pair(a_enc, e.scalar(), r_enc, r.bytes);
  Bytes32 k;
  if (!challenge(k, r_enc, a_enc, msg)) return -1;
  Bytes32 s;
  sc_muladd(s, e.scalar(), k, r.bytes);

  std::copy(r_enc.begin(), r_enc.end(), signature_out);
  std::copy(s.begin(), s.end(), signature_out + 32);
  return 0;
}

// Inputs are public: variable time.
int32_t verify(const uint8_t *public_key, const uint8_t *message, uint64_t message_len,
               const uint8_t *signature) {
  if (!public_key || !message || !signature) return -1;
  const In32 r_enc(signature, 32), s(signature + 32, 32), a_enc(public_key, 32);
  if (!encoding_is_canonical(a_enc) || encoding_has_small_order(a_enc)) return BAD_KEY;
  if (!sc_is_canonical(s)) return 0;
  if (!encoding_is_canonical(r_enc) || encoding_has_small_order(r_enc)) return 0;
  const std::span<const uint8_t> msg(message, static_cast<size_t>(message_len));

  // R = S B - k A: R is canonical, so the computed point's encoding must be
  // R's very bytes (x = 0 with the sign bit never is).
  P2 computed;
  KeyTables *tables = t_key_tables.get();
  const PointTable *table = tables ? tables->find(a_enc) : nullptr;
  Bytes32 k;
  if (table) {
    if (!challenge(k, r_enc, a_enc, msg)) return NO_HASH;
    computed = double_base_mul_table_vartime(s, *table, k);
  } else {
    P3 a;
    if (!p3_from_bytes_vartime(a, a_enc)) return 0;
    if (!challenge(k, r_enc, a_enc, msg)) return NO_HASH;
    table = tables ? tables->seen(a_enc, a) : nullptr;
    computed =
        table ? double_base_mul_table_vartime(s, *table, k) : double_base_mul_vartime(s, a, k);
  }
  const Bytes32 enc = p2_to_bytes(computed);
  return std::equal(enc.begin(), enc.end(), r_enc.begin()) ? 1 : 0;
}

}  // namespace jwtlens::ed25519

// ---------------------------------------------------------------- exports

extern "C" JWTLENS_API int32_t ed25519_public_key(const uint8_t *seed, uint8_t *public_key_out) {
  return jwtlens::ed25519::public_key(seed, public_key_out);
}

extern "C" JWTLENS_API int32_t ed25519_sign(const uint8_t *seed, const uint8_t *message,
                                            uint64_t message_len, uint8_t *signature_out) {
  return jwtlens::ed25519::sign(seed, message, message_len, signature_out);
}

extern "C" JWTLENS_API int32_t ed25519_verify(const uint8_t *public_key, const uint8_t *message,
                                              uint64_t message_len, const uint8_t *signature) {
  const int32_t r = jwtlens::ed25519::verify(public_key, message, message_len, signature);
  return r < -1 ? 0 : r;  // the export's contract: no hash or a bad key is not valid
}
