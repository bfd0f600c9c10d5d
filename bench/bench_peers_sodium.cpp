// libsodium's Ed25519 on the seed and message of bench_ed25519.cpp. Our
// ed25519_sign takes the seed and derives the key on every call, as does
// jwt_encode from its key text, so signing runs both ways:
// key_from_seed_per_call expands the seed inside the timed loop,
// key_expanded_once before it.
#include <benchmark/benchmark.h>

#ifdef JWTLENS_BENCH_SODIUM
#include <sodium.h>

#include <array>
#include <cstdint>

#include "bench_data.h"

namespace {

using bench::Message;
using bench::Seed;
using bench::Signature;

using PublicKey = std::array<uint8_t, crypto_sign_PUBLICKEYBYTES>;
using SecretKey = std::array<uint8_t, crypto_sign_SECRETKEYBYTES>;  // seed || public key

// Signing reads sk alone, which already holds the public key in its second half; verification
// reads pk alone.
struct KeyPair {
  PublicKey pk;
  SecretKey sk;
};

// Fills both halves of kp from the seed. The result depends on the seed alone, so calling it again
// on the same kp writes the same bytes.
bool key_pair(const Seed &seed, KeyPair &kp) {
  return crypto_sign_seed_keypair(kp.pk.data(), kp.sk.data(), seed.data()) == 0;
}

// The length pointer may be null because a detached Ed25519 signature is always 64 bytes, the size
// of Signature.
bool sign(const KeyPair &kp, const Message &msg, Signature &sig) {
  return crypto_sign_detached(sig.data(), nullptr, msg.data(), msg.size(), kp.sk.data()) == 0;
}

void sodium_ed25519_public_key(benchmark::State &state) {
  const Seed seed = bench::ed25519_seed();
  KeyPair kp;
  // sodium_init returns 1 when the library is already initialised, so only a negative value is a
  // failure. Every case calls it, since a filter may run any of them alone.
  if (sodium_init() < 0) {
    state.SkipWithError("sodium_init failed");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(key_pair(seed, kp));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(sodium_ed25519_public_key);

enum class Expand { per_call, once };

void sodium_ed25519_sign(benchmark::State &state, Expand expand) {
  const Seed seed = bench::ed25519_seed();
  const Message msg = bench::ed25519_message();
  KeyPair kp;
  Signature sig;
  // The pair is made here for both modes; with Expand::once it is the one that every pass signs
  // with.
  if (sodium_init() < 0 || !key_pair(seed, kp)) {
    state.SkipWithError("no libsodium key pair");
    return;
  }
  for (auto _ : state) {
    // With Expand::once the left side is false without calling key_pair, so only the signing is
    // timed. With per_call the pair is derived again first, then used by sign.
    if ((expand == Expand::per_call && !key_pair(seed, kp)) || !sign(kp, msg, sig)) {
      state.SkipWithError("crypto_sign_detached failed");
      break;
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK_CAPTURE(sodium_ed25519_sign, key_from_seed_per_call, Expand::per_call);
BENCHMARK_CAPTURE(sodium_ed25519_sign, key_expanded_once, Expand::once);

void sodium_ed25519_verify(benchmark::State &state) {
  const Message msg = bench::ed25519_message();
  KeyPair kp;
  Signature sig;
  // The order matters: the library is initialised, then the pair made, then the message signed,
  // then the signature checked, and the first failure stops the chain.
  if (sodium_init() < 0 || !key_pair(bench::ed25519_seed(), kp) || !sign(kp, msg, sig) ||
      crypto_sign_verify_detached(sig.data(), msg.data(), msg.size(), kp.pk.data()) != 0) {
    state.SkipWithError("no signature that libsodium accepts");
    return;
  }
  for (auto _ : state) {
    if (crypto_sign_verify_detached(sig.data(), msg.data(), msg.size(), kp.pk.data()) != 0) {
      state.SkipWithError("libsodium refused the signature");
      break;
    }
  }
}
BENCHMARK(sodium_ed25519_verify);

}  // namespace

#endif
