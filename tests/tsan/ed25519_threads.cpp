// Several threads make the process's first Ed25519 calls at the same moment,
// then keep deriving, signing and verifying with the raw exports: the engine
// keeps no state of its own (its constants and tables are compile-time
// data), so nothing may race. Built with ThreadSanitizer,
// which must report nothing; every answer is also checked, against the
// RFC 8032 vectors and by verification.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "jwtlens.h"

namespace {

using Bytes32 = std::array<uint8_t, 32>;
using Bytes64 = std::array<uint8_t, 64>;

template <size_t N>
std::array<uint8_t, N> from_hex(const char *hex) {
  std::array<uint8_t, N> out{};
  for (size_t i = 0; i < N; i++)
    out[i] = static_cast<uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  return out;
}

// RFC 8032, section 7.1: TEST 1 (empty message) and TEST 2 (one byte, 0x72).
struct Vector {
  Bytes32 seed, pub;
  std::vector<uint8_t> message;
  Bytes64 sig;
};

std::array<Vector, 2> rfc_vectors() {
  return {{
      {from_hex<32>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"),
       from_hex<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"),
       {},
       from_hex<64>("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
                    "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b")},
      {from_hex<32>("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"),
       from_hex<32>("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"),
       {0x72},
       from_hex<64>("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00")},
  }};
}

constexpr int THREADS = 8;
constexpr int ROUNDS = 12;

std::atomic<int> g_failures{0};

void check(bool ok, const char *what, int thread) {
  if (ok) return;
  g_failures.fetch_add(1);
  std::fprintf(stderr, "thread %d: %s\n", thread, what);
}

// The first call of each thread: the three exports in turn, so that every
// one of them meets the uncomputed constant.
void first_call(int t, const Vector &v) {
  const uint8_t empty = 0;
  const uint8_t *msg = v.message.empty() ? &empty : v.message.data();
  switch (t % 3) {
    case 0: {
      Bytes32 pub;
      check(ed25519_public_key(v.seed.data(), pub.data()) == 0 && pub == v.pub,
            "first public key differs from RFC 8032", t);
      break;
    }
    case 1: {
      Bytes64 sig;
      check(ed25519_sign(v.seed.data(), msg, v.message.size(), sig.data()) == 0 && sig == v.sig,
            "first signature differs from RFC 8032", t);
      break;
    }
    default:
      check(ed25519_verify(v.pub.data(), msg, v.message.size(), v.sig.data()) == 1,
            "first verification refuses the RFC 8032 signature", t);
  }
}

void worker(int t, std::latch &start) {
  const std::array<Vector, 2> vectors = rfc_vectors();
  start.arrive_and_wait();
  first_call(t, vectors[static_cast<size_t>(t) % 2]);

  for (int r = 0; r < ROUNDS; r++) {
    Bytes32 seed, pub;
    for (size_t i = 0; i < seed.size(); i++) seed[i] = static_cast<uint8_t>(t * 37 + r * 11 + i);
    std::array<uint8_t, 48> msg;
    for (size_t i = 0; i < msg.size(); i++) msg[i] = static_cast<uint8_t>(r * 7 + i * t);
    Bytes64 sig;
    check(ed25519_public_key(seed.data(), pub.data()) == 0, "public key failed", t);
    check(ed25519_sign(seed.data(), msg.data(), msg.size(), sig.data()) == 0, "signing failed", t);
    check(ed25519_verify(pub.data(), msg.data(), msg.size(), sig.data()) == 1,
          "own signature refused", t);
    msg[static_cast<size_t>(r) % msg.size()] ^= 1;
    check(ed25519_verify(pub.data(), msg.data(), msg.size(), sig.data()) == 0,
          "changed message accepted", t);

    const Vector &v = vectors[static_cast<size_t>(r) % 2];
    const uint8_t empty = 0;
    const uint8_t *vmsg = v.message.empty() ? &empty : v.message.data();
    Bytes64 vsig;
    check(ed25519_sign(v.seed.data(), vmsg, v.message.size(), vsig.data()) == 0 && vsig == v.sig,
          "signature differs from RFC 8032", t);
  }
}

}  // namespace

int main() {
  std::latch start(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; t++) threads.emplace_back(worker, t, std::ref(start));
  for (std::thread &th : threads) th.join();
  const int failures = g_failures.load();
  std::printf("%d threads, %d rounds each: %s\n", THREADS, ROUNDS,
              failures == 0 ? "all answers right" : "WRONG ANSWERS");
  return failures == 0 ? 0 : 1;
}
