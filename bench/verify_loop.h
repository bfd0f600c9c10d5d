// The timed loop that bench_verify and the throughput benchmark share.
#ifndef JWTLENS_BENCH_VERIFY_LOOP_H
#define JWTLENS_BENCH_VERIFY_LOOP_H

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench_data.h"
#include "jwtlens.h"

namespace bench {

// jwt_verify of the case's fixture token under its key, as often as the
// state asks; an error instead when the fixture does not verify.
inline void verify_loop(benchmark::State &state, const VerifyCase &c) {
  const std::string token = fixture_token(c.alg, c.key_file);
  const std::string key = data_file(c.key_file);
  if (token.empty() || key.empty() ||
      !std::strstr(jwt_verify(token.c_str(), key.c_str(), nullptr, nullptr), "\"verified\":1")) {
    state.SkipWithError("the fixture token did not verify");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(jwt_verify(token.c_str(), key.c_str(), nullptr, nullptr));
}

}  // namespace bench

#endif
