// Eight threads run a mix of every document operation at once: decoding,
// verification of every family (valid and forged tokens; keys as PEM, DER,
// raw and JWK Set), signing, key classification, the example, and
// jwt_decode(NULL) with its last-error text.
// Each answer must equal the one the same call gave alone, before the threads
// started, and must still be intact after the thread has yielded to the
// others: a result stays valid until the same thread's next call. Built with
// ThreadSanitizer, which must report nothing.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <latch>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host_util.h"
#include "jwtlens.h"

namespace {

constexpr int THREADS = 8;
constexpr int ROUNDS = 3;

std::atomic<int> g_failures{0};

void fail(const std::string &what) {
  g_failures.fetch_add(1);
  std::fprintf(stderr, "FAIL: %s\n", what.c_str());
}

std::string data_file(const std::string &rel) {
  bool ok = false;
  std::string text = host::read_file(std::string(JWTLENS_TEST_DATA) + "/" + rel, ok);
  if (!ok) fail("cannot read " + rel);
  return text;
}

// The token of the first line of tokens/signed.txt for alg, key file and kind.
std::string signed_token(const std::string &alg, const std::string &key_file,
                         const std::string &kind) {
  std::istringstream in(data_file("tokens/signed.txt"));
  const std::string prefix = alg + "|" + key_file + "|" + kind + "|";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  fail("no fixture token for " + prefix);
  return "";
}

// The token of tests/data/jwk/tokens.json that names key `key` by its "kid"
// and uses alg, or "".
std::string jwk_token(const std::string &key, const std::string &alg) {
  const std::string tokens = data_file("jwk/tokens.json");
  const std::string mark =
      "\"key\": \"" + key + "\",\n  \"alg\": \"" + alg + "\",\n  \"kid\": true,\n  \"token\": \"";
  const size_t at = tokens.find(mark);
  if (at == std::string::npos) {
    fail("no JWK fixture token for " + key + " " + alg);
    return "";
  }
  const size_t from = at + mark.size();
  return tokens.substr(from, tokens.find('"', from) - from);
}

// The token with one signature character in its middle changed.
std::string forged(std::string token) {
  const size_t sig = token.rfind('.') + 1;
  char &c = token[sig + (token.size() - sig) / 2];
  c = c == 'A' ? 'B' : 'A';
  return token;
}

// One call with its arguments; returns the library's result text (or, for
// the last-error case, the last-error text).
struct Case {
  std::string name;
  std::function<const char *()> call;
  std::string expect;  // a part of the right answer, so the mix holds what it claims
  std::string alone;   // the answer of the call made with no other thread running
  // ECDSA signatures of the OpenSSL build are random: such an answer must
  // match alone's but for the signature, which must verify under this key.
  std::string verify_key;
};

// An answer as right as alone's: equal, or for random signatures, equal up
// to the signature, of the same length and verifying.
bool as_alone(const Case &c, const std::string &got) {
  if (c.verify_key.empty()) return got == c.alone;
  const size_t cut = c.alone.rfind('.');
  if (got.size() != c.alone.size() || got.compare(0, cut, c.alone, 0, cut) != 0) return false;
  const std::string token = host::member(got, "token");
  return std::string(jwt_verify(token.c_str(), c.verify_key.c_str(), nullptr, nullptr))
             .find("{\"verified\":1,") == 0;
}

std::vector<Case> cases() {
  std::vector<Case> out;
  auto add = [&out](std::string name, std::string expect, std::function<const char *()> call) {
    out.push_back({std::move(name), std::move(call), std::move(expect), "", ""});
  };
  struct Verified {
    const char *alg, *key_file, *kind;
  };
  const Verified families[] = {
      {"HS256", "tokens/hs.secret", "-"},
      {"HS512", "tokens/hs.secret", "-"},
      {"RS256", "keys/rsa2048.pub.pem", "-"},
      {"RS256", "keys/rsa2048.pub.der.b64url", "der_b64url"},
      {"ES256", "keys/ec256.pub.pem", "-"},
      {"ES384", "keys/ec384.pub.pem", "-"},
      {"ES512", "keys/ec521.pub.pem", "-"},
      {"EdDSA", "keys/ed25519.pub.pem", "-"},
      {"EdDSA", "keys/ed25519.pub.hex", "-"},
  };
  for (const Verified &f : families) {
    const std::string token = signed_token(f.alg, f.key_file, f.kind);
    const std::string key = data_file(f.key_file);
    const std::string kind = f.kind;
    const std::string desc = kind == "-" ? "" : "{\"kind\":\"" + kind + "\"}";
    const std::string label = std::string(f.alg) + " " + f.key_file;
    for (const std::string &t : {token, forged(token)}) {
      const bool genuine = t == token;
      add("verify " + label + (genuine ? "" : " forged"),
          genuine ? "{\"verified\":1," : "\"signature_mismatch\"", [t, key, desc] {
            return jwt_verify(t.c_str(), key.c_str(), desc.empty() ? nullptr : desc.c_str(),
                              nullptr);
          });
    }
    add("decode " + label, "\"valid\":1", [token] { return jwt_decode(token.c_str()); });
  }
  // Under a JWK Set, the key chosen by the token's "kid".
  const std::string jwks = data_file("jwk/public_set.json");
  for (const auto &[key, alg] : {std::pair{"rsa2048", "RS256"}, std::pair{"ec256", "ES256"},
                                 std::pair{"ed25519", "EdDSA"}}) {
    const std::string token = jwk_token(key, alg);
    for (const std::string &t : {token, forged(token)}) {
      const bool genuine = t == token;
      add(std::string("verify ") + alg + " JWK Set" + (genuine ? "" : " forged"),
          genuine ? "{\"verified\":1," : "\"signature_mismatch\"",
          [t, jwks] { return jwt_verify(t.c_str(), jwks.c_str(), nullptr, nullptr); });
    }
  }
  add("decode garbage", "\"valid\":0", [] { return jwt_decode("not.a token"); });
  add("last error after decode(NULL)", "token is NULL", [] {
    jwt_decode(nullptr);
    return jwt_last_error();
  });

  const std::string payload = "{\"sub\":\"thread\",\"n\":[1,2,3]}";
  struct Signed {
    const char *alg, *key_file;
  };
  const Signed signers[] = {{"HS256", "tokens/hs.secret"},
                            {"RS256", "keys/rsa2048.pkcs8.pem"},
                            {"ES256", "keys/ec256.pkcs8.pem"},
                            {"EdDSA", "keys/ed25519.seed.hex"}};
  for (const Signed &s : signers) {
    const std::string header = std::string("{\"alg\":\"") + s.alg + "\"}";
    const std::string key = data_file(s.key_file);
    add(std::string("encode ") + s.alg, "{\"ok\":1,", [header, payload, key] {
      return jwt_encode(header.c_str(), payload.c_str(), key.c_str(), nullptr);
    });
#ifdef JWTLENS_CRYPTO_OPENSSL
    if (std::string(s.alg) == "ES256") out.back().verify_key = data_file("keys/ec256.pub.pem");
#endif
  }
  add("encode refused", "{\"ok\":0,",
      [] { return jwt_encode("{\"alg\":\"PS256\"}", "{}", "k", nullptr); });

  for (const char *key_file : {"keys/rsa2048.pub.pem", "keys/ec384.sec1.pem",
                               "keys/ed25519.pkcs8.pem", "tokens/hs.secret"}) {
    const std::string key = data_file(key_file);
    add(std::string("inspect ") + key_file, "{\"ok\":1,",
        [key] { return jwt_key_inspect(key.c_str(), nullptr); });
  }
  add("example", "\"token\":", [] { return jwt_example(); });
  return out;
}

// Runs every case ROUNDS times, starting at a different case per thread, and
// checks each answer twice: at once, and after yielding to the other threads.
// Every thread's buffer stays alive until all are done, so none can reuse
// another's address.
void worker(int t, const std::vector<Case> &all, std::latch &start, std::latch &done,
            const char *&buffer) {
  start.arrive_and_wait();
  buffer = jwt_example();
  for (int r = 0; r < ROUNDS; r++) {
    for (size_t i = 0; i < all.size(); i++) {
      const Case &c = all[(i + static_cast<size_t>(t) * 5) % all.size()];
      const char *got = c.call();
      const std::string first = got;
      for (int y = 0; y < 3; y++) std::this_thread::yield();
      const std::string later = got;
      if (got != buffer && got != jwt_last_error())
        fail("thread " + std::to_string(t) + ", " + c.name + ": the result address changed");
      // as_alone may call the library: `got` is read before it.
      if (first != later || !as_alone(c, first))
        fail("thread " + std::to_string(t) + ", " + c.name + ": got " + first.substr(0, 160) +
             " (later " + later.substr(0, 160) + "), alone " + c.alone.substr(0, 160));
    }
  }
  done.arrive_and_wait();
}

}  // namespace

int main() {
  std::vector<Case> all = cases();
  for (Case &c : all) {
    c.alone = c.call();
    if (c.alone.find(c.expect) == std::string::npos)
      fail(c.name + " alone: " + c.alone.substr(0, 160));
  }
  if (g_failures.load() != 0) return 1;

  std::latch start(THREADS), done(THREADS);
  std::vector<const char *> buffers(THREADS, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; t++)
    threads.emplace_back(worker, t, std::cref(all), std::ref(start), std::ref(done),
                         std::ref(buffers[static_cast<size_t>(t)]));
  for (std::thread &th : threads) th.join();
  if (std::set<const char *>(buffers.begin(), buffers.end()).size() != THREADS)
    fail("threads shared a result buffer");
  const int failures = g_failures.load();
  std::printf("%d threads, %d rounds of %zu calls: %s\n", THREADS, ROUNDS, all.size(),
              failures == 0 ? "every answer as alone" : "WRONG ANSWERS");
  return failures == 0 ? 0 : 1;
}
