// OpenSSL 3 doing the bare primitive behind each token operation, on the keys
// of tests/data and a typical signing input: HMAC-SHA-256, RSA-2048 PKCS#1
// v1.5 and PSS (salt as long as the digest) with SHA-256, ECDSA P-256 and
// secp256k1 with SHA-256, Ed25519. jwt_verify and
// jwt_encode read their key text on every call, so every asymmetric case runs
// both ways: key_parsed_per_call reads the key text inside the timed loop,
// key_parsed_once before it. Ed25519 with its key made once is timed in
// bench_ed25519.cpp.
#include <benchmark/benchmark.h>

#ifdef JWTLENS_BENCH_OPENSSL
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "bench_data.h"
#include "openssl_owned.h"

namespace {

using bench::bytes;
using bench::SIGNING_INPUT;

using bench::Bio;
using bench::Mac;
using bench::MacCtx;
using bench::MdCtx;
using bench::Pkey;

// RSA-2048 signs in 256 bytes, DER ECDSA P-256 in at most 72, Ed25519 in 64.
using Sig = std::array<uint8_t, 512>;

// ---- Key texts ----
// A key reader turns the text of a key file into a key object, or null.

using KeyReader = Pkey (*)(const std::string &text);

Pkey private_pem(const std::string &text) {
  const Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  return Pkey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

Pkey public_pem(const std::string &text) {
  const Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  return Pkey(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// 64 hex characters of a seed; making the key derives its public half.
Pkey ed25519_seed_hex(const std::string &text) {
  std::array<uint8_t, 32> seed;
  size_t len = 0;
  const std::string hex = text.substr(0, 2 * seed.size());
  if (OPENSSL_hexstr2buf_ex(seed.data(), seed.size(), &len, hex.c_str(), '\0') != 1 ||
      len != seed.size())
    return nullptr;
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

// ---- Signatures over the signing input ----

using Digest = const EVP_MD *(*)();
const EVP_MD *no_digest() { return nullptr; }  // Ed25519 hashes inside the scheme

// The scheme of an RSA key: PKCS#1 v1.5 (also what EC and Ed25519 keys take),
// or PSS with MGF1 over the digest and a salt of the digest's length.
enum class Pad { plain, pss };

bool set_pad(EVP_PKEY_CTX *pctx, Pad pad) {
  return pad == Pad::plain || (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
                               EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1);
}

// The signature's length, or 0 when signing fails.
size_t sign(EVP_PKEY *key, Digest md, Sig &sig, Pad pad = Pad::plain) {
  const MdCtx ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX *pctx = nullptr;
  size_t len = sig.size();
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), &pctx, md(), nullptr, key) != 1 ||
      !set_pad(pctx, pad) ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, bytes(SIGNING_INPUT), SIGNING_INPUT.size()) != 1)
    return 0;
  return len;
}

bool verify(EVP_PKEY *key, Digest md, const Sig &sig, size_t len, Pad pad = Pad::plain) {
  const MdCtx ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX *pctx = nullptr;
  return key && ctx && EVP_DigestVerifyInit(ctx.get(), &pctx, md(), nullptr, key) == 1 &&
         set_pad(pctx, pad) &&
         EVP_DigestVerify(ctx.get(), sig.data(), len, bytes(SIGNING_INPUT), SIGNING_INPUT.size()) ==
             1;
}

enum class Parse { per_call, once };

// The key for one timed call: read afresh, or the one read before the loop.
EVP_PKEY *key_for_call(Parse parse, KeyReader read, const std::string &text, Pkey &fresh,
                       const Pkey &once) {
  if (parse == Parse::once) return once.get();
  fresh = read(text);
  return fresh.get();
}

// ---- Cases ----

void openssl_sign(benchmark::State &state, const char *key_file, KeyReader read, Digest md,
                  Parse parse, Pad pad = Pad::plain) {
  const std::string text = bench::data_file(key_file);
  const Pkey once = read(text);
  Sig sig;
  if (sign(once.get(), md, sig, pad) == 0) {
    state.SkipWithError("OpenSSL could not sign with the key");
    return;
  }
  for (auto _ : state) {
    Pkey fresh;
    if (sign(key_for_call(parse, read, text, fresh, once), md, sig, pad) == 0) {
      state.SkipWithError("OpenSSL signing failed");
      break;
    }
    benchmark::ClobberMemory();
  }
}

// The signature to check is made beforehand with the private key of the pair.
void openssl_verify(benchmark::State &state, const char *private_file, KeyReader read_private,
                    const char *public_file, Digest md, Parse parse, Pad pad = Pad::plain) {
  const std::string text = bench::data_file(public_file);
  const Pkey once = public_pem(text);
  Sig sig;
  const size_t len = sign(read_private(bench::data_file(private_file)).get(), md, sig, pad);
  if (len == 0 || !verify(once.get(), md, sig, len, pad)) {
    state.SkipWithError("no signature that OpenSSL accepts");
    return;
  }
  for (auto _ : state) {
    Pkey fresh;
    if (!verify(key_for_call(parse, public_pem, text, fresh, once), md, sig, len, pad)) {
      state.SkipWithError("OpenSSL refused the signature");
      break;
    }
  }
}

#define SIGN_BOTH_WAYS(alg, file, reader, md)                                                    \
  BENCHMARK_CAPTURE(openssl_sign, alg##_key_parsed_per_call, file, reader, md, Parse::per_call); \
  BENCHMARK_CAPTURE(openssl_sign, alg##_key_parsed_once, file, reader, md, Parse::once)
#define VERIFY_BOTH_WAYS(alg, priv, reader, pub, md)                                  \
  BENCHMARK_CAPTURE(openssl_verify, alg##_key_parsed_per_call, priv, reader, pub, md, \
                    Parse::per_call);                                                 \
  BENCHMARK_CAPTURE(openssl_verify, alg##_key_parsed_once, priv, reader, pub, md, Parse::once)

SIGN_BOTH_WAYS(RS256, "keys/rsa2048.pkcs8.pem", private_pem, EVP_sha256);
SIGN_BOTH_WAYS(ES256, "keys/ec256.pkcs8.pem", private_pem, EVP_sha256);
VERIFY_BOTH_WAYS(RS256, "keys/rsa2048.pkcs8.pem", private_pem, "keys/rsa2048.pub.pem", EVP_sha256);
VERIFY_BOTH_WAYS(ES256, "keys/ec256.pkcs8.pem", private_pem, "keys/ec256.pub.pem", EVP_sha256);
BENCHMARK_CAPTURE(openssl_sign, PS256_key_parsed_once, "keys/rsa2048.pkcs8.pem", private_pem,
                  EVP_sha256, Parse::once, Pad::pss);
BENCHMARK_CAPTURE(openssl_verify, PS256_key_parsed_once, "keys/rsa2048.pkcs8.pem", private_pem,
                  "keys/rsa2048.pub.pem", EVP_sha256, Parse::once, Pad::pss);
BENCHMARK_CAPTURE(openssl_sign, ES256K_key_parsed_once, "keys/ec256k1.pkcs8.pem", private_pem,
                  EVP_sha256, Parse::once);
BENCHMARK_CAPTURE(openssl_verify, ES256K_key_parsed_once, "keys/ec256k1.pkcs8.pem", private_pem,
                  "keys/ec256k1.pub.pem", EVP_sha256, Parse::once);
// jwt_encode takes the Ed25519 seed as hex and jwt_verify the public key as PEM.
BENCHMARK_CAPTURE(openssl_sign, EdDSA_key_parsed_per_call, "keys/ed25519.seed.hex",
                  ed25519_seed_hex, no_digest, Parse::per_call);
BENCHMARK_CAPTURE(openssl_verify, EdDSA_key_parsed_per_call, "keys/ed25519.seed.hex",
                  ed25519_seed_hex, "keys/ed25519.pub.pem", no_digest, Parse::per_call);

// ---- HMAC-SHA-256 ----
// The secret is its own bytes for both sides: there is no key text to parse.

constexpr std::string_view SECRET = "a secret of thirty-two bytes ...";

unsigned hmac_sha256(std::array<uint8_t, EVP_MAX_MD_SIZE> &mac) {
  unsigned len = 0;
  if (!HMAC(EVP_sha256(), SECRET.data(), static_cast<int>(SECRET.size()), bytes(SIGNING_INPUT),
            SIGNING_INPUT.size(), mac.data(), &len))
    return 0;
  return len;
}

void openssl_hmac_sha256_sign(benchmark::State &state) {
  std::array<uint8_t, EVP_MAX_MD_SIZE> mac;
  for (auto _ : state) {
    if (hmac_sha256(mac) != 32) {
      state.SkipWithError("HMAC failed");
      break;
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(openssl_hmac_sha256_sign);

// Compute and compare in constant time, as a verifier must.
void openssl_hmac_sha256_verify(benchmark::State &state) {
  std::array<uint8_t, EVP_MAX_MD_SIZE> expected, mac;
  if (hmac_sha256(expected) != 32) {
    state.SkipWithError("HMAC failed");
    return;
  }
  for (auto _ : state) {
    if (hmac_sha256(mac) != 32 || CRYPTO_memcmp(mac.data(), expected.data(), 32) != 0) {
      state.SkipWithError("HMAC mismatch");
      break;
    }
  }
}
BENCHMARK(openssl_hmac_sha256_verify);

// EVP_MAC as a verifier keeping one context would run it: the digest set
// once, the secret given on every call and replaced by an empty key before
// the call ends, so that nothing derived from it stays behind.
void openssl_evp_mac_sha256_verify(benchmark::State &state) {
  const Mac mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  const MacCtx ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char *>("SHA256"), 0),
      OSSL_PARAM_construct_end()};
  std::array<uint8_t, EVP_MAX_MD_SIZE> expected, got;
  if (!ctx || EVP_MAC_CTX_set_params(ctx.get(), params) != 1 || hmac_sha256(expected) != 32) {
    state.SkipWithError("EVP_MAC unavailable");
    return;
  }
  static const uint8_t EMPTY = 0;
  for (auto _ : state) {
    size_t len = 0;
    const bool ok = EVP_MAC_init(ctx.get(), bytes(SECRET), SECRET.size(), nullptr) == 1 &&
                    EVP_MAC_update(ctx.get(), bytes(SIGNING_INPUT), SIGNING_INPUT.size()) == 1 &&
                    EVP_MAC_final(ctx.get(), got.data(), &len, got.size()) == 1 &&
                    EVP_MAC_init(ctx.get(), &EMPTY, 0, nullptr) == 1 && len == 32 &&
                    CRYPTO_memcmp(got.data(), expected.data(), 32) == 0;
    if (!ok) {
      state.SkipWithError("HMAC mismatch");
      break;
    }
  }
}
BENCHMARK(openssl_evp_mac_sha256_verify);

}  // namespace

#endif
