// libjwt (Debian's libjwt 1.10, OpenSSL underneath), the JWT library a host
// would otherwise pick, on the same tokens, keys, headers and payloads as our
// cases: decoding without a key, verifying (the signature only: this libjwt
// checks no "exp"), and signing. It has no EdDSA.
//
// libjwt exports a jwt_decode of its own, so it is loaded with dlopen into a
// scope of its own and reached through dlsym, never linked by name.
#include <benchmark/benchmark.h>

#ifdef JWTLENS_BENCH_LIBJWT
#include <dlfcn.h>
#include <jwt.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench_data.h"

namespace {

// libjwt's functions, as its header declares them.
struct LibJwt {
  decltype(&::jwt_decode) decode = nullptr;
  decltype(&::jwt_new) make = nullptr;
  decltype(&::jwt_free) release = nullptr;
  decltype(&::jwt_set_alg) set_alg = nullptr;
  decltype(&::jwt_add_grants_json) add_grants_json = nullptr;
  decltype(&::jwt_encode_str) encode_str = nullptr;
  decltype(&::jwt_str_alg) str_alg = nullptr;
};

template <class F>
bool bind(void *lib, const char *name, F &f) {
  f = reinterpret_cast<F>(dlsym(lib, name));
  return f != nullptr;
}

// Loaded once, kept for the life of the process; null when it cannot be.
const LibJwt *libjwt() {
  static const LibJwt *loaded = []() -> const LibJwt * {
    void *lib = dlopen(JWTLENS_LIBJWT_SONAME, RTLD_NOW | RTLD_LOCAL);
    static LibJwt f;
    if (!lib || !bind(lib, "jwt_decode", f.decode) || !bind(lib, "jwt_new", f.make) ||
        !bind(lib, "jwt_free", f.release) || !bind(lib, "jwt_set_alg", f.set_alg) ||
        !bind(lib, "jwt_add_grants_json", f.add_grants_json) ||
        !bind(lib, "jwt_encode_str", f.encode_str) || !bind(lib, "jwt_str_alg", f.str_alg))
      return nullptr;
    return &f;
  }();
  return loaded;
}

struct JwtFree {
  void operator()(jwt_t *j) const { libjwt()->release(j); }
};
using Jwt = std::unique_ptr<jwt_t, JwtFree>;
struct TextFree {
  void operator()(char *p) const { std::free(p); }
};
using Text = std::unique_ptr<char, TextFree>;

const unsigned char *key_bytes(const std::string &key) {
  return key.empty() ? nullptr : reinterpret_cast<const unsigned char *>(key.data());
}

// libjwt's decoding (and, with a key, verification) of a token: 0 when it
// accepts the token.
int decode(const LibJwt &f, const std::string &token, const std::string &key) {
  jwt_t *raw = nullptr;
  const int rc = f.decode(&raw, token.c_str(), key_bytes(key), static_cast<int>(key.size()));
  const Jwt owned(raw);
  return rc;
}

void libjwt_decode(benchmark::State &state) {
  const LibJwt *f = libjwt();
  const std::string token = bench::TYPICAL_TOKEN;
  if (!f || decode(*f, token, "") != 0) {
    state.SkipWithError("libjwt could not decode the token");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(decode(*f, token, ""));
}
BENCHMARK(libjwt_decode);

// The forged token must be refused, so a verification that checks nothing
// cannot pass for fast.
void libjwt_verify(benchmark::State &state, bench::VerifyCase c) {
  const LibJwt *f = libjwt();
  const std::string token = bench::fixture_token(c.alg, c.key_file);
  const std::string key = bench::data_file(c.key_file);
  std::string forged = token;
  char &ch = forged[forged.rfind('.') + 5];
  ch = ch == 'A' ? 'B' : 'A';
  if (!f || token.empty() || key.empty() || decode(*f, token, key) != 0 ||
      decode(*f, forged, key) == 0) {
    state.SkipWithError("libjwt does not tell the fixture token from a forged one");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(decode(*f, token, key));
}
BENCHMARK_CAPTURE(libjwt_verify, HS256, bench::HS256_VERIFY);
BENCHMARK_CAPTURE(libjwt_verify, RS256_2048_pem, bench::RS256_VERIFY);
BENCHMARK_CAPTURE(libjwt_verify, ES256_p256_pem, bench::ES256_VERIFY);

// A new token from the payload JSON and the key text, as jwt_encode makes
// one; libjwt adds "typ":"JWT" to the header by itself.
Text encode(const LibJwt &f, jwt_alg_t alg, const std::string &key) {
  jwt_t *raw = nullptr;
  if (f.make(&raw) != 0) return nullptr;
  const Jwt owned(raw);
  if (f.set_alg(raw, alg, key_bytes(key), static_cast<int>(key.size())) != 0 ||
      f.add_grants_json(raw, bench::ENCODE_PAYLOAD) != 0)
    return nullptr;
  return Text(f.encode_str(raw));
}

void libjwt_encode(benchmark::State &state, const char *alg, const std::string &key) {
  const LibJwt *f = libjwt();
  if (!f || !encode(*f, f->str_alg(alg), key)) {
    state.SkipWithError("libjwt could not sign");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(encode(*f, f->str_alg(alg), key));
}
BENCHMARK_CAPTURE(libjwt_encode, HS256, "HS256", bench::ENCODE_HS256_SECRET);
BENCHMARK_CAPTURE(libjwt_encode, RS256_2048_pem, "RS256",
                  bench::data_file("keys/rsa2048.pkcs8.pem"));
BENCHMARK_CAPTURE(libjwt_encode, ES256_p256_pem, "ES256", bench::data_file("keys/ec256.pkcs8.pem"));

}  // namespace

#endif
