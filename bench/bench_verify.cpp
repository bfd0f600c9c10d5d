// jwt_verify on the typical tokens of tests/data/tokens/signed.txt (signed by
// Python's cryptography), one case per family, keys given as PEM; OpenSSL's
// bare verification of the same tokens for comparison.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "jwtlens.h"

#ifdef JWTLENS_BENCH_OPENSSL
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#endif

namespace {

std::string data_file(const std::string &rel) {
  std::ifstream f(std::string(JWTLENS_TEST_DATA) + "/" + rel, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The token of the first fixture line for alg and key file, or "".
std::string fixture_token(const std::string &alg, const std::string &key_file) {
  std::istringstream in(data_file("tokens/signed.txt"));
  const std::string prefix = alg + "|" + key_file + "|-|";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  return "";
}

void bench_verify(benchmark::State &state, const char *alg, const char *key_file) {
  const std::string token = fixture_token(alg, key_file);
  const std::string key = data_file(key_file);
  if (token.empty() || key.empty() ||
      !std::strstr(jwt_verify(token.c_str(), key.c_str(), nullptr, nullptr), "\"verified\":1")) {
    state.SkipWithError("the fixture token did not verify");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(jwt_verify(token.c_str(), key.c_str(), nullptr, nullptr));
}

BENCHMARK_CAPTURE(bench_verify, HS256, "HS256", "tokens/hs.secret");
BENCHMARK_CAPTURE(bench_verify, RS256_2048_pem, "RS256", "keys/rsa2048.pub.pem");
BENCHMARK_CAPTURE(bench_verify, ES256_p256_pem, "ES256", "keys/ec256.pub.pem");
BENCHMARK_CAPTURE(bench_verify, EdDSA_pem, "EdDSA", "keys/ed25519.pub.pem");

#ifdef JWTLENS_BENCH_OPENSSL
// The peer: OpenSSL's bare primitive on the already split and decoded token
// (signing input and signature bytes), the key read once beforehand. The gap
// to jwt_verify is the token work, the key reading and the crypto library.

struct Parts {
  std::string input;
  std::vector<unsigned char> sig;
};

Parts split(const std::string &token) {
  const size_t dot = token.rfind('.');
  std::string b64 = token.substr(dot + 1);
  for (char &c : b64) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (b64.size() % 4) b64 += '=';
  std::vector<unsigned char> sig(b64.size());
  const int n = EVP_DecodeBlock(sig.data(), reinterpret_cast<const unsigned char *>(b64.data()),
                                static_cast<int>(b64.size()));
  sig.resize(static_cast<size_t>(n) - (b64.size() - b64.find_last_not_of('=') - 1));
  return {token.substr(0, dot), sig};
}

bool peer_hmac(const std::string &secret, const Parts &p) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char *>(p.input.data()), p.input.size(), mac, &len);
  return len == p.sig.size() && CRYPTO_memcmp(mac, p.sig.data(), len) == 0;
}

// r || s as the DER that EVP_DigestVerify takes.
std::vector<unsigned char> raw_to_der(const std::vector<unsigned char> &raw) {
  const int n = static_cast<int>(raw.size() / 2);
  ECDSA_SIG *sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(sig, BN_bin2bn(raw.data(), n, nullptr), BN_bin2bn(raw.data() + n, n, nullptr));
  unsigned char *der = nullptr;
  const int len = i2d_ECDSA_SIG(sig, &der);
  std::vector<unsigned char> out(der, der + len);
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);
  return out;
}

EVP_PKEY *read_pem(const std::string &pem) {
  BIO *bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY *key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return key;
}

bool peer_pk(EVP_PKEY *key, const Parts &p, const EVP_MD *md, bool ecdsa) {
  const std::vector<unsigned char> sig = ecdsa ? raw_to_der(p.sig) : p.sig;
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  const bool ok = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, sig.data(), sig.size(),
                                   reinterpret_cast<const unsigned char *>(p.input.data()),
                                   p.input.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

void bench_openssl(benchmark::State &state, const char *alg, const char *key_file) {
  const Parts p = split(fixture_token(alg, key_file));
  const std::string key = data_file(key_file);
  const std::string name = alg;
  EVP_PKEY *pkey = name == "HS256" ? nullptr : read_pem(key);
  auto once = [&] {
    if (name == "HS256") return peer_hmac(key, p);
    if (name == "EdDSA") return peer_pk(pkey, p, nullptr, false);
    return peer_pk(pkey, p, EVP_sha256(), name == "ES256");
  };
  if ((name != "HS256" && !pkey) || !once()) {
    state.SkipWithError("OpenSSL did not verify the fixture token");
  } else {
    for (auto _ : state) benchmark::DoNotOptimize(once());
  }
  EVP_PKEY_free(pkey);
}

BENCHMARK_CAPTURE(bench_openssl, HS256, "HS256", "tokens/hs.secret");
BENCHMARK_CAPTURE(bench_openssl, RS256_2048_pem, "RS256", "keys/rsa2048.pub.pem");
BENCHMARK_CAPTURE(bench_openssl, ES256_p256_pem, "ES256", "keys/ec256.pub.pem");
BENCHMARK_CAPTURE(bench_openssl, EdDSA_pem, "EdDSA", "keys/ed25519.pub.pem");
#endif

}  // namespace
