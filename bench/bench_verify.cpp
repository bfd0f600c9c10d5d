// jwt_verify on the typical tokens of tests/data/tokens/signed.txt (signed by
// Python's cryptography), one case per family, keys given as PEM. The peers
// are in bench_peers_*.cpp.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench_data.h"
#include "jwtlens.h"
#include "verify_loop.h"

namespace {

void bench_verify(benchmark::State &state, bench::VerifyCase c) { bench::verify_loop(state, c); }

// The RS256 token joserfc signed with its "rsa2048" key, naming it by "kid"
// (tests/data/jwk), verified under that key's JWK or under the set of six.
void bench_verify_jwk(benchmark::State &state, bool set) {
  const std::string tokens = bench::data_file("jwk/tokens.json");
  const std::string mark = R"("key": "rsa2048",
  "alg": "RS256",
  "kid": true,
  "token": ")";
  const size_t at = tokens.find(mark);
  const std::string token =
      at == std::string::npos
          ? ""
          : tokens.substr(at + mark.size(), tokens.find('"', at + mark.size()) - at - mark.size());
  std::string key = bench::data_file("jwk/public_set.json");
  if (!set) {  // the set's first key, a JWK of its own
    const size_t open = key.find('{', key.find('['));
    key = key.substr(open, key.find('}', open) - open + 1);
  }
  if (token.empty() ||
      !std::strstr(jwt_verify(token.c_str(), key.c_str(), nullptr, nullptr), "\"verified\":1")) {
    state.SkipWithError("the fixture token did not verify");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(jwt_verify(token.c_str(), key.c_str(), nullptr, nullptr));
}

// A name the descriptor must ask for: the token signed here once, then
// verified under the public key with that descriptor.
void bench_verify_named(benchmark::State &state, const char *alg, const char *private_file,
                        const char *public_file) {
  const std::string descriptor = std::string(R"({"algorithms":[")") + alg + "\"]}";
  const std::string header = std::string(R"({"alg":")") + alg + "\"}";
  const std::string signed_doc =
      jwt_encode(header.c_str(), bench::ENCODE_PAYLOAD, bench::data_file(private_file).c_str(),
                 descriptor.c_str());
  const size_t at = signed_doc.find(R"("token":")");
  const std::string token = at == std::string::npos
                                ? ""
                                : signed_doc.substr(at + 9, signed_doc.find('"', at + 9) - at - 9);
  const std::string key = bench::data_file(public_file);
  if (token.empty() ||
      !std::strstr(jwt_verify(token.c_str(), key.c_str(), descriptor.c_str(), nullptr),
                   "\"verified\":1")) {
    state.SkipWithError("the token did not verify");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(jwt_verify(token.c_str(), key.c_str(), descriptor.c_str(), nullptr));
}

BENCHMARK_CAPTURE(bench_verify_named, PS256_2048_pem, "PS256", "keys/rsa2048.pkcs8.pem",
                  "keys/rsa2048.pub.pem");
BENCHMARK_CAPTURE(bench_verify_named, ES256K_pem, "ES256K", "keys/ec256k1.pkcs8.pem",
                  "keys/ec256k1.pub.pem");

BENCHMARK_CAPTURE(bench_verify_jwk, RS256_jwk, false);
BENCHMARK_CAPTURE(bench_verify_jwk, RS256_set_by_kid, true);

BENCHMARK_CAPTURE(bench_verify, HS256, bench::HS256_VERIFY);
BENCHMARK_CAPTURE(bench_verify, RS256_2048_pem, bench::RS256_VERIFY);
BENCHMARK_CAPTURE(bench_verify, ES256_p256_pem, bench::ES256_VERIFY);
BENCHMARK_CAPTURE(bench_verify, EdDSA_pem, bench::EDDSA_VERIFY);

}  // namespace
