// jwt_encode per algorithm. Each call parses its JSON and its key text, as a
// host's call does; the OpenSSL peers do the same: read the PEM key, sign the
// same signing input.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "jwtlens.h"

#ifdef JWTLENS_BENCH_OPENSSL
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#endif

namespace {

std::string read_key(const char *name) {
  std::ifstream in(std::string(JWTLENS_TEST_DATA) + "/keys/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

constexpr char PAYLOAD[] =
    "{\"sub\":\"1234567890\",\"name\":\"John Doe\",\"admin\":true,\"iat\":1516239022}";

void bench_encode(benchmark::State &state, const char *alg, const std::string &key) {
  const std::string header = std::string("{\"alg\":\"") + alg + "\",\"typ\":\"JWT\"}";
  if (std::string(jwt_encode(header.c_str(), PAYLOAD, key.c_str(), nullptr)).find("\"ok\":1") ==
      std::string::npos) {
    state.SkipWithError("jwt_encode failed");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(jwt_encode(header.c_str(), PAYLOAD, key.c_str(), nullptr));
}

BENCHMARK_CAPTURE(bench_encode, HS256, "HS256", "a secret of thirty-two bytes ...");
BENCHMARK_CAPTURE(bench_encode, RS256_2048_pem, "RS256", read_key("rsa2048.pkcs8.pem"));
BENCHMARK_CAPTURE(bench_encode, ES256_p256_pem, "ES256", read_key("ec256.pkcs8.pem"));
BENCHMARK_CAPTURE(bench_encode, EdDSA_hex_seed, "EdDSA", read_key("ed25519.seed.hex"));

#ifdef JWTLENS_BENCH_OPENSSL
// The signing input of the example header and payload.
constexpr char INPUT[] =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiYWR"
    "taW4iOnRydWUsImlhdCI6MTUxNjIzOTAyMn0";

void openssl_sign(benchmark::State &state, const std::string &pem, const EVP_MD *md) {
  unsigned char sig[1024];
  for (auto _ : state) {
    BIO *bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    size_t len = sizeof sig;
    if (!key || EVP_DigestSignInit(ctx, nullptr, md, nullptr, key) != 1 ||
        EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char *>(INPUT),
                       sizeof INPUT - 1) != 1)
      state.SkipWithError("OpenSSL signing failed");
    benchmark::DoNotOptimize(sig);
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    BIO_free(bio);
  }
}

void bench_encode_openssl_hmac(benchmark::State &state) {
  const char secret[] = "a secret of thirty-two bytes ...";
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(HMAC(EVP_sha256(), secret, sizeof secret - 1,
                                  reinterpret_cast<const unsigned char *>(INPUT), sizeof INPUT - 1,
                                  mac, &len));
}

BENCHMARK(bench_encode_openssl_hmac)->Name("bench_encode_openssl/HS256");
BENCHMARK_CAPTURE(openssl_sign, RS256_2048_pem, read_key("rsa2048.pkcs8.pem"), EVP_sha256())
    ->Name("bench_encode_openssl/RS256_2048_pem");
BENCHMARK_CAPTURE(openssl_sign, ES256_p256_pem, read_key("ec256.pkcs8.pem"), EVP_sha256())
    ->Name("bench_encode_openssl/ES256_p256_pem");
BENCHMARK_CAPTURE(openssl_sign, EdDSA_pem, read_key("ed25519.pkcs8.pem"), nullptr)
    ->Name("bench_encode_openssl/EdDSA_pem");
#endif

}  // namespace
