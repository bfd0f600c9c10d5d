#include <benchmark/benchmark.h>

#include <cstring>

#include "jwtlens.h"

namespace {

// {"alg":"HS256","typ":"JWT"} . {"sub":"1234567890","name":"John Doe",
// "iat":1516239022,"exp":1893456000} . HMAC-SHA-256 under "bench-secret"
constexpr char TYPICAL_TOKEN[] =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
    "eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiaWF0IjoxNTE2MjM5MDIyLCJleHAiOjE4OTM0NTYwMD"
    "B9."
    "iUsq-2wce3xlZkLrYXnpNvRNUxXf155TFD9WkOBVSEs";

void BM_jwt_decode(benchmark::State &state) {
  if (std::strstr(jwt_decode(TYPICAL_TOKEN), "\"valid\":1") == nullptr) {
    state.SkipWithError("the token did not decode");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(jwt_decode(TYPICAL_TOKEN));
}
BENCHMARK(BM_jwt_decode);

}  // namespace
