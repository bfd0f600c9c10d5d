#include "jwt/claims.h"

#include <array>
#include <climits>
#include <cstdio>
#include <ctime>
#include <iterator>

#include "jwt/algs.h"

namespace jwtlens {

namespace {

inline constexpr size_t DATE_CAPACITY = 64;
inline constexpr size_t PHRASE_CAPACITY = 128;
inline constexpr size_t HUMAN_CAPACITY = 256;

// Shown instead of a date for a time whose year the C library cannot hold or
// print: gmtime_r fails beyond its int year field, and strftime's "%Y" adds
// 1900 to that field in int, so years past INT_MAX come out wrong. The
// out-of-range value -2^63 is among these.
constexpr char INVALID_DATE[] = "invalid date";

// ---------------------------------------------------------------- date

void format_date(int64_t v, std::array<char, DATE_CAPACITY> &date) {
  const time_t t = static_cast<time_t>(v);
  std::tm tm{};
  if (static_cast<int64_t>(t) != v || !gmtime_r(&t, &tm) || tm.tm_year > INT_MAX - 1900 ||
      std::strftime(date.data(), date.size(), "%a %b %d %Y %H:%M:%S GMT", &tm) == 0)
    std::snprintf(date.data(), date.size(), "%s", INVALID_DATE);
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

// The largest unit whose divisor does not exceed a.
const Unit &unit_for(uint64_t a) {
  size_t i = std::size(UNITS) - 1;
  while (i > 0 && a < UNITS[i].divisor) i--;
  return UNITS[i];
}

const char *time_label(const char *name) {
  if (ascii_ieq(name, "exp")) return "expires";
  if (ascii_ieq(name, "nbf")) return "valid from";
  return "issued";
}

// |v - now| is below 2^64, so the unsigned difference taken in the right
// order is exact and no signed value can overflow.
void format_phrase(const char *name, int64_t v, int64_t now,
                   std::array<char, PHRASE_CAPACITY> &phrase) {
  const bool future = v >= now;
  const uint64_t a = future ? static_cast<uint64_t>(v) - static_cast<uint64_t>(now)
                            : static_cast<uint64_t>(now) - static_cast<uint64_t>(v);
  const Unit &unit = unit_for(a);
  // At most (2^64 - 1) / 31557600 < 2^40: fits a long.
  const long count = static_cast<long>(a / unit.divisor);
  std::snprintf(phrase.data(), phrase.size(), "%s %ld %s%s%s", time_label(name), count, unit.name,
                count != 1 ? "s" : "", future ? " from now" : " ago");
}

// ---------------------------------------------------------------- records

bool is_time_name(const char *name) {
  return ascii_ieq(name, "iat") || ascii_ieq(name, "exp") || ascii_ieq(name, "nbf");
}

void add_human(yyjson_mut_doc *doc, yyjson_mut_val *record, const char *name, int64_t v,
               int64_t now) {
  std::array<char, DATE_CAPACITY> date;
  std::array<char, PHRASE_CAPACITY> phrase;
  std::array<char, HUMAN_CAPACITY> human;
  format_date(v, date);
  format_phrase(name, v, now, phrase);
  std::snprintf(human.data(), human.size(), "%s (%s)", date.data(), phrase.data());
  yyjson_mut_obj_add_strcpy(doc, record, "human", human.data());
}

// Members in the order name, value, type, human; each one absent when it
// cannot be appended.
void add_record(yyjson_mut_doc *doc, yyjson_mut_val *claims, yyjson_val *key, yyjson_val *val,
                int64_t now) {
  yyjson_mut_val *record = yyjson_mut_obj(doc);
  if (!record || !yyjson_mut_arr_append(claims, record)) return;
  const char *name = yyjson_get_str(key);
  yyjson_mut_obj_add_strcpy(doc, record, "name", name);

  if (yyjson_is_num(val)) {
    const int64_t v = number_rule(val);
    const bool time = is_time_name(name);
    yyjson_mut_obj_add_int(doc, record, "value", v);
    yyjson_mut_obj_add_str(doc, record, "type", time ? "time" : "number");
    if (time) add_human(doc, record, name, v, now);
    return;
  }
  const char *type = "other";
  if (yyjson_is_str(val)) {
    yyjson_mut_obj_add_strcpy(doc, record, "value", yyjson_get_str(val));
    type = "string";
  } else if (yyjson_is_bool(val)) {
    yyjson_mut_obj_add_bool(doc, record, "value", yyjson_get_bool(val));
    type = "boolean";
  }
  yyjson_mut_obj_add_str(doc, record, "type", type);
}

// The converted value of the first member named exactly `name`, when that
// member is a number.
bool first_number(yyjson_val *payload, const char *name, int64_t &v) {
  yyjson_val *val = yyjson_obj_get(payload, name);
  if (!yyjson_is_num(val)) return false;
  v = number_rule(val);
  return true;
}

}  // namespace

int64_t clock_now() { return static_cast<int64_t>(std::time(nullptr)); }

ClaimFlags annotate_claims(yyjson_val *payload, yyjson_mut_doc *doc, yyjson_mut_val *claims,
                           int64_t now) {
  yyjson_obj_iter iter = yyjson_obj_iter_with(payload);
  while (yyjson_val *key = yyjson_obj_iter_next(&iter))
    add_record(doc, claims, key, yyjson_obj_iter_get_val(key), now);

  ClaimFlags flags;
  int64_t v = 0;
  flags.expired = first_number(payload, "exp", v) && v < now;
  flags.not_yet_valid = first_number(payload, "nbf", v) && v > now;
  return flags;
}

}  // namespace jwtlens
