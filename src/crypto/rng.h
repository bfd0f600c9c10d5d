// The random source of RSA and ECDSA signing (and of key parsing where Mbed
// TLS asks for one), in the shape of Mbed TLS's f_rng callback.
#ifndef JWTLENS_RNG_H
#define JWTLENS_RNG_H

#include <cstddef>

namespace jwtlens {

// Fills buf from getrandom, retrying on EINTR; 0 when full, -1 otherwise.
int jwt_rng(void *ctx, unsigned char *buf, size_t len);

}  // namespace jwtlens

#endif
