// The raw Ed25519 exports against OpenSSL's Ed25519 as an independent peer.
// The input is a 32-byte key, a 64-byte signature and the message (missing
// bytes read as zero). The key is verified against as a public key, and used
// as a seed to sign the message with both implementations.
#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "fuzz_support.h"

using namespace jwtlens::fuzz;

namespace {

using Bytes32 = std::array<uint8_t, 32>;
using Bytes64 = std::array<uint8_t, 64>;

struct PkeyFree {
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// OpenSSL's verdict: 1 valid, 0 not (a key it will not take counts as not).
int peer_verify(const Bytes32 &pk, const std::string &msg, const Bytes64 &sig) {
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk.data(), pk.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return 0;
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(),
                          reinterpret_cast<const unsigned char *>(msg.data()), msg.size()) == 1;
}

// OpenSSL's public key and signature for a seed.
void peer_sign(const Bytes32 &seed, const std::string &msg, Bytes32 &pk, Bytes64 &sig) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  size_t pk_len = pk.size(), sig_len = sig.size();
  require(key && ctx && EVP_PKEY_get_raw_public_key(key.get(), pk.data(), &pk_len) == 1 &&
              EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
              EVP_DigestSign(ctx.get(), sig.data(), &sig_len,
                             reinterpret_cast<const unsigned char *>(msg.data()), msg.size()) == 1,
          "OpenSSL could not sign");
}

// S as a little-endian number is below L.
bool scalar_canonical(const uint8_t *s) {
  static constexpr Bytes32 L = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  for (int i = 31; i >= 0; i--)
    if (s[i] != L[static_cast<size_t>(i)]) return s[i] < L[static_cast<size_t>(i)];
  return false;
}

// The y of a point encoding is below p = 2^255 - 19.
bool y_canonical(const uint8_t *e) {
  if ((e[31] & 0x7f) != 0x7f) return true;
  for (int i = 30; i >= 1; i--)
    if (e[i] != 0xff) return true;
  return e[0] < 0xed;
}

// The y (sign bit aside) of a point of order 1, 2, 4 or 8: 0, 1, p - 1 and
// the two of order 8, little-endian.
constexpr uint8_t SMALL_ORDER_Y[5][32] = {
    {0},
    {1},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4,
     0x89, 0xf2, 0xef, 0x98, 0xf0, 0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6,
     0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b,
     0x76, 0x0d, 0x10, 0x67, 0x0f, 0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39,
     0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
};

bool small_order_y(const uint8_t *e) {
  for (const auto &y : SMALL_ORDER_Y) {
    if ((e[31] & 0x7f) == y[31] && std::memcmp(e, y, 31) == 0) return true;
  }
  return false;
}

// Encodings we refuse as libsodium does, and OpenSSL 3.0 takes: y >= p and
// points of small order.
bool refused_point(const uint8_t *e) { return !y_canonical(e) || small_order_y(e); }

void check_verify(const Bytes32 &pk, const std::string &msg, const Bytes64 &sig) {
  const auto *m = reinterpret_cast<const uint8_t *>(msg.data());
  const int32_t ours = ed25519_verify(pk.data(), m, msg.size(), sig.data());
  require(ours == 0 || ours == 1, "ed25519_verify answers neither 0 nor 1");
  require(ed25519_verify(pk.data(), m, msg.size(), sig.data()) == ours,
          "same input, different verdict");
  require(ours == 0 || scalar_canonical(sig.data() + 32), "ed25519_verify accepts S >= L");
  if (refused_point(pk.data()) || refused_point(sig.data())) {
    require(ours == 0, "ed25519_verify accepts a point of small order or y >= p");
    return;
  }
  // Where both read the same numbers, they must agree both ways.
  const int peer = peer_verify(pk, msg, sig);
  require(!peer == !ours, "ed25519_verify and OpenSSL disagree");
}

void check_sign(const Bytes32 &seed, const std::string &msg, const Bytes64 &input_sig) {
  const auto *m = reinterpret_cast<const uint8_t *>(msg.data());
  Bytes32 pk, peer_pk;
  Bytes64 sig, peer_sig;
  require(ed25519_public_key(seed.data(), pk.data()) == 0, "ed25519_public_key failed");
  require(ed25519_sign(seed.data(), m, msg.size(), sig.data()) == 0, "ed25519_sign failed");
  peer_sign(seed, msg, peer_pk, peer_sig);
  require(pk == peer_pk, "public key differs from OpenSSL's");
  require(sig == peer_sig, "signature differs from OpenSSL's");
  require(ed25519_verify(pk.data(), m, msg.size(), sig.data()) == 1, "own signature refused");

  // One flipped bit, chosen by the input, anywhere in signature or message.
  const size_t bits = (sig.size() + msg.size()) * 8;
  const size_t at = ((size_t{input_sig[0]} << 8) | input_sig[1]) % bits;
  Bytes64 bad_sig = sig;
  std::string bad_msg = msg;
  uint8_t &byte = at / 8 < 64 ? bad_sig[at / 8] : reinterpret_cast<uint8_t &>(bad_msg[at / 8 - 64]);
  byte ^= static_cast<uint8_t>(1u << (at % 8));
  const auto *bm = reinterpret_cast<const uint8_t *>(bad_msg.data());
  require(ed25519_verify(pk.data(), bm, bad_msg.size(), bad_sig.data()) == 0,
          "a flipped bit still verifies");
  require(!peer_verify(pk, bad_msg, bad_sig), "OpenSSL accepts a flipped bit");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::array<uint8_t, 96> head{};
  std::memcpy(head.data(), data, size < head.size() ? size : head.size());
  Bytes32 key;
  Bytes64 sig;
  std::memcpy(key.data(), head.data(), key.size());
  std::memcpy(sig.data(), head.data() + 32, sig.size());
  const std::string msg =
      size > 96 ? std::string(reinterpret_cast<const char *>(data) + 96, size - 96) : std::string();
  check_verify(key, msg, sig);
  check_sign(key, msg, sig);
  return 0;
}
