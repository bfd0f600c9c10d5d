/*
 * Times jwt_decode on one fixed HS256 token, after an untimed call has shown that its result
 * reports the token as valid.
 */
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_data.h"
#include "jwtlens.h"

namespace {

using bench::TYPICAL_TOKEN;

void BM_jwt_decode(benchmark::State &state) {
  if (std::strstr(jwt_decode(TYPICAL_TOKEN), "\"valid\":1") == nullptr) {
    state.SkipWithError("the token did not decode");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(jwt_decode(TYPICAL_TOKEN));
}
BENCHMARK(BM_jwt_decode);

}  // namespace
