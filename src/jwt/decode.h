// Decoding a token without a key.
#ifndef JWTLENS_DECODE_H
#define JWTLENS_DECODE_H

#include <cstdint>

namespace jwtlens {

// jwt_decode with the clock read as `now`: the answer written straight into
// g_out, whose address it returns.
const char *decode(const char *token, int64_t now);

}  // namespace jwtlens

#endif
