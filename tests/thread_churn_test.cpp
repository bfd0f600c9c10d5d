// A host that starts and ends many calling threads: what each thread takes
// (its result buffer, key cache and Ed25519 tables) goes back when it ends,
// so the process's resident size stays where the first thread left it.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "jwtlens.h"
#include "test_util.h"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;  // their allocators keep what is freed
#else
constexpr bool SANITIZED = false;
#endif

namespace jwtlens {
namespace {

// Resident bytes of this process.
long resident_bytes() {
  long pages = 0, resident = 0;
  FILE *f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  const int n = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  return n == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

// Whether an answer holds `part`, read in place: the threads themselves
// allocate nothing that would stay in their arenas.
bool has(const char *answer, const char *part) { return std::strstr(answer, part) != nullptr; }

// One calling thread's work: every document operation, one answer of some
// 20 KiB (the result buffer's pages touched), a verification under a PEM
// key (kept in its key cache) and EdDSA verifications under one raw key
// (its table built and kept).
void calls(const char *eddsa_token, const char *pub_hex, const char *pub_pem,
           const char *long_token) {
  EXPECT_TRUE(has(jwt_example(), "\"token\":\"eyJ"));
  EXPECT_TRUE(has(jwt_encode("{\"alg\":\"HS256\"}", "{}", "a secret of some length", nullptr),
                  "{\"ok\":1"));
  EXPECT_TRUE(has(jwt_decode(long_token), "\"valid\":1"));
  for (int i = 0; i < 3; i++)
    EXPECT_TRUE(has(jwt_verify(eddsa_token, pub_hex, nullptr, nullptr), "{\"verified\":1"));
  EXPECT_TRUE(has(jwt_verify(eddsa_token, pub_pem, nullptr, nullptr), "{\"verified\":1"));
  EXPECT_TRUE(has(jwt_key_inspect(pub_pem, nullptr), "{\"ok\":1"));
}

TEST(ThreadChurn, ThousandThreadsEndWithinOneMebibyteOfTheFirst) {
  if (SANITIZED || RUNNING_ON_VALGRIND) GTEST_SKIP() << "resident size is the tool's here";
  const std::string pub_hex = trimmed_file("keys/ed25519.pub.hex");
  const std::string pub_pem = key_file("ed25519.pub.pem");
  const std::string seed = trimmed_file("keys/ed25519.seed.hex");
  const char *secret = "a secret of some length";
  const std::string token =
      token_of(jwt_encode("{\"alg\":\"EdDSA\"}", "{\"sub\":\"x\"}", seed.c_str(), nullptr));
  const std::string long_payload = "{\"sub\":\"" + std::string(6000, 'x') + "\"}";
  const std::string long_token =
      token_of(jwt_encode("{\"alg\":\"HS256\"}", long_payload.c_str(), secret, nullptr));
  ASSERT_FALSE(token.empty() || long_token.empty());

  // Threads run in waves of 16, so that several live at once and glibc
  // hands them arenas of their own, as a host's pool would. Their stacks are
  // the test's, touched whole before the first thread: glibc's cache of the
  // stacks of ended threads would otherwise grow with the wave.
  constexpr size_t WAVE = 16, THREADS = 1000, STACK = 512 * 1024;
  std::vector<std::vector<char>> stacks(WAVE, std::vector<char>(STACK, 1));
  struct Work {
    const char *token, *pub_hex, *pub_pem, *long_token;
  } work{token.c_str(), pub_hex.c_str(), pub_pem.c_str(), long_token.c_str()};
  auto run = [](void *arg) -> void * {
    const Work &w = *static_cast<const Work *>(arg);
    calls(w.token, w.pub_hex, w.pub_pem, w.long_token);
    return nullptr;
  };
  auto wave = [&](size_t n) {
    std::vector<pthread_t> ts(n);
    for (size_t i = 0; i < n; i++) {
      pthread_attr_t attr;
      ASSERT_EQ(pthread_attr_init(&attr), 0);
      ASSERT_EQ(pthread_attr_setstack(&attr, stacks[i].data(), STACK), 0);
      ASSERT_EQ(pthread_create(&ts[i], &attr, run, &work), 0);
      pthread_attr_destroy(&attr);
    }
    for (pthread_t t : ts) pthread_join(t, nullptr);
  };
  wave(1);
  const long first = resident_bytes();
  ASSERT_GT(first, 0);
  for (size_t done = 1; done < THREADS; done += WAVE) wave(std::min(WAVE, THREADS - done));
  const long last = resident_bytes();

  EXPECT_LE(last - first, 1L << 20)
      << "resident " << first << " bytes after the first thread, " << last << " after " << THREADS;
}

}  // namespace
}  // namespace jwtlens
