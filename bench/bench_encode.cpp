// jwt_encode per algorithm. Each call parses its JSON and its key text, as a
// host's call does. The peers are in bench_peers_*.cpp.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "bench_data.h"
#include "jwtlens.h"

namespace {

std::string read_key(const char *name) {
  std::ifstream in(std::string(JWTLENS_TEST_DATA) + "/keys/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using bench::ENCODE_PAYLOAD;

// `descriptor` may be null; PS256 and ES256K sign only when it names them.
void bench_encode(benchmark::State &state, const char *alg, const std::string &key,
                  const char *descriptor = nullptr) {
  const std::string header = std::string("{\"alg\":\"") + alg + "\",\"typ\":\"JWT\"}";
  if (std::string(jwt_encode(header.c_str(), ENCODE_PAYLOAD, key.c_str(), descriptor))
          .find("\"ok\":1") == std::string::npos) {
    state.SkipWithError("jwt_encode failed");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(jwt_encode(header.c_str(), ENCODE_PAYLOAD, key.c_str(), descriptor));
}

BENCHMARK_CAPTURE(bench_encode, HS256, "HS256", bench::ENCODE_HS256_SECRET);
BENCHMARK_CAPTURE(bench_encode, RS256_2048_pem, "RS256", read_key("rsa2048.pkcs8.pem"));
BENCHMARK_CAPTURE(bench_encode, ES256_p256_pem, "ES256", read_key("ec256.pkcs8.pem"));
BENCHMARK_CAPTURE(bench_encode, PS256_2048_pem, "PS256", read_key("rsa2048.pkcs8.pem"),
                  R"({"algorithms":["PS256"]})");
BENCHMARK_CAPTURE(bench_encode, ES256K_pem, "ES256K", read_key("ec256k1.pkcs8.pem"),
                  R"({"algorithms":["ES256K"]})");
BENCHMARK_CAPTURE(bench_encode, EdDSA_hex_seed, "EdDSA", read_key("ed25519.seed.hex"));

}  // namespace
