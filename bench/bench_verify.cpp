// jwt_verify on the typical tokens of tests/data/tokens/signed.txt (signed by
// Python's cryptography), one case per family, keys given as PEM. The peers
// are in bench_peers_*.cpp.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench_data.h"
#include "jwtlens.h"

namespace {

void bench_verify(benchmark::State &state, bench::VerifyCase c) {
  const std::string token = bench::fixture_token(c.alg, c.key_file);
  const std::string key = bench::data_file(c.key_file);
  if (token.empty() || key.empty() ||
      !std::strstr(jwt_verify(token.c_str(), key.c_str(), nullptr, nullptr), "\"verified\":1")) {
    state.SkipWithError("the fixture token did not verify");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(jwt_verify(token.c_str(), key.c_str(), nullptr, nullptr));
}

BENCHMARK_CAPTURE(bench_verify, HS256, bench::HS256_VERIFY);
BENCHMARK_CAPTURE(bench_verify, RS256_2048_pem, bench::RS256_VERIFY);
BENCHMARK_CAPTURE(bench_verify, ES256_p256_pem, bench::ES256_VERIFY);
BENCHMARK_CAPTURE(bench_verify, EdDSA_pem, bench::EDDSA_VERIFY);

}  // namespace
