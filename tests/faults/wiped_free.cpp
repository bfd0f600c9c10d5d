// Secret bytes never reach free(), nor stay behind in memory a call leaves
// allocated (per-thread contexts) or on the stack below its caller: the host
// replaces the allocator, looks in every block free() is given for the
// secrets of a call, the decoded HMAC secret and a stretch of private key
// material, while jwt_encode and jwt_verify use them, then in every block the
// call took and kept, and in the stack it used.
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fault_check.h"
#include "jwtlens.h"

extern "C" void __libc_free(void *p);
extern "C" void *__libc_malloc(size_t n);
extern "C" void *__libc_calloc(size_t n, size_t size);
extern "C" void *__libc_realloc(void *p, size_t n);

namespace {

// What free() looks for, and how often it found it; no allocation in free.
const unsigned char *g_needle = nullptr;
size_t g_needle_len = 0;
int g_found = 0;

// The blocks handed out while a call is watched and not yet freed; a fixed
// table, as the allocator may not allocate.
constexpr size_t LIVE_CAPACITY = 8192;
void *g_live[LIVE_CAPACITY];
size_t g_live_count = 0;
bool g_live_overflow = false;

void keep_live(void *p) {
  if (!p || !g_needle) return;
  if (g_live_count == LIVE_CAPACITY)
    g_live_overflow = true;
  else
    g_live[g_live_count++] = p;
}

void drop_live(void *p) {
  for (size_t i = 0; i < g_live_count; i++)
    if (g_live[i] == p) {
      g_live[i] = g_live[--g_live_count];
      return;
    }
}

bool holds_needle(void *p) {
  return memmem(p, malloc_usable_size(p), g_needle, g_needle_len) != nullptr;
}

using faults::fail;

// The stack a call leaves below its caller's frame: deeper than any call
// here goes (jwt_encode takes about 80 KB).
constexpr size_t DEAD_STACK = 128 * 1024;

// Whether the stack below the caller's frame, where the call it just made
// kept its locals, still holds `needle`. The area is read as the call left
// it: it is never written here.
[[gnu::noinline]] bool dead_stack_holds(const std::string &needle) {
  unsigned char area[DEAD_STACK];
  asm volatile("" : : "r"(area) : "memory");  // as if written elsewhere
  return memmem(area, sizeof area, needle.data(), needle.size()) != nullptr;
}

// Runs `call` with free() looking for `needle`, then looks for it on the
// stack the call has left.
template <class Call>
void watch(const char *name, const std::string &needle, Call call) {
  g_found = 0;
  g_live_count = 0;
  g_needle_len = needle.size();
  g_needle = reinterpret_cast<const unsigned char *>(needle.data());
  const std::string answer = call();
  int kept = 0;
  for (size_t i = 0; i < g_live_count; i++) kept += holds_needle(g_live[i]);
  g_needle = nullptr;
  // Once more without the watching free(), whose own frames would cover
  // the stack the call left.
  call();
  const bool on_stack = dead_stack_holds(needle);
  if (g_found) fail(std::string(name) + ": freed a block holding the secret");
  if (kept) fail(std::string(name) + ": kept a block holding the secret");
  if (on_stack) fail(std::string(name) + ": left the secret on the stack");
  if (g_live_overflow) fail(std::string(name) + ": too many blocks to watch");
  if (answer.find("\"ok\":1") == std::string::npos &&
      answer.find("\"verified\":1") == std::string::npos)
    fail(std::string(name) + ": " + answer);
}

std::string from_b64(const std::string &text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (const char c : text) {
    const size_t v = alphabet.find(c);
    if (v == std::string::npos) continue;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

// The DER of a PEM file's body.
std::string pem_der(const std::string &pem) {
  const size_t from = pem.find('\n', pem.find("-----BEGIN")) + 1;
  return from_b64(pem.substr(from, pem.find("-----END") - from));
}

}  // namespace

extern "C" void free(void *p) {
  if (p && g_needle) {
    drop_live(p);
    if (holds_needle(p)) ++g_found;
  }
  __libc_free(p);
}

extern "C" void *malloc(size_t n) {
  void *p = __libc_malloc(n);
  keep_live(p);
  return p;
}

extern "C" void *calloc(size_t n, size_t size) {
  void *p = __libc_calloc(n, size);
  keep_live(p);
  return p;
}

// A block that moves is freed without free() seeing it, so a secret may never
// sit in a block that is reallocated: look in it first.
extern "C" void *realloc(void *old, size_t n) {
  if (old && g_needle) {
    drop_live(old);
    if (holds_needle(old)) ++g_found;
  }
  void *p = __libc_realloc(old, n);
  keep_live(p);
  return p;
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const std::string keys = std::string(argv[1]) + "/keys/";

  // "a secret of thirty-two bytes!!!!" in base64url.
  const char *secret_b64 = "YSBzZWNyZXQgb2YgdGhpcnR5LXR3byBieXRlcyEhISE";
  const std::string secret = "a secret of thirty-two bytes!!!!";
  const char *b64_kind = R"({"kind":"b64url"})";
  std::string token;
  watch("HS256 encode", secret, [&] {
    const std::string doc = jwt_encode(R"({"alg":"HS256"})", "{}", secret_b64, b64_kind);
    token = host::member(doc, "token");
    return doc;
  });
  watch("HS256 verify", secret,
        [&] { return std::string(jwt_verify(token.c_str(), secret_b64, b64_kind, nullptr)); });
  // The same secret as a JWK, whose reading adds frames above the HMAC's.
  const std::string oct_jwk = std::string(R"({"kty":"oct","k":")") + secret_b64 + "\"}";
  watch("HS256 encode, JWK", secret, [&] {
    const std::string doc = jwt_encode(R"({"alg":"HS256"})", "{}", oct_jwk.c_str(), nullptr);
    token = host::member(doc, "token");
    return doc;
  });
  watch("HS256 verify, JWK", secret,
        [&] { return std::string(jwt_verify(token.c_str(), oct_jwk.c_str(), nullptr, nullptr)); });

  // Sixteen bytes of private material from each key's DER: its tail for RSA
  // (the CRT coefficient) and Ed25519 (the seed); for EC, whose DER ends in
  // the public point, the middle of the scalar that follows "version 1".
  struct Key {
    const char *alg, *file;
  } rows[] = {
      {"RS256", "rsa2048.pkcs8.pem"}, {"ES256", "ec256.pkcs8.pem"}, {"EdDSA", "ed25519.pkcs8.pem"}};
  for (const Key &k : rows) {
    bool ok = false;
    const std::string pem = host::read_file(keys + k.file, ok);
    if (!ok) fail(std::string("cannot read ") + k.file);
    const std::string der = pem_der(pem);
    const std::string header = std::string(R"({"alg":")") + k.alg + "\"}";
    const size_t scalar = der.find(std::string("\x02\x01\x01\x04", 4));
    const std::string needle = std::string(k.alg) == "ES256" && scalar != std::string::npos
                                   ? der.substr(scalar + 5 + 8, 16)
                                   : der.substr(der.size() - 24, 16);
    watch(k.alg, needle,
          [&] { return std::string(jwt_encode(header.c_str(), "{}", pem.c_str(), nullptr)); });
  }
  // A private JWK: its "d" as the text the JSON reader copies, and as the
  // seed it decodes to.
  bool ok = false;
  const std::string d = host::read_file(keys + "ed25519.seed.b64url", ok);
  const std::string x = host::read_file(keys + "ed25519.pub.b64url", ok);
  const std::string seed_hex = host::read_file(keys + "ed25519.seed.hex", ok);
  if (!ok) fail("cannot read the raw Ed25519 key files");
  std::string seed;
  for (size_t i = 0; i + 1 < seed_hex.size(); i += 2)
    seed.push_back(static_cast<char>(std::stoi(seed_hex.substr(i, 2), nullptr, 16)));
  const std::string jwk = R"({"kty":"OKP","crv":"Ed25519","x":")" + x + R"(","d":")" + d + "\"}";
  for (const std::string &needle : {d, seed})
    watch("EdDSA JWK", needle, [&] {
      return std::string(jwt_encode(R"({"alg":"EdDSA"})", "{}", jwk.c_str(), nullptr));
    });
  // Deriving a public key hashes the seed and nothing after it: whatever the
  // digest leaves behind is the seed's.
  watch("ed25519_public_key", seed, [&] {
    uint8_t pub[32];
    const bool ok = seed.size() == 32 &&
                    ed25519_public_key(reinterpret_cast<const uint8_t *>(seed.data()), pub) == 0;
    return std::string(ok ? "{\"ok\":1}" : "{\"ok\":0}");
  });
  watch("ed25519_sign", seed, [&] {
    uint8_t sig[64];
    const uint8_t msg[] = {'m'};
    const bool ok =
        seed.size() == 32 &&
        ed25519_sign(reinterpret_cast<const uint8_t *>(seed.data()), msg, sizeof msg, sig) == 0;
    return std::string(ok ? "{\"ok\":1}" : "{\"ok\":0}");
  });
  if (faults::g_failures == 0) std::printf("wiped before free: ok\n");
  return faults::g_failures == 0 ? 0 : 1;
}
