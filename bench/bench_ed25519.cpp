// Raw Ed25519: ours through the exports, and OpenSSL's through EVP with its
// key objects made once, outside the timed loop.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "bench_data.h"
#include "jwtlens.h"

#ifdef JWTLENS_BENCH_OPENSSL
#include "openssl_owned.h"
#endif

namespace {

using bench::ed25519_message;
using bench::ed25519_seed;
using bench::Message;
using bench::Seed;
using bench::Signature;

// Derives the public key from the same seed on every pass. ClobberMemory makes the compiler treat
// the bytes written to pk as observed, so the writes count as work that cannot be dropped.
void BM_ed25519_public_key(benchmark::State &state) {
  const Seed seed = ed25519_seed();
  std::array<uint8_t, 32> pk;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ed25519_public_key(seed.data(), pk.data()));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ed25519_public_key);

void BM_ed25519_sign(benchmark::State &state) {
  const Seed seed = ed25519_seed();
  const Message msg = ed25519_message();
  Signature sig;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ed25519_sign(seed.data(), msg.data(), msg.size(), sig.data()));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ed25519_sign);

// Verifies one signature under one key over and over, the opposite of BM_ed25519_verify_new_key,
// where the key changes on every call.
void BM_ed25519_verify(benchmark::State &state) {
  const Seed seed = ed25519_seed();
  const Message msg = ed25519_message();
  std::array<uint8_t, 32> pk;
  Signature sig;
  // The return conventions differ: key derivation and signing report success as 0, verification
  // reports a good signature as 1. The trial run keeps the loop from timing an early refusal.
  if (ed25519_public_key(seed.data(), pk.data()) != 0 ||
      ed25519_sign(seed.data(), msg.data(), msg.size(), sig.data()) != 0 ||
      ed25519_verify(pk.data(), msg.data(), msg.size(), sig.data()) != 1) {
    state.SkipWithError("no valid signature to verify");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(ed25519_verify(pk.data(), msg.data(), msg.size(), sig.data()));
  }
}
BENCHMARK(BM_ed25519_verify);

// Eight keys in turn, more than a thread keeps tables for: every call meets
// a key it has not seen lately, the first use of a key.
void BM_ed25519_verify_new_key(benchmark::State &state) {
  constexpr size_t KEYS = 8;
  const Message msg = ed25519_message();
  std::array<std::array<uint8_t, 32>, KEYS> pk;
  std::array<Signature, KEYS> sig;
  for (size_t i = 0; i < KEYS; i++) {
    Seed seed = ed25519_seed();
    // XOR with i + 1, which is never 0, gives eight distinct seeds that all differ from the plain
    // one the other cases use. The first byte 0x9d becomes 0x9c for i = 0 and 0x95 for i = 7.
    seed[0] = static_cast<uint8_t>(seed[0] ^ (i + 1));
    if (ed25519_public_key(seed.data(), pk[i].data()) != 0 ||
        ed25519_sign(seed.data(), msg.data(), msg.size(), sig[i].data()) != 0) {
      state.SkipWithError("no valid signature to verify");
      return;
    }
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ed25519_verify(pk[i].data(), msg.data(), msg.size(), sig[i].data()));
    // The index runs 0, 1, ..., 7, 0, so seven other keys are used before one comes back. Lowering
    // KEYS to the number of keys a thread keeps tables for would turn this into a repeated-key
    // case.
    i = (i + 1) % KEYS;
  }
}
BENCHMARK(BM_ed25519_verify_new_key);

#ifdef JWTLENS_BENCH_OPENSSL

using bench::MdCtx;
using bench::Pkey;

// OpenSSL derives the public key while making the key object, so this one
// times the object from the seed and the read of its public half.
void BM_openssl_ed25519_public_key_from_seed(benchmark::State &state) {
  const Seed seed = ed25519_seed();
  std::array<uint8_t, 32> pk;
  for (auto _ : state) {
    // The key object lives for one pass, so freeing it is timed along with making it.
    const Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), 32));
    // OpenSSL reads len as the room in pk and overwrites it with the length written, so it is set
    // again on each pass.
    size_t len = pk.size();
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), pk.data(), &len) != 1) {
      state.SkipWithError("EVP_PKEY_new_raw_private_key failed");
      // SkipWithError does not leave the loop by itself; the return does.
      return;
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_openssl_ed25519_public_key_from_seed);

// The key and the context are made once, but each pass initialises the context again, so the time
// covers EVP_DigestSignInit as well as the signature. The digest argument is null because Ed25519
// does its own hashing.
void BM_openssl_ed25519_sign_parsed_key(benchmark::State &state) {
  const Seed seed = ed25519_seed();
  const Message msg = ed25519_message();
  const Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), 32));
  const MdCtx ctx(EVP_MD_CTX_new());
  Signature sig;
  for (auto _ : state) {
    size_t len = sig.size();
    // A key or context that could not be made is caught here on the first pass, before either
    // pointer is used.
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &len, msg.data(), msg.size()) != 1) {
      state.SkipWithError("EVP_DigestSign failed");
      break;
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_openssl_ed25519_sign_parsed_key);

// The signature comes from our ed25519_sign and is checked by OpenSSL, so this case also fails if
// the two disagree on the scheme.
void BM_openssl_ed25519_verify_parsed_key(benchmark::State &state) {
  const Seed seed = ed25519_seed();
  const Message msg = ed25519_message();
  std::array<uint8_t, 32> pk;
  Signature sig;
  if (ed25519_public_key(seed.data(), pk.data()) != 0 ||
      ed25519_sign(seed.data(), msg.data(), msg.size(), sig.data()) != 0) {
    state.SkipWithError("no signature to verify");
    return;
  }
  const Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk.data(), pk.size()));
  const MdCtx ctx(EVP_MD_CTX_new());
  for (auto _ : state) {
    // EVP_DigestVerify gives 1 for a match and 0 or a negative value otherwise, so comparing with
    // 1 catches both a refusal and an error.
    if (!key || !ctx ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), msg.data(), msg.size()) != 1) {
      state.SkipWithError("EVP_DigestVerify refused the signature");
      break;
    }
  }
}
BENCHMARK(BM_openssl_ed25519_verify_parsed_key);

#endif

}  // namespace
