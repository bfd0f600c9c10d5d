// The per-thread cache of parsed public keys (key files, raw Ed25519 texts,
// JWKs and the entries of JWK Sets): a hit answers byte for byte as
// the miss before it, private keys, texts holding a private-key block and
// failed parses are never kept, and at most KEY_CACHE_ENTRIES keys are, the
// least recently used one making room.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "jwt/key_material.h"
#include "jwt/verify.h"
#include "test_util.h"

namespace jwtlens {
namespace {

constexpr int64_t NOW = 1700000000;  // the clock of the fixtures' time claims

// The token of tokens/signed.txt (signed by Python's cryptography) for alg,
// key file and kind.
std::string signed_token(const std::string &alg, const std::string &key, const std::string &kind) {
  std::istringstream in(data_file("tokens/signed.txt"));
  const std::string prefix = alg + "|" + key + "|" + kind + "|";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  ADD_FAILURE() << "no fixture " << prefix;
  return "";
}

std::string forged(std::string token) {
  char &c = token[token.rfind('.') + 8];
  c = c == 'A' ? 'B' : 'A';
  return token;
}

std::string verify(const std::string &token, const std::string &key, const std::string &kind) {
  const std::string desc = kind == "-" ? "" : "{\"kind\":\"" + kind + "\"}";
  return verify_token(token.c_str(), key.c_str(), desc.empty() ? nullptr : desc.c_str(), nullptr,
                      NOW);
}

// What the cache knows a text by: its SHA-256 and the reading.
KeyId id_of(const std::string &text, bool der_b64url) {
  KeyId id;
  id.der_b64url = der_b64url;
  EXPECT_TRUE(crypto::sha2(crypto::Hash::sha256,
                           std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size()),
                           id.text_hash));
  return id;
}

KeyCache &cache() {
  KeyCache *c = thread_key_cache();
  EXPECT_NE(c, nullptr);
  return *c;
}

TEST(KeyCache, HitAnswersAsTheMissBefore) {
  struct Row {
    const char *alg, *key_file, *kind, *token_key;  // token_key: whose token, when not key_file's
    const char *want;                               // a part of the right answer
  } rows[] = {
      {"RS256", "keys/rsa2048.pub.pem", "-", nullptr, "\"verified\":1"},
      {"RS512", "keys/rsa4096.pub.pem", "-", nullptr, "\"verified\":1"},
      {"RS256", "keys/rsa2048.pub.der.b64url", "der_b64url", nullptr, "\"verified\":1"},
      {"ES256", "keys/ec256.pub.pem", "-", nullptr, "\"verified\":1"},
      {"ES512", "keys/ec521.pub.pem", "-", nullptr, "\"verified\":1"},
      {"EdDSA", "keys/ed25519.pub.pem", "-", nullptr, "\"verified\":1"},
      {"EdDSA", "keys/ed25519.pub.der.b64url", "der_b64url", nullptr, "\"verified\":1"},
      {"EdDSA", "keys/ed25519.pub.hex", "-", nullptr, "\"verified\":1"},
      {"EdDSA", "keys/ed25519.pub.b64url", "-", nullptr, "\"verified\":1"},
      // Another family's key, kept all the same, gives the same refusal.
      {"RS256", "keys/ed25519.pub.pem", "-", "keys/rsa2048.pub.pem", "key is Ed25519"},
      {"EdDSA", "keys/rsa2048.pub.pem", "-", "keys/ed25519.pub.pem", "could not be parsed"},
      {"ES256", "keys/ec384.pub.pem", "-", "keys/ec256.pub.pem", "key does not match algorithm"},
  };
  for (const Row &r : rows) {
    const std::string key = data_file(r.key_file);
    const std::string genuine =
        signed_token(r.alg, r.token_key ? r.token_key : r.key_file, r.token_key ? "-" : r.kind);
    for (const std::string &token : {genuine, forged(genuine)}) {
      cache().clear();
      const std::string miss = verify(token, key, r.kind);
      const std::string hit = verify(token, key, r.kind);
      EXPECT_EQ(cache().hits(), 1u) << r.key_file;
      EXPECT_EQ(hit, miss) << r.key_file;
      if (token == genuine)
        EXPECT_NE(miss.find(r.want), std::string::npos) << r.key_file << ": " << miss;
      else
        EXPECT_NE(miss.find("\"verified\":0"), std::string::npos) << r.key_file << ": " << miss;
    }
  }
}

// The token joserfc signed with the key `name` of tests/data/jwk, with or
// without its "kid".
std::string jwk_token(const std::string &name, const std::string &alg, bool kid) {
  const std::string tokens = data_file("jwk/tokens.json");
  const std::string mark = "\"key\": \"" + name + "\",\n  \"alg\": \"" + alg +
                           "\",\n  \"kid\": " + (kid ? "true" : "false") + ",\n  \"token\": \"";
  const size_t at = tokens.find(mark);
  if (at == std::string::npos) ADD_FAILURE() << "no token of " << name << " " << alg;
  const size_t from = at == std::string::npos ? 0 : at + mark.size();
  return tokens.substr(from, tokens.find('"', from) - from);
}

// The JWK object of `text` named `"kid": "name"` (a JWK holds no nested
// object, and its "kid" is its last member).
std::string jwk_named(const std::string &text, const std::string &name) {
  const size_t kid = text.find("\"kid\": \"" + name + "\"");
  if (kid == std::string::npos) ADD_FAILURE() << "no JWK " << name;
  const size_t open = text.rfind('{', kid);
  return text.substr(open, text.find('}', kid) - open + 1);
}

// JWKs of every family, alone and in the set of six, found by "kid" or
// tried in turn: a hit answers as the miss before it did.
TEST(KeyCache, JsonKeysAnswerAsTheMissBefore) {
  const std::string set = data_file("jwk/public_set.json");
  struct Row {
    const char *name, *alg;
  } rows[] = {{"rsa2048", "RS256"}, {"rsa4096", "RS256"}, {"ec256", "ES256"},
              {"ec384", "ES384"},   {"ec521", "ES512"},   {"ed25519", "EdDSA"}};
  for (const Row &r : rows) {
    for (const bool kid : {true, false}) {
      const std::string genuine = jwk_token(r.name, r.alg, kid);
      for (const std::string &key : {jwk_named(set, r.name), set}) {
        for (const std::string &token : {genuine, forged(genuine)}) {
          cache().clear();
          const std::string miss = verify(token, key, "-");
          const std::string hit = verify(token, key, "-");
          EXPECT_GT(cache().hits(), 0u) << r.name;
          EXPECT_EQ(hit, miss) << r.name;
          const char *want = token == genuine ? "\"verified\":1" : "\"verified\":0";
          EXPECT_NE(miss.find(want), std::string::npos) << r.name << " " << kid << ": " << miss;
        }
      }
    }
  }
}

// One text read in two ways (a raw Ed25519 key, then by an RS name; one JWK
// alone and as the first of a set) is two entries, each answering as a
// fresh reading would.
TEST(KeyCache, ReadingsOfOneTextAreKeptApart) {
  const std::string hex = key_file("ed25519.pub.hex");
  const std::string ed_token = signed_token("EdDSA", "keys/ed25519.pub.hex", "-");
  const std::string rs_token = signed_token("RS256", "keys/rsa2048.pub.pem", "-");
  cache().clear();
  const std::string fresh = verify(rs_token, hex, "-");
  cache().clear();
  EXPECT_NE(verify(ed_token, hex, "-").find("\"verified\":1"), std::string::npos);
  EXPECT_EQ(verify(rs_token, hex, "-"), fresh);

  const std::string set = data_file("jwk/public_set.json");
  const std::string lone = jwk_named(set, "rsa2048");
  const std::string as_set = "{\"keys\":[" + lone + "]}";
  const std::string token = jwk_token("rsa2048", "RS256", true);
  cache().clear();
  verify(token, lone, "-");
  verify(token, as_set, "-");
  EXPECT_EQ(cache().size(), 2u);
  EXPECT_EQ(cache().hits(), 0u);
  KeyId id;
  ASSERT_TRUE(key_id(lone, KeySource::jwk, false, id));
  EXPECT_NE(cache().find(id), nullptr);
  id.entry = 1;
  EXPECT_EQ(cache().find(id), nullptr);
}

// No text that holds a private or secret JWK member is kept, not even for
// its public entries; a JWK that fails is not kept either.
TEST(KeyCache, PrivateJsonKeysAreNotKept) {
  const std::string priv = data_file("jwk/private.json");
  const std::string set = data_file("jwk/public_set.json");
  const std::string rsa = jwk_named(set, "rsa2048");
  const std::string token = jwk_token("rsa2048", "RS256", true);
  const std::string with_private = "{\"keys\":[" + rsa + "," + jwk_named(priv, "ec256") + "]}";
  const std::string with_secret = "{\"keys\":[" + jwk_named(priv, "oct") + "]}";
  struct Row {
    std::string key, token, want;
  } rows[] = {
      {jwk_named(priv, "rsa2048"), token, "\"verified\":1"},
      {jwk_named(priv, "ed25519"), jwk_token("ed25519", "EdDSA", true), "\"verified\":1"},
      {with_private, token, "\"verified\":1"},
      {jwk_named(priv, "oct"), jwk_token("oct", "HS256", true), "\"verified\":1"},
      {with_secret, jwk_token("oct", "HS256", true), "\"verified\":1"},
      {R"({"kty":"RSA","n":"AQAB","e":"AQAB"})", token, "key_error"},
  };
  for (const Row &r : rows) {
    cache().clear();
    for (int i = 0; i < 2; i++)
      EXPECT_NE(verify(r.token, r.key, "-").find(r.want), std::string::npos) << r.key;
    EXPECT_EQ(cache().size(), 0u) << r.key;
  }
}

// A kept key may carry working state from one verification to the next:
// through a run of digests and keys, genuine and forged tokens in turn, every
// answer is the one a fresh parse gives.
TEST(KeyCache, KeptKeysAnswerAsFreshOnesThroughARunOfDigests) {
  struct Step {
    const char *alg, *key_file;
    bool genuine;
  } run[] = {
      {"RS256", "keys/rsa2048.pub.pem", true},  {"RS384", "keys/rsa2048.pub.pem", true},
      {"RS384", "keys/rsa2048.pub.pem", false}, {"ES256", "keys/ec256.pub.pem", false},
      {"RS512", "keys/rsa2048.pub.pem", true},  {"ES256", "keys/ec256.pub.pem", true},
      {"RS256", "keys/rsa2048.pub.pem", false}, {"RS256", "keys/rsa2048.pub.pem", true},
      {"RS512", "keys/rsa2048.pub.pem", false}, {"RS384", "keys/rsa2048.pub.pem", true},
  };
  std::vector<std::string> tokens, fresh;
  for (const Step &s : run) {
    const std::string genuine = signed_token(s.alg, s.key_file, "-");
    tokens.push_back(s.genuine ? genuine : forged(genuine));
    cache().clear();
    fresh.push_back(verify(tokens.back(), data_file(s.key_file), "-"));
    EXPECT_NE(fresh.back().find(s.genuine ? "\"verified\":1" : "\"verified\":0"), std::string::npos)
        << s.alg << ": " << fresh.back();
  }
  cache().clear();
  for (size_t i = 0; i < std::size(run); i++)
    EXPECT_EQ(verify(tokens[i], data_file(run[i].key_file), "-"), fresh[i]) << "step " << i;
  EXPECT_EQ(cache().hits(), std::size(run) - 2);  // each key parsed once
}

TEST(KeyCache, PrivateKeysAndFailuresAreNotKept) {
  cache().clear();
  const std::string priv = key_file("rsa2048.pkcs8.pem");
  const std::string token = signed_token("RS256", "keys/rsa2048.pkcs8.pem", "private");
  for (int i = 0; i < 2; i++)
    EXPECT_NE(verify(token, priv, "private").find("\"verified\":1"), std::string::npos);
  const std::string broken = "-----BEGIN PUBLIC KEY-----\nMIIBIjANBgkq\n-----END PUBLIC KEY-----\n";
  for (int i = 0; i < 2; i++)
    EXPECT_NE(verify(token, broken, "-").find("key parse failed"), std::string::npos);
  // A public key read beside a private-key block: the text is not kept.
  const std::string pub_token = signed_token("RS256", "keys/rsa2048.pub.pem", "-");
  const std::string beside = key_file("rsa2048.pub.pem") + key_file("ec256.sec1.pem");
  for (int i = 0; i < 2; i++)
    EXPECT_NE(verify(pub_token, beside, "-").find("\"verified\":1"), std::string::npos);
  EXPECT_EQ(cache().size(), 0u);
  EXPECT_EQ(cache().hits(), 0u);
}

TEST(KeyCache, KeepsTheMostRecentlyUsedFew) {
  cache().clear();
  const std::string rsa = key_file("rsa2048.pub.pem");
  const std::string rsa_token = signed_token("RS256", "keys/rsa2048.pub.pem", "-");
  const std::string texts[] = {rsa, key_file("rsa3072.pub.pem"), key_file("ec256.pub.pem"),
                               key_file("ec384.pub.pem"), key_file("ed25519.pub.pem")};
  static_assert(std::size(texts) == KEY_CACHE_ENTRIES + 1);
  for (const std::string &t : texts) verify(rsa_token, t, "-");
  EXPECT_EQ(cache().size(), KEY_CACHE_ENTRIES);
  EXPECT_EQ(cache().find(id_of(rsa, false)), nullptr);       // the oldest made room
  ASSERT_NE(cache().find(id_of(texts[1], false)), nullptr);  // now the most recent

  // The exact text is the key: one byte less is another entry, and it evicts
  // the least recently used one, texts[2].
  const std::string shorter = rsa.substr(0, rsa.size() - 1);
  EXPECT_NE(verify(rsa_token, shorter, "-").find("\"verified\":1"), std::string::npos);
  EXPECT_EQ(cache().size(), KEY_CACHE_ENTRIES);
  EXPECT_EQ(cache().find(id_of(texts[2], false)), nullptr);
  EXPECT_NE(cache().find(id_of(texts[1], false)), nullptr);
  EXPECT_NE(cache().find(id_of(shorter, false)), nullptr);
  EXPECT_EQ(cache().find(id_of(shorter, true)), nullptr);  // the reading is part of the key

  // JWKs and raw Ed25519 texts take their places among the rest.
  const std::string set = data_file("jwk/public_set.json");
  const std::string jwk = jwk_named(set, "ec256");
  EXPECT_NE(verify(jwk_token("ec256", "ES256", true), jwk, "-").find("\"verified\":1"),
            std::string::npos);
  const std::string hex = key_file("ed25519.pub.hex");
  EXPECT_NE(
      verify(signed_token("EdDSA", "keys/ed25519.pub.hex", "-"), hex, "-").find("\"verified\":1"),
      std::string::npos);
  EXPECT_EQ(cache().size(), KEY_CACHE_ENTRIES);
  KeyId jwk_id, hex_id;
  ASSERT_TRUE(key_id(jwk, KeySource::jwk, false, jwk_id));
  ASSERT_TRUE(key_id(hex, KeySource::raw_ed25519, false, hex_id));
  EXPECT_NE(cache().find(jwk_id), nullptr);
  EXPECT_NE(cache().find(hex_id), nullptr);
  EXPECT_EQ(cache().find(id_of(texts[3], false)), nullptr);  // the two oldest made room
  EXPECT_EQ(cache().find(id_of(texts[4], false)), nullptr);
}

}  // namespace
}  // namespace jwtlens
