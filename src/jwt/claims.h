// Claim times: the number rule, one claim record per payload member, and the
// "expired" / "not_yet_valid" flags, all against one `now`.
#ifndef JWTLENS_CLAIMS_H
#define JWTLENS_CLAIMS_H

#include <yyjson.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "jwt/json_out.h"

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

// A short text with room to spare: the longest human text, a 12-digit count
// of years with the longest label and unit, is under 80 bytes.
class HumanText {
 public:
  // Inline: a literal's copy is then a move or two, not a call.
  void put(std::string_view s) {
    if (s.size() > buf_.size() - n_) return;
    std::memcpy(buf_.data() + n_, s.data(), s.size());
    n_ += s.size();
  }
  void put2(unsigned v) {  // two digits, zero-padded
    buf_[n_++] = static_cast<char>('0' + v / 10);
    buf_[n_++] = static_cast<char>('0' + v % 10);
  }
  void put_uint(uint64_t v) {
    std::array<char, 20> d;
    size_t i = d.size();
    do d[--i] = static_cast<char>('0' + v % 10);
    while (v /= 10);
    put(std::string_view(d.data() + i, d.size() - i));
  }
  void put_int(int64_t v) {
    if (v < 0) put("-");
    put_uint(v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
  }
  std::string_view view() const { return {buf_.data(), n_}; }

 private:
  std::array<char, 128> buf_;
  size_t n_ = 0;
};

// Whether a claim's name is one of the times "iat", "exp", "nbf" (ignoring
// ASCII case).
bool is_time_claim(const char *name);

// "Thu Jan 18 2018 01:30:22 GMT (issued 8 years ago)": the UTC date of `v`
// in English whatever the locale, and how far it is from `now`.
HumanText claim_human(const char *name, int64_t v, int64_t now);

// The flags of a payload's first "exp" and "nbf" against `now`.
ClaimFlags claim_flags(yyjson_val *payload, int64_t now);

// The array of one record per member of `payload`, in order.
void write_claims(JsonOut &out, yyjson_val *payload, int64_t now);

}  // namespace jwtlens

#endif
