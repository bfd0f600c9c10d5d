#include "jwt/claims.h"

#include <array>
#include <climits>
#include <ctime>
#include <iterator>
#include <string_view>

#include "jwt/algs.h"

namespace jwtlens {

namespace {

// ---------------------------------------------------------------- date

// Shown instead of a date for a year outside the C library's int year, the
// range its gmtime_r and strftime hold and print: from INT_MIN + 1900 to
// INT_MAX. The out-of-range value -2^63 is among these.
constexpr char INVALID_DATE[] = "invalid date";

constexpr std::string_view WEEKDAYS[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
constexpr std::string_view MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// a = q * b + r with 0 <= r < b, for b > 0; never overflows.
struct DivMod {
  int64_t q, r;
};
DivMod floor_divmod(int64_t a, int64_t b) {
  const bool under = a % b < 0;
  return {a / b - under, a % b + (under ? b : 0)};
}

struct Civil {
  int64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

// The proleptic Gregorian date of a day count from 1970-01-01, counted in
// 400-year eras of 146097 days that start on March 1st; exact for any count
// of 64-bit seconds.
Civil civil_from_days(int64_t days) {
  const int64_t z = days + 719468;  // from 0000-03-01
  const int64_t era = floor_divmod(z, 146097).q;
  const auto doe = static_cast<unsigned>(z - era * 146097);                    // [0, 146096]
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const unsigned mp = (5 * doy + 2) / 153;                                     // March is 0
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {era * 400 + yoe + (month <= 2), month, doy - (153 * mp + 2) / 5 + 1};
}

// "Thu Jan 01 1970 00:00:00 GMT": the English names whatever the locale,
// the year unpadded and signed.
void put_date(int64_t v, HumanText &out) {
  const DivMod d = floor_divmod(v, 86400);
  const auto secs = static_cast<unsigned>(d.r);
  const Civil c = civil_from_days(d.q);
  if (c.year < int64_t{INT_MIN} + 1900 || c.year > INT_MAX) return out.put(INVALID_DATE);
  out.put(WEEKDAYS[static_cast<size_t>(floor_divmod(d.q, 7).r)]);
  out.put(" ");
  out.put(MONTHS[c.month - 1]);
  out.put(" ");
  out.put2(c.day);
  out.put(" ");
  out.put_int(c.year);
  out.put(" ");
  out.put2(secs / 3600);
  out.put(":");
  out.put2(secs / 60 % 60);
  out.put(":");
  out.put2(secs % 60);
  out.put(" GMT");
}

// ---------------------------------------------------------------- phrase

struct Unit {
  const char *name;
  uint64_t divisor;  // also the smallest magnitude shown in this unit
};

// Smallest first; a month is 30.4375 days and a year 365.25 days.
constexpr Unit UNITS[] = {
    {"second", 1},  {"minute", 60},     {"hour", 3600},
    {"day", 86400}, {"month", 2629800}, {"year", 31557600},
};

// The index of the largest unit whose divisor does not exceed a.
size_t unit_for(uint64_t a) {
  size_t i = std::size(UNITS) - 1;
  while (i > 0 && a < UNITS[i].divisor) i--;
  return i;
}

// a / UNITS[i].divisor, each a division by a constant (a multiplication).
uint64_t count_in(uint64_t a, size_t i) {
  switch (i) {
    case 0:
      return a;
    case 1:
      return a / 60;
    case 2:
      return a / 3600;
    case 3:
      return a / 86400;
    case 4:
      return a / 2629800;
    default:
      return a / 31557600;
  }
}

const char *time_label(const char *name) {
  if (ascii_ieq(name, "exp")) return "expires";
  if (ascii_ieq(name, "nbf")) return "valid from";
  return "issued";
}

// "issued 3 years ago". |v - now| is below 2^64, so the unsigned difference
// taken in the right order is exact and no signed value can overflow.
void put_phrase(const char *name, int64_t v, int64_t now, HumanText &out) {
  const bool future = v >= now;
  const uint64_t a = future ? static_cast<uint64_t>(v) - static_cast<uint64_t>(now)
                            : static_cast<uint64_t>(now) - static_cast<uint64_t>(v);
  const size_t i = unit_for(a);
  const Unit &unit = UNITS[i];
  const uint64_t count = count_in(a, i);
  out.put(time_label(name));
  out.put(" ");
  out.put_uint(count);
  out.put(" ");
  out.put(unit.name);
  if (count != 1) out.put("s");
  out.put(future ? " from now" : " ago");
}

// ---------------------------------------------------------------- records

// The converted value of the first member named exactly `name`, when that
// member is a number.
bool first_number(yyjson_val *payload, const char *name, int64_t &v) {
  yyjson_val *val = yyjson_obj_get(payload, name);
  if (!yyjson_is_num(val)) return false;
  v = number_rule(val);
  return true;
}

// {"name":..,"value":..,"type":..[,"human":..]}; names and string values
// are read as C texts, up to a NUL they may hold.
void write_record(JsonOut &out, yyjson_val *key, yyjson_val *val, int64_t now) {
  const char *name = yyjson_get_str(key);
  out.raw("{\"name\":");
  out.str(name);
  const char *type = "other";
  if (yyjson_is_num(val)) {
    const int64_t v = number_rule(val);
    const bool time = is_time_claim(name);
    out.raw(",\"value\":");
    out.int64(v);
    out.raw(time ? ",\"type\":\"time\",\"human\":" : ",\"type\":\"number\"");
    if (time) {  // plain ASCII of our own: nothing to escape
      out.raw("\"");
      out.raw(claim_human(name, v, now).view());
      out.raw("\"");
    }
    return out.raw("}");
  }
  if (yyjson_is_str(val)) {
    out.raw(",\"value\":");
    out.str(yyjson_get_str(val));
    type = "string";
  } else if (yyjson_is_bool(val)) {
    out.raw(",\"value\":");
    out.boolean(yyjson_get_bool(val));
    type = "boolean";
  }
  out.raw(",\"type\":\"");
  out.raw(type);
  out.raw("\"}");
}

}  // namespace

bool is_time_claim(const char *name) {
  return ascii_ieq(name, "iat") || ascii_ieq(name, "exp") || ascii_ieq(name, "nbf");
}

HumanText claim_human(const char *name, int64_t v, int64_t now) {
  HumanText human;
  put_date(v, human);
  human.put(" (");
  put_phrase(name, v, now, human);
  human.put(")");
  return human;
}

ClaimFlags claim_flags(yyjson_val *payload, int64_t now) {
  ClaimFlags flags;
  int64_t v = 0;
  flags.expired = first_number(payload, "exp", v) && v < now;
  flags.not_yet_valid = first_number(payload, "nbf", v) && v > now;
  return flags;
}

void write_claims(JsonOut &out, yyjson_val *payload, int64_t now) {
  out.raw("[");
  yyjson_obj_iter iter = yyjson_obj_iter_with(payload);
  bool first = true;
  while (yyjson_val *key = yyjson_obj_iter_next(&iter)) {
    if (!first) out.raw(",");
    first = false;
    write_record(out, key, yyjson_obj_iter_get_val(key), now);
  }
  out.raw("]");
}

int64_t clock_now() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace jwtlens
