// The scrub after an HMAC reaches as deep as the crypto library went, with
// room for the driver's frames above the check: the stack is painted, an
// HMAC check made under a secret longer than the block (hashed first, the
// deepest HMAC there is), and what it left below read back.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define JWTLENS_AS_WRITTEN(p, n) VALGRIND_MAKE_MEM_DEFINED(p, n)
#else
#define JWTLENS_AS_WRITTEN(p, n) ((void)0)
#endif

#include "crypto/hmac.h"
#include "jwt/algs.h"
#include "jwt/verify_family.h"

namespace jwtlens {
namespace {

constexpr size_t PAINTED = 48 * 1024;
constexpr unsigned char PAINT = 0xa5;
// Room for the frames between the one that scrubs and the check (about 200
// bytes on x86-64).
constexpr size_t DRIVER_FRAMES = 512;

[[gnu::noinline]] uintptr_t paint() {
  std::array<unsigned char, PAINTED> area;
  std::memset(area.data(), PAINT, area.size());
  asm volatile("" : : "r"(area.data()) : "memory");
  return reinterpret_cast<uintptr_t>(area.data());
}

struct Left {
  uintptr_t at = 0;    // where the area was: the same as paint()'s
  size_t painted = 0;  // bytes at the bottom still as painted
};

// The area as the call between paint() and this left it; it is only read.
[[gnu::noinline]] Left left_below() {
  std::array<unsigned char, PAINTED> area;
  asm volatile("" : : "r"(area.data()) : "memory");
  JWTLENS_AS_WRITTEN(area.data(), area.size());
  Left l;
  l.at = reinterpret_cast<uintptr_t>(area.data());
  size_t i = 0;
  while (i < area.size() && area[i] == PAINT) ++i;
  l.painted = i;
  return l;
}

// How deep `call` went below this frame, once made before: the first call
// binds the library's symbols, which the library itself does at loading.
template <class Call>
size_t depth_of(Call call) {
  call();
  const uintptr_t at = paint();
  call();
  const Left l = left_below();
  EXPECT_EQ(l.at, at) << "the two frames differ: nothing measured";
  EXPECT_GT(l.painted, 0u) << "deeper than the painted area";
  return PAINTED - l.painted;
}

TEST(StackScrub, ReachesBelowEveryHmac) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "sanitizer frames are not the depth the scrub is sized for";
#endif
  const std::string key(300, 'k');
  const std::string input(500, 'i');
  const std::array<unsigned char, 64> sig{};
  for (const char *name : {"HS256", "HS384", "HS512"}) {
    const Alg *alg = find_alg(name);
    ASSERT_NE(alg, nullptr);
    const size_t depth = depth_of([&] {
      const FamilyResult r = check_hmac_secret(
          *alg, std::span(reinterpret_cast<const uint8_t *>(key.data()), key.size()), input,
          std::span(sig.data(), hash_size(alg->hash)));
      EXPECT_EQ(r.status, FamilyResult::invalid);
    });
    EXPECT_LE(depth + DRIVER_FRAMES, crypto::hmac_stack(alg->hash)) << name << ": " << depth;
  }
}

}  // namespace
}  // namespace jwtlens
