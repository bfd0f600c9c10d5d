// Every allocation of a jwt_verify call made to fail in turn, once or from
// there on, for tokens that must not verify (expired, early, failing a claim
// check, or under an algorithm the descriptor does not allow): no failed
// allocation may turn the refusal into "verified":1, and the failures that
// stop the checks answer "internal_error". Then jwt_key_inspect, whose answer
// under failing memory must never be an earlier call's document.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fault_check.h"
#include "jwtlens.h"

namespace {

using faults::fail;
using faults::read_file;
using faults::sweep;

struct Signer {
  const char *alg;
  std::string private_key, public_key;
  const char *kind = "";  // "b64url": the secret is decoded onto the heap
};

// A descriptor's members with the signer's kind in front.
std::string with_kind(const Signer &s, const std::string &descriptor) {
  if (!*s.kind) return descriptor;
  return std::string("{\"kind\":\"") + s.kind + "\"" +
         (descriptor == "{}" ? "}" : "," + descriptor.substr(1));
}

std::string sign(const Signer &s, const std::string &payload) {
  const std::string header = std::string("{\"alg\":\"") + s.alg + "\"}";
  const std::string descriptor = with_kind(s, "{}");
  const std::string doc =
      jwt_encode(header.c_str(), payload.c_str(), s.private_key.c_str(), descriptor.c_str());
  const std::string token = host::member(doc, "token");
  if (token.empty()) fail(std::string(s.alg) + ": cannot sign: " + doc);
  return token;
}

struct Refusal {
  const char *what, *payload, *descriptor, *reason;
};

// exp and nbf are far from any clock this runs under.
const Refusal REFUSALS[] = {
    {"expired", R"({"iss":"good","exp":1000})", R"({"iss":"good","leeway":5})", "expired"},
    {"early", R"({"iss":"good","nbf":4000000000})", R"({"iss":"good"})", "not_yet_valid"},
    {"iss", R"({"iss":"bad","exp":4000000000})", R"({"iss":"good"})", "claim_mismatch"},
    {"required", R"({"iss":"good"})", R"({"require":["exp"]})", "missing_claim"},
};

void run_verify(const Signer &s, const Refusal &r) {
  const std::string name = std::string(s.alg) + (*s.kind ? " " : "") + s.kind + " " + r.what;
  const std::string token = sign(s, r.payload);
  const std::string descriptor = with_kind(s, r.descriptor);
  auto call = [&] {
    return jwt_verify(token.c_str(), s.public_key.c_str(), descriptor.c_str(), nullptr);
  };
  const std::string reference = call();
  if (host::member(reference, "reason") != r.reason) fail(name + ": " + reference);

  std::set<std::string> seen = sweep(name, true, call);
  const std::set<std::string> from = sweep(name, false, call);
  seen.insert(from.begin(), from.end());
  bool internal = false;
  for (const std::string &got : seen) {
    if (got.find("\"verified\":1") != std::string::npos || host::member(got, "reason") == "ok")
      fail(name + ": " + got);
    internal = internal || host::member(got, "reason") == "internal_error";
  }
  if (!internal) fail(name + ": no failure answered internal_error");
  std::printf("%s: %zu distinct answers\n", name.c_str(), seen.size());
}

// An HS256 token made with an Ed25519 public key's text as its secret.
void run_forgery(const std::string &pub_hex) {
  const std::string forged = sign({"HS256", pub_hex, ""}, "{}");
  auto call = [&] {
    return jwt_verify(forged.c_str(), pub_hex.c_str(), R"({"algorithms":["EdDSA"]})", nullptr);
  };
  std::set<std::string> seen = sweep("forgery", true, call);
  const std::set<std::string> from = sweep("forgery", false, call);
  seen.insert(from.begin(), from.end());
  for (const std::string &got : seen)
    if (got.find("\"verified\":1") != std::string::npos) fail("forgery: " + got);
}

// Base64url of a text, to hand it to jwt_encode as a secret it decodes.
std::string b64url(const std::string &text) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (const unsigned char c : text) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) out.push_back(alphabet[(acc >> (bits -= 6)) & 63]);
  }
  if (bits) out.push_back(alphabet[(acc << (6 - bits)) & 63]);
  return out;
}

