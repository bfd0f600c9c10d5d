// Owners of the OpenSSL objects the peer benchmarks make.
#ifndef JWTLENS_BENCH_OPENSSL_OWNED_H
#define JWTLENS_BENCH_OPENSSL_OWNED_H

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <memory>

namespace bench {

// Drops one reference, so a key that something else still holds outlives its Pkey.
struct PkeyFree {
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
// Frees this one BIO only; a chain pushed onto it would need BIO_free_all.
struct BioFree {
  void operator()(BIO *b) const { BIO_free(b); }
};
// A context holds its own reference to its MAC, so Mac and MacCtx may be destroyed in either
// order.
struct MacFree {
  void operator()(EVP_MAC *m) const { EVP_MAC_free(m); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX *c) const { EVP_MAC_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;
using Mac = std::unique_ptr<EVP_MAC, MacFree>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

}  // namespace bench

#endif
