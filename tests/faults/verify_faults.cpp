// Every allocation of a jwt_verify call made to fail in turn, once or from
// there on, for tokens that verify, that are forged, and that must not
// verify (expired, early, failing a claim check, or under an algorithm the
// descriptor does not allow), under every key form: each answer is the one
// of the unfailed call, or "internal_error" with `out of memory` (or the
// fall-back text when the document itself cannot be written). So a failed
// allocation neither turns a refusal into "verified":1 nor a good token or
// key into "signature_mismatch" or "key_error". Then jwt_key_inspect, whose
// answer under failing memory is its unfailed answer or its fall-back text,
// never an earlier call's document nor another classification.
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
  const char *name;
  const char *alg;
  std::string private_key, public_key;
  const char *kind = "";       // of the verifying descriptor
  const char *sign_kind = "";  // of the signing one
};

// A descriptor's members with a kind in front.
std::string with_kind(const char *kind, const std::string &descriptor) {
  if (!*kind) return descriptor;
  return std::string("{\"kind\":\"") + kind + "\"" +
         (descriptor == "{}" ? "}" : "," + descriptor.substr(1));
}

std::string sign(const Signer &s, const std::string &payload) {
  const std::string header = std::string("{\"alg\":\"") + s.alg + "\"}";
  const std::string descriptor = with_kind(s.sign_kind, "{}");
  const std::string doc =
      jwt_encode(header.c_str(), payload.c_str(), s.private_key.c_str(), descriptor.c_str());
  const std::string token = host::member(doc, "token");
  if (token.empty()) fail(std::string(s.name) + ": cannot sign: " + doc);
  return token;
}

// One character of the signature changed, so that its bytes change.
std::string forge(std::string token) {
  char &c = token[token.rfind('.') + 2];
  c = c == 'A' ? 'B' : 'A';
  return token;
}

struct Case {
  const char *what, *payload, *descriptor, *reason;
  bool forged = false;
};

// exp and nbf are far from any clock this runs under.
const Case SIGNATURES[] = {
    {"valid", R"({"iss":"good","exp":4000000000})", R"({"iss":"good"})", "ok"},
    {"forged", R"({"iss":"good"})", "{}", "signature_mismatch", true},
};
const Case REFUSALS[] = {
    {"expired", R"({"iss":"good","exp":1000})", R"({"iss":"good","leeway":5})", "expired"},
    {"early", R"({"iss":"good","nbf":4000000000})", R"({"iss":"good"})", "not_yet_valid"},
    {"iss", R"({"iss":"bad","exp":4000000000})", R"({"iss":"good"})", "claim_mismatch"},
    {"required", R"({"iss":"good"})", R"({"require":["exp"]})", "missing_claim"},
};

constexpr char FALLBACK[] = R"({"verified":0,"reason":"serialize_failed"})";

// What a call may answer when memory fails somewhere in it, given the
// unfailed answer: that answer, or "internal_error" with the header's "alg"
// (or "", when memory failed while the header was read) and, under a set,
// the "kid" the unfailed call named, or "" when no key decided, or none when
// the set itself could not be read.
std::set<std::string> answers_under_failure(const std::string &reference) {
  std::set<std::string> ok = {reference, FALLBACK};
  std::vector<std::string> kids = {""};
  if (reference.find("\"kid\":") != std::string::npos)
    for (const std::string &kid : {host::member(reference, "kid"), std::string()})
      kids.push_back(R"(,"kid":")" + kid + "\"");
  for (const std::string &alg : {host::member(reference, "alg"), std::string()})
    for (const std::string &kid : kids)
      ok.insert(R"({"verified":0,"reason":"internal_error","alg":")" + alg +
                R"(","detail":"out of memory")" + kid + "}");
  return ok;
}

// Verifications under four other key texts, so that the next call parses its
// key again instead of finding it in the thread's key cache.
struct CacheEvictor {
  std::string token;
  std::vector<std::string> keys;
  void operator()() const {
    for (const std::string &k : keys) jwt_verify(token.c_str(), k.c_str(), nullptr, nullptr);
  }
};

