// Derives keys and signs with seeds that valgrind's memcheck is told are
// undefined: every branch and every memory index that depends on the seed,
// or on the nonce drawn from it, is then a memcheck report. The outputs are
// declared defined again before anything looks at them. Each fixed-base
// path the processor has is checked: the word path, then the portable one.
#include <valgrind/memcheck.h>

#include <array>
#include <cstdint>
#include <cstdio>

#include "ed25519/ed25519.h"
#include "ed25519/group.h"

int main() {
  namespace ed = jwtlens::ed25519;
  std::array<uint8_t, 100> msg{};
  for (size_t i = 0; i < msg.size(); i++) msg[i] = static_cast<uint8_t>(i * 7);
  int failures = 0, runs = 0;
  for (const bool words : {true, false}) {
    if (ed::fixed_base_use_words(words) != words) continue;  // no word path here
    for (int n = 0; n < 4; n++) {
      runs++;
      std::array<uint8_t, 32> seed, pk, pk_again;
      std::array<uint8_t, 64> sig;
      for (size_t i = 0; i < seed.size(); i++) seed[i] = static_cast<uint8_t>(n * 89 + i * 31);
      if (n == 3) seed.fill(0);

      VALGRIND_MAKE_MEM_UNDEFINED(seed.data(), seed.size());
      const int32_t rk = ed::public_key(seed.data(), pk.data());
      const int32_t rs = ed::sign(seed.data(), msg.data(), msg.size(), sig.data());
      VALGRIND_MAKE_MEM_DEFINED(pk.data(), pk.size());
      VALGRIND_MAKE_MEM_DEFINED(sig.data(), sig.size());
      VALGRIND_MAKE_MEM_DEFINED(seed.data(), seed.size());

      // The answers are still right: the signature verifies and the key is
      // the one derived from a defined seed.
      const bool ok = rk == 0 && rs == 0 && ed::public_key(seed.data(), pk_again.data()) == 0 &&
                      pk == pk_again &&
                      ed::verify(pk.data(), msg.data(), msg.size(), sig.data()) == 1;
      if (!ok) {
        std::fprintf(stderr, "seed %d (%s): wrong answer\n", n,
                     words ? "word path" : "portable path");
        failures++;
      }
    }
  }
  std::printf("ed25519 constant-time check: %d seeds and paths, %d wrong answers\n", runs,
              failures);
  return failures == 0 ? 0 : 1;
}
