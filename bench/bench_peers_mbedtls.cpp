// Mbed TLS, our own backend, doing the bare HMAC-SHA-256 check behind an
// HS256 verification: the MAC of the fixture token's signing input under its
// secret, compared in constant time with the expected one. The same bytes
// jwt_verify works on, so the ratio is the token layer's own cost.
#include <benchmark/benchmark.h>
#include <mbedtls/md.h>
extern "C" {  // this header of Mbed TLS 3.6 declares no C linkage itself
#include <mbedtls/constant_time.h>
}

#include <array>
#include <cstdint>
#include <string>

#include "bench_data.h"

namespace {

using Mac = std::array<unsigned char, 32>;

bool hmac_sha256(const std::string &secret, const std::string &input, Mac &mac) {
  return mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256),
                         reinterpret_cast<const unsigned char *>(secret.data()), secret.size(),
                         reinterpret_cast<const unsigned char *>(input.data()), input.size(),
                         mac.data()) == 0;
}

void mbedtls_hmac_sha256_verify(benchmark::State &state) {
  const std::string token =
      bench::fixture_token(bench::HS256_VERIFY.alg, bench::HS256_VERIFY.key_file);
  const std::string secret = bench::data_file(bench::HS256_VERIFY.key_file);
  const std::string input = token.substr(0, token.rfind('.'));
  Mac expected, mac;
  if (token.empty() || !hmac_sha256(secret, input, expected)) {
    state.SkipWithError("no fixture token or no HMAC");
    return;
  }
  for (auto _ : state) {
    if (!hmac_sha256(secret, input, mac) ||
        mbedtls_ct_memcmp(mac.data(), expected.data(), mac.size()) != 0) {
      state.SkipWithError("HMAC mismatch");
      break;
    }
  }
}
BENCHMARK(mbedtls_hmac_sha256_verify);

}  // namespace