void run_verify(const Signer &s, const Case &c, const CacheEvictor &evict) {
  const std::string name = std::string(s.name) + " " + c.what;
  const std::string signed_token = sign(s, c.payload);
  const std::string token = c.forged ? forge(signed_token) : signed_token;
  const std::string descriptor = with_kind(s.kind, c.descriptor);
  auto call = [&] {
    return jwt_verify(token.c_str(), s.public_key.c_str(), descriptor.c_str(), nullptr);
  };
  const std::string reference = call();
  if (host::member(reference, "reason") != c.reason) fail(name + ": " + reference);

  const std::set<std::string> allowed = answers_under_failure(reference);
  auto is_allowed = [&](const std::string &got) { return allowed.count(got) != 0; };
  std::set<std::string> seen = sweep(name, true, call, is_allowed, evict);
  const std::set<std::string> from = sweep(name, false, call, is_allowed, evict);
  seen.insert(from.begin(), from.end());
  bool internal = false;
  for (const std::string &got : seen)
    internal = internal || host::member(got, "reason") == "internal_error";
  if (!internal) fail(name + ": no failure answered internal_error");
  std::printf("%s: %zu distinct answers\n", name.c_str(), seen.size());
}

// An HS256 token made with an Ed25519 public key's text as its secret.
void run_forgery(const std::string &pub_hex) {
  const std::string forged = sign({"forgery", "HS256", pub_hex, ""}, "{}");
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

// The members of a compact document (of texts without escapes), nested ones
// included, and its brackets, in order: `"name":"text"`, `"name":7`,
// `"name":[`, `{`, `]`, ...
std::vector<std::string> pieces(const std::string &doc) {
  std::vector<std::string> out;
  const auto text_end = [&doc](size_t at) { return doc.find('"', at + 1) + 1; };
  for (size_t i = 0; i < doc.size();) {
    const char c = doc[i];
    if (c != '"') {
      if (c != ',' && c != ':') out.push_back(std::string(1, c));
      ++i;
      continue;
    }
    size_t j = text_end(i);  // past the name
    if (j < doc.size() && doc[j] == ':') {
      ++j;
      if (doc[j] == '"') {
        j = text_end(j);
      } else if (doc[j] == '[' || doc[j] == '{') {
        ++j;
      } else {
        while (j < doc.size() && (doc[j] == '-' || (doc[j] >= '0' && doc[j] <= '9'))) ++j;
      }
    }
    out.push_back(doc.substr(i, j - i));
    i = j;
  }
  return out;
}

// Whether `got` is `reference` with members left out, as a document built
// while memory runs out may be: each of its pieces is one of the
// reference's, in the same order.
bool members_left_out(const std::string &reference, const std::string &got) {
  const std::vector<std::string> ref = pieces(reference), have = pieces(got);
  size_t at = 0;
  for (const std::string &p : have) {
    while (at < ref.size() && ref[at] != p) ++at;
    if (at++ == ref.size()) return false;
  }
  return true;
}

// Under failing memory a key is classified as without (members may be left
// out of the document), or the call answers its fall-back text; never an
// earlier call's document nor another class.
void run_inspect(const std::string &name, const std::string &key) {
  const std::string fallback = R"({"ok":0,"type":"internal_error","alg_hint":""})";
  const std::string reference = jwt_key_inspect(key.c_str(), nullptr);
  if (reference.find("\"ok\":1") == std::string::npos) fail(name + ": " + reference);
  std::set<std::string> seen;
  for (const bool once : {true, false}) {
    for (long n = 0;; ++n) {
      jwt_encode(R"({"alg":"HS256"})", "{}", "k", nullptr);  // what g_out holds before
      alloc_fail_after(n, once ? 1 : 0);
      const char *out = jwt_key_inspect(key.c_str(), nullptr);
      const bool failed = alloc_disarm();
      const std::string got = out;
      seen.insert(got);
      if (got != fallback && !members_left_out(reference, got))
        fail(name + (once ? " once@" : " from@") + std::to_string(n) + ": " + got);
      if (!failed || n > 200000) break;
    }
  }
  if (!seen.count(fallback)) fail(name + " never answered " + fallback);
  std::printf("%s: %zu distinct answers\n", name.c_str(), seen.size());
}

// The JSON object that follows "name": in a file of flat JWK objects.
std::string object_named(const std::string &text, const std::string &name) {
  const size_t at = text.find('{', text.find("\"" + name + "\":"));
  if (at == std::string::npos) {
    fail("no object " + name);
    return "";
  }
  return text.substr(at, text.find('}', at) + 1 - at);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const std::string data = argv[1];
  const std::string keys = data + "/keys/";
  const std::string certs = data + "/certs/";
  // An Ed25519 key as a JWK, and an HMAC secret as one (the secret below,
  // grown to the length of the hash).
  const std::string x = read_file(keys + "ed25519.pub.b64url");
  const std::string okp = R"({"kty":"OKP","crv":"Ed25519","x":")" + x + "\"";
  const std::string okp_private =
      okp + R"(,"d":")" + read_file(keys + "ed25519.seed.b64url") + "\"}";
  const std::string oct = R"({"kty":"oct","k":"YSBzZWNyZXQgb2YgdGhlIHN3ZWVwLCAzMiBieXRlcy4"})";
  const std::string rsa_pem = read_file(keys + "rsa2048.pkcs8.pem");
  const std::string ec_pem = read_file(keys + "ec256.sec1.pem");
  const std::string jwks = read_file(data + "/jwk/private.json");
  const std::string public_set = read_file(data + "/jwk/public_set.json");
  const std::string rsa_cert = read_file(data + "/jwk/rsa.cert.pem");
  const std::string ec_cert = read_file(data + "/jwk/ec384.cert.pem");
  // Each family under every claim and time check, then every key form with a
  // token it verifies.
  const std::vector<Signer> claim_signers = {
      {"EdDSA set", "EdDSA", okp_private, R"({"keys":[)" + okp + "}]}"},
      {"HS256 JWK", "HS256", oct, oct},
      {"HS256", "HS256", "a secret of the sweep", "a secret of the sweep"},
      {"HS256 b64url", "HS256", "YSBzZWNyZXQgb2YgdGhlIHN3ZWVw", "YSBzZWNyZXQgb2YgdGhlIHN3ZWVw",
       "b64url", "b64url"},
      {"ES256", "ES256", ec_pem, read_file(keys + "ec256.pub.pem")},
      {"EdDSA", "EdDSA", read_file(keys + "ed25519.seed.hex"), read_file(keys + "ed25519.pub.pem")},
  };
  const std::vector<Signer> key_signers = {
      {"RS256", "RS256", rsa_pem, read_file(keys + "rsa2048.pub.pem")},
      {"RS256 private", "RS256", rsa_pem, rsa_pem, "pem_private"},
      {"ES256 private", "ES256", ec_pem, ec_pem, "pem_private"},
      {"RS256 DER", "RS256", rsa_pem, read_file(keys + "rsa2048.pub.der.b64url"), "der_b64url"},
      {"ES256 DER", "ES256", ec_pem, read_file(keys + "ec256.pub.der.b64url"), "der_b64url"},
      {"RS256 certificate", "RS256", read_file(data + "/jwk/rsa.cert.key.pem"), rsa_cert},
      {"ES384 certificate", "ES384", read_file(data + "/jwk/ec384.cert.key.pem"), ec_cert},
      {"EdDSA certificate", "EdDSA", read_file(certs + "ed25519.self.key.pem"),
       read_file(certs + "ed25519.self.cert.pem")},
      {"Ed25519 certificate after an RSA one", "Ed25519",
       read_file(certs + "ed25519.by-rsa.key.pem"),
       read_file(certs + "ed25519.by-rsa.cert.pem") + read_file(certs + "rsa-ca.cert.pem")},
      {"RS256 JWK set", "RS256", object_named(jwks, "rsa2048"), public_set},
      {"ES256 JWK set", "ES256", object_named(jwks, "ec256"), public_set},
  };
  const std::string eddsa = sign({"", "EdDSA", okp_private, ""}, "{}");
  const std::string ed_pem = read_file(keys + "ed25519.pub.pem");
  const CacheEvictor evict{eddsa, {ed_pem + "\n", ed_pem + "\n\n", ed_pem + " ", ed_pem + "  "}};
  for (const Signer &s : claim_signers) {
    for (const Case &c : SIGNATURES) run_verify(s, c, evict);
    for (const Case &c : REFUSALS) run_verify(s, c, evict);
  }
  for (const Signer &s : key_signers) run_verify(s, SIGNATURES[0], evict);
  run_forgery(read_file(keys + "ed25519.pub.hex"));
  run_jwk_forgery(okp + "}");
  run_inspect("key_inspect EC", read_file(keys + "ec256.pub.pem"));
  run_inspect("key_inspect RSA", rsa_pem);
  run_inspect("key_inspect certificate", rsa_cert);
  run_inspect("key_inspect JWK set", public_set);
  run_inspect("key_inspect Ed25519 certificate", read_file(certs + "ed25519.by-rsa.cert.pem"));
  return faults::g_failures == 0 ? 0 : 1;
}
