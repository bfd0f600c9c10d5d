// Claim times: the number rule, one claim record per payload member, and the
// "expired" / "not_yet_valid" flags, all against one `now`.
#ifndef JWTLENS_CLAIMS_H
#define JWTLENS_CLAIMS_H

#include <yyjson.h>

#include <cstdint>
#include <limits>

namespace jwtlens {

// A JSON number as a double, truncated toward zero to 64 bits; values outside
// the signed 64-bit range give its smallest value.
inline int64_t number_rule(yyjson_val *num) {
  const double d = yyjson_get_num(num);
  // -2^63 is exact as a double; 2^63 is the first value past the range.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
    return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// Seconds since the epoch, read once per call.
int64_t clock_now();

struct ClaimFlags {
  bool expired = false;
  bool not_yet_valid = false;
};

// Appends one record per member of `payload` to the array `claims` of `doc`
// and computes the flags against `now`.
ClaimFlags annotate_claims(yyjson_val *payload, yyjson_mut_doc *doc, yyjson_mut_val *claims,
                           int64_t now);

}  // namespace jwtlens

#endif
