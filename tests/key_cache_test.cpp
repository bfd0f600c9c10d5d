// The per-thread cache of parsed public keys: a hit answers byte for byte as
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
}

}  // namespace
}  // namespace jwtlens
