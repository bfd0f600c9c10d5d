// Every allocation of a jwt_encode or jwt_example call made to fail in turn,
// once or from there on: the answer is always the right token, a failure
// document with a message that the failed step may give, or a fall-back text,
// possibly with members left out for want of memory; never a wrong token.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fault_check.h"
#include "jwtlens.h"

namespace {

using faults::fail;
using faults::read_file;
using faults::sweep;
using host::member;

// Every document made of an ordered subset of the members.
void add_subsets(const std::vector<std::string> &members, std::set<std::string> &out) {
  for (unsigned mask = 0; mask < (1u << members.size()); ++mask) {
    std::string doc = "{";
    for (size_t i = 0; i < members.size(); ++i) {
      if (!(mask & (1u << i))) continue;
      if (doc.size() > 1) doc += ",";
      doc += members[i];
    }
    out.insert(doc + "}");
  }
}

std::string str(const char *name, const std::string &v) {
  return std::string("\"") + name + "\":\"" + v + "\"";
}

struct Scenario {
  const char *name;
  std::string header, payload, key;
  std::vector<std::string> errors;  // the step failures memory may cause
  bool randomized;                  // ECDSA: compare the signing input only
  bool quick;
};

// OpenSSL's digests take memory, Mbed TLS's do not: only there can hashing
// fail for want of it, in RSA signing, in Ed25519's SHA-512 and in HMAC. A
// key that memory keeps from being read answers the family's signing
// failure, never that it does not parse.
#ifdef JWTLENS_CRYPTO_OPENSSL
const std::vector<std::string> RSA_ERRORS = {"RSA hash failed", "RSA sign failed"};
const std::vector<std::string> ED25519_ERRORS = {"Ed25519 signing failed"};
const std::vector<std::string> HMAC_ERRORS = {"HMAC signing failed"};
#else
const std::vector<std::string> RSA_ERRORS = {"RSA sign failed"};
const std::vector<std::string> ED25519_ERRORS = {};  // it allocates nothing
const std::vector<std::string> HMAC_ERRORS = {};     // nor does HMAC
#endif
const std::vector<std::string> ED25519_PEM_ERRORS = {"Ed25519 signing failed"};

// Reading or writing the header and payload runs out of memory as such, never
// as a text that is not an object.
const std::vector<std::string> DRIVER_ERRORS = {"out of memory"};
constexpr char FALLBACK_FAILED[] = "{\"ok\":0}";
constexpr char FALLBACK_SIGNED[] = "{\"ok\":0,\"error\":\"serialize\"}";

// The answers allowed for one outcome, given the answer of an unfailed call.
bool allowed_encode(const Scenario &s, const std::string &reference, const std::string &got) {
  std::set<std::string> ok;
  ok.insert(FALLBACK_FAILED);
  ok.insert(FALLBACK_SIGNED);
  std::vector<std::string> errors = DRIVER_ERRORS;
  errors.insert(errors.end(), s.errors.begin(), s.errors.end());
  for (const std::string &e : errors) add_subsets({"\"ok\":0", str("error", e)}, ok);
  std::string token = member(reference, "token");
  const std::string got_token = member(got, "token");
  if (s.randomized && !got_token.empty()) {
    const size_t cut = token.rfind('.');
    if (got_token.compare(0, cut, token, 0, cut) == 0 && got_token.size() == token.size())
      token = got_token;
  }
  add_subsets({"\"ok\":1", str("token", token), str("alg", member(reference, "alg"))}, ok);
  return ok.count(got) != 0;
}

void require(const char *name, const std::set<std::string> &seen, const std::string &text) {
  if (!seen.count(text)) fail(std::string(name) + " never answered " + text);
}

std::string error_doc(const std::string &e) { return "{\"ok\":0,\"error\":\"" + e + "\"}"; }

void run_encode(const Scenario &s) {
  auto call = [&] {
    return jwt_encode(s.header.c_str(), s.payload.c_str(), s.key.c_str(), nullptr);
  };
  const std::string reference = call();
  if (reference.find("\"ok\":1") == std::string::npos) fail(std::string(s.name) + ": " + reference);
  auto allowed = [&](const std::string &got) { return allowed_encode(s, reference, got); };
  std::set<std::string> once = sweep(s.name, true, call, allowed);
  std::set<std::string> from = sweep(s.name, false, call, allowed);
  for (const std::string &e : DRIVER_ERRORS) require(s.name, once, error_doc(e));
  for (const std::string &e : s.errors) require(s.name, once, error_doc(e));
  require(s.name, from, FALLBACK_FAILED);
  require(s.name, from, FALLBACK_SIGNED);
  std::printf("%s: %zu + %zu distinct answers\n", s.name, once.size(), from.size());
}

void run_example() {
  auto call = [] { return jwt_example(); };
  const std::string reference = call();
  const char *names[] = {"alg",        "token",        "secret",     "header_alg",
                         "header_typ", "payload_name", "header_raw", "payload_raw"};
  std::set<std::string> docs;
  for (const std::string &token : {member(reference, "token"), std::string()}) {
    std::vector<std::string> members;
    for (const char *n : names)
      members.push_back(str(n, n == names[1] ? token : member(reference, n)));
    add_subsets(members, docs);
  }
  // An unwritable example leaves the signing call's answer in place.
  Scenario inner{"example", "", "", "", HMAC_ERRORS, false, true};
  const std::string encoded =
      "{\"ok\":1," + str("token", member(reference, "token")) + ",\"alg\":\"HS256\"}";
  auto allowed = [&](const std::string &got) {
    return docs.count(got) != 0 || allowed_encode(inner, encoded, got);
  };
  std::set<std::string> once = sweep("example", true, call, allowed);
  std::set<std::string> from = sweep("example", false, call, allowed);
  std::string no_token = reference;
  no_token.replace(no_token.find(member(reference, "token")), member(reference, "token").size(),
                   "");
  require("example", once, no_token);
  std::printf("example: %zu + %zu distinct answers\n", once.size(), from.size());
}

// A thread whose first call finds no memory at all: its result buffer cannot
// be had, and a small spare one carries the fall-back text. Once memory is
// back, the same thread gets its whole answer.
void run_first_call_without_memory() {
  std::thread([] {
    const char *header = "{\"alg\":\"HS256\"}";
    alloc_fail_after(0, 0);
    const std::string starved = jwt_encode(header, "{}", "secret", nullptr);
    alloc_disarm();
    const std::string fed = jwt_encode(header, "{}", "secret", nullptr);
    if (starved != FALLBACK_FAILED) fail("first call of a thread without memory: " + starved);
    if (fed.rfind("{\"ok\":1,\"token\":\"eyJ", 0) != 0)
      fail("the next call of that thread: " + fed);
  }).join();
  std::printf("first call of a thread without memory: answered\n");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const bool quick = argc > 2 && std::strcmp(argv[2], "quick") == 0;
  const std::string keys = std::string(argv[1]) + "/keys/";
  const std::string payload = "{\"sub\":\"alice\",\"n\":[1,2,3]}";
  const std::vector<Scenario> scenarios = {
      {"HS256", "{\"alg\":\"HS256\"}", payload, "secret", HMAC_ERRORS, false, true},
      {"none", "{\"alg\":\"none\"}", payload, "", {}, false, true},
      {"EdDSA hex", "{\"alg\":\"EdDSA\"}", payload, read_file(keys + "ed25519.seed.hex"),
       ED25519_ERRORS, false, true},
      {"EdDSA PEM", "{\"alg\":\"EdDSA\"}", payload, read_file(keys + "ed25519.pkcs8.pem"),
       ED25519_PEM_ERRORS, false, false},
      {"RS256", "{\"alg\":\"RS256\"}", payload, read_file(keys + "rsa2048.pkcs8.pem"), RSA_ERRORS,
       false, false},
      {"ES256",
       "{\"alg\":\"ES256\"}",
       payload,
       read_file(keys + "ec256.sec1.pem"),
       {"ECDSA sign failed"},
       true,
       false},
  };
  for (const Scenario &s : scenarios)
    if (s.quick || !quick) run_encode(s);
  run_example();
  run_first_call_without_memory();
  return faults::g_failures == 0 ? 0 : 1;
}
