// The base64url codec itself, built into the benchmark from its source (it
// is not exported), beside OpenSSL's base64 decoder.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>

#include "jwt/base64url.h"

#ifdef JWTLENS_BENCH_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

// The text of 256 bytes 0, 1, ..., 255: 342 characters.
std::string text_of_256() {
  std::array<uint8_t, 256> bytes;
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i);
  std::array<char, 400> text;
  const auto n = jwtlens::b64url::encode(bytes, text);
  return n ? std::string(text.data(), *n) : "";
}

void BM_b64url_decode_256(benchmark::State &state) {
  const std::string text = text_of_256();
  std::array<uint8_t, 256> out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    benchmark::DoNotOptimize(jwtlens::b64url::decode(text, out));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_b64url_decode_256);

// A 43-character text: an HS256 signature.
void BM_b64url_decode_32(benchmark::State &state) {
  const std::string text = text_of_256().substr(0, 43);
  std::array<uint8_t, 64> out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    benchmark::DoNotOptimize(jwtlens::b64url::decode(text, out));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_b64url_decode_32);

#ifdef JWTLENS_BENCH_OPENSSL

// The same 256 bytes in the standard alphabet with its padding: 344
// characters.
void BM_openssl_base64_decode_256(benchmark::State &state) {
  std::array<uint8_t, 256> bytes;
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i);
  std::array<unsigned char, 400> text;
  const int n = EVP_EncodeBlock(text.data(), bytes.data(), static_cast<int>(bytes.size()));
  std::array<unsigned char, 300> out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), text.data(), n));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_openssl_base64_decode_256);

#endif

}  // namespace