// An HS256 token made with a public JWK's own text as its secret, verified
// under that text (behind a line break) where HS256 is allowed too: the text
// is a JWK, never a secret, also when reading it runs out of memory.
void run_jwk_forgery(const std::string &jwk) {
  const std::string key_text = "\n" + jwk;
  const std::string doc =
      jwt_encode(R"({"alg":"HS256"})", "{}", b64url(key_text).c_str(), R"({"kind":"b64url"})");
  const std::string forged = host::member(doc, "token");
  if (forged.empty()) fail("jwk forgery: cannot sign: " + doc);
  auto call = [&] {
    return jwt_verify(forged.c_str(), key_text.c_str(), R"({"algorithms":["HS256","EdDSA"]})",
                      nullptr);
  };
  std::set<std::string> seen = sweep("jwk forgery", true, call);
  const std::set<std::string> from = sweep("jwk forgery", false, call);
  seen.insert(from.begin(), from.end());
  for (const std::string &got : seen)
    if (got.find("\"verified\":1") != std::string::npos) fail("jwk forgery: " + got);
}

void run_inspect(const std::string &pem) {
  const std::string fallback = R"({"ok":0,"type":"invalid","alg_hint":"HS256"})";
  const std::string earlier = jwt_encode(R"({"alg":"HS256"})", "{}", "k", nullptr);
  std::set<std::string> seen;
  for (long n = 0;; ++n) {
    jwt_encode(R"({"alg":"HS256"})", "{}", "k", nullptr);  // what g_out holds before
    alloc_fail_after(n, 0);
    const char *out = jwt_key_inspect(pem.c_str(), nullptr);
    const bool failed = alloc_disarm();
    const std::string got = out;
    seen.insert(got);
    if (got == earlier) fail("key_inspect from@" + std::to_string(n) + ": the earlier document");
    if (!failed || n > 200000) break;
  }
  if (!seen.count(fallback)) fail("key_inspect never answered " + fallback);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const std::string keys = std::string(argv[1]) + "/keys/";
  const std::string certs = std::string(argv[1]) + "/certs/";
  // An Ed25519 key as a JWK, and an HMAC secret as one (the secret above).
  const std::string x = read_file(keys + "ed25519.pub.b64url");
  const std::string okp = R"({"kty":"OKP","crv":"Ed25519","x":")" + x + "\"";
  const std::string okp_private =
      okp + R"(,"d":")" + read_file(keys + "ed25519.seed.b64url") + "\"}";
  const std::string oct = R"({"kty":"oct","k":"YSBzZWNyZXQgb2YgdGhlIHN3ZWVw"})";
  const std::vector<Signer> signers = {
      {"EdDSA", okp_private, R"({"keys":[)" + okp + "}]}"},
      {"HS256", oct, oct},
      {"HS256", "a secret of the sweep", "a secret of the sweep"},
      {"HS256", "YSBzZWNyZXQgb2YgdGhlIHN3ZWVw", "YSBzZWNyZXQgb2YgdGhlIHN3ZWVw", "b64url"},
      {"ES256", read_file(keys + "ec256.sec1.pem"), read_file(keys + "ec256.pub.pem")},
      {"EdDSA", read_file(keys + "ed25519.seed.hex"), read_file(keys + "ed25519.pub.pem")},
      {"EdDSA", read_file(certs + "ed25519.self.key.pem"),
       read_file(certs + "ed25519.self.cert.pem")},
      {"Ed25519", read_file(certs + "ed25519.by-rsa.key.pem"),
       read_file(certs + "ed25519.by-rsa.cert.pem") + read_file(certs + "rsa-ca.cert.pem")},
  };
  for (const Signer &s : signers)
    for (const Refusal &r : REFUSALS) run_verify(s, r);
  run_forgery(read_file(keys + "ed25519.pub.hex"));
  run_jwk_forgery(okp + "}");
  run_inspect(read_file(keys + "ec256.pub.pem"));
  run_inspect(read_file(certs + "ed25519.by-rsa.cert.pem"));
  return faults::g_failures == 0 ? 0 : 1;
}
