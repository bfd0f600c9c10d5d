// The crypto seam on OpenSSL 3: SHA-2 and HMAC, on digest contexts each
// thread keeps.
#include "crypto/openssl_digest.h"

#include <openssl/evp.h>

#include <array>
#include <utility>

#include "crypto/hmac.h"
#include "crypto/owned.h"
#include "crypto/thread_slot.h"

namespace jwtlens::crypto {

const EVP_MD *md_of(Hash h) {
  static EVP_MD *const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  static EVP_MD *const sha384 = EVP_MD_fetch(nullptr, "SHA384", nullptr);
  static EVP_MD *const sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  switch (h) {
    case Hash::sha256:
      return sha256;
    case Hash::sha384:
      return sha384;
    case Hash::sha512:
      return sha512;
    case Hash::none:
      break;
  }
  return nullptr;
}

namespace {

using MdCtx = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;

// What a thread keeps between calls, made at its first use: contexts cost
// more to make than a token takes to check, and making one takes references
// on objects every thread shares. None holds anything of a call's input
// once the call has returned.
struct DigestContexts {
  std::array<MdCtx, 3> fresh;  // per Hash: started, never fed
  std::array<MdCtx, 3> work;   // per Hash: the digest being computed
};

constinit thread_local ThreadSlot<DigestContexts> t_digests;

size_t slot_of(Hash h) { return static_cast<size_t>(h) - 1; }

// SHA-2 in pieces on this thread's working context for the digest, one
// digest at a time. Each start copies a fresh context over it, and so does
// the destructor: the copy frees, and the provider wipes, what the last
// digest left (an Ed25519 seed, an HMAC pad).
class Sha2Pieces {
 public:
  Sha2Pieces() = default;
  Sha2Pieces(const Sha2Pieces &) = delete;
  Sha2Pieces &operator=(const Sha2Pieces &) = delete;
  ~Sha2Pieces() {
    if (fresh_) EVP_MD_CTX_copy_ex(ctx_, fresh_);
  }

  bool start(Hash h) {
    DigestContexts *t = t_digests.get();
    const EVP_MD *md = md_of(h);
    if (!t || !md) return false;
    MdCtx &w = t->work[slot_of(h)];
    if (!w) w.reset(EVP_MD_CTX_new());
    MdCtx &f = t->fresh[slot_of(h)];
    if (!f) {
      MdCtx made(EVP_MD_CTX_new());
      if (made && EVP_DigestInit_ex(made.get(), md, nullptr) == 1) f = std::move(made);
    }
    if (!w || !f) return false;
    if (fresh_ && ctx_ != w.get()) EVP_MD_CTX_copy_ex(ctx_, fresh_);  // another digest's
    ctx_ = w.get();
    fresh_ = f.get();
    len_ = hash_size(h);
    return EVP_MD_CTX_copy_ex(ctx_, fresh_) == 1;
  }
  bool update(std::span<const uint8_t> in) {
    return EVP_DigestUpdate(ctx_, in.data(), in.size()) == 1;
  }
  bool finish(std::span<uint8_t> out) {
    unsigned int len = 0;
    return out.size() == len_ && EVP_DigestFinal_ex(ctx_, out.data(), &len) == 1 && len == len_;
  }

 private:
  EVP_MD_CTX *ctx_ = nullptr;
  const EVP_MD_CTX *fresh_ = nullptr;
  size_t len_ = 0;
};

}  // namespace

// ---------------------------------------------------------------- digests

bool sha2(Hash h, std::span<const uint8_t> input, Digest &out) {
  out.len = 0;
  Sha2Pieces sha;
  const size_t n = hash_size(h);
  if (!sha.start(h) || !sha.update(input) || !sha.finish(std::span(out.bytes).first(n)))
    return false;
  out.len = n;
  return true;
}

bool sha512_parts(std::initializer_list<std::span<const uint8_t>> parts,
                  std::span<uint8_t, 64> out) {
  Sha2Pieces sha;
  if (!sha.start(Hash::sha512)) return false;
  for (const std::span<const uint8_t> &p : parts)
    if (!sha.update(p)) return false;
  return sha.finish(out);
}

// The construction over this thread's digest contexts: OpenSSL 3.0's HMAC
// (EVP_MAC) takes and frees memory several times a call, and a context of it
// kept per thread must be keyed again with no key to forget the secret, which
// together costs more than the whole construction here.
bool hmac(Hash h, std::span<const uint8_t> key, std::span<const uint8_t> input, Digest &out) {
  Sha2Pieces sha;
  return hmac_with(sha, h, key, input, out);
}

}  // namespace jwtlens::crypto
