// Run with the fake exports preloaded. Direct calls from this host reach the
// fakes (checked, so the test cannot pass by accident); the library's own
// calls between its exports must still reach its own definitions.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host_util.h"
#include "jwtlens.h"

namespace {

int g_failures = 0;

void check(bool ok, const char *what, const std::string &detail = "") {
  if (!ok) {
    std::fprintf(stderr, "FAIL: %s %s\n", what, detail.c_str());
    ++g_failures;
  }
}

std::string read_file(const std::string &path) {
  bool ok = false;
  std::string text = host::read_file(path, ok);
  check(ok, "read", path);
  return text;
}

using host::member;

using EncodeFn = const char *(*)(const char *, const char *, const char *, const char *);
using VerifyFn = const char *(*)(const char *, const char *, const char *, const char **);

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  const std::string keys = std::string(argv[1]) + "/keys/";

  // The preload is in effect for this host's own references.
  check(std::strstr(jwt_encode("{\"alg\":\"none\"}", "{}", nullptr, nullptr), "fake") != nullptr,
        "the fake jwt_encode is not preloaded");
  uint8_t seed[32] = {0}, sig[64] = {0};
  ed25519_sign(seed, seed, sizeof seed, sig);
  check(sig[0] == 0x5a && sig[63] == 0x5a, "the fake ed25519_sign is not preloaded");

  // The library's own definitions, from its own symbol scope.
  void *lib = dlopen("libjwtlens.so.1", RTLD_NOW | RTLD_NOLOAD);
  check(lib != nullptr, "dlopen", dlerror() ? dlerror() : "");
  if (!lib) return 1;
  auto encode = reinterpret_cast<EncodeFn>(dlsym(lib, "jwt_encode"));
  auto verify = reinterpret_cast<VerifyFn>(dlsym(lib, "jwt_verify"));
  check(encode != nullptr && encode != &jwt_encode, "own jwt_encode");
  check(verify != nullptr, "own jwt_verify");
  if (!encode || !verify) return 1;

  // jwt_example signs through the library's jwt_encode.
  const std::string example = jwt_example();
  const std::string token = member(example, "token");
  check(!token.empty() && token.find("fake") == std::string::npos, "example token", example);
  const std::string secret = member(example, "secret");
  const std::string verdict = verify(token.c_str(), secret.c_str(), nullptr, nullptr);
  check(verdict.find("\"verified\":1") != std::string::npos, "example verifies", verdict);

  // EdDSA signing and verification through the library's ed25519_sign and
  // ed25519_verify: the fake signature never verifies, the fake verifier
  // accepts nothing.
  const std::string ed_seed = read_file(keys + "ed25519.seed.hex");
  const std::string ed_pub = read_file(keys + "ed25519.pub.hex");
  const std::string answer =
      encode("{\"alg\":\"EdDSA\"}", "{\"sub\":\"x\"}", ed_seed.c_str(), nullptr);
  const std::string ed_token = member(answer, "token");
  check(answer.find("\"ok\":1") != std::string::npos, "EdDSA encode", answer);
  check(ed_token.find("WlpaWlpa") == std::string::npos, "EdDSA signature is the fake's", ed_token);
  const std::string ed_verdict = verify(ed_token.c_str(), ed_pub.c_str(), nullptr, nullptr);
  check(ed_verdict.find("\"verified\":1") != std::string::npos, "EdDSA verifies", ed_verdict);

  dlclose(lib);
  if (g_failures == 0) std::puts("library bindings are its own");
  return g_failures == 0 ? 0 : 1;
}
