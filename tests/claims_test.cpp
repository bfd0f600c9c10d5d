#include "jwt/claims.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "jwt/resources.h"

namespace jwtlens {
namespace {

// Tue Nov 14 2023 22:13:20 GMT: the clock of every case unless a case says otherwise.
constexpr int64_t T = 1700000000;

struct Annotated {
  std::string claims;  // the "claims" array as compact JSON
  bool expired = false;
  bool not_yet_valid = false;
};

Annotated annotate(const std::string &payload_json, int64_t now = T) {
  JsonDoc payload = parse_json(payload_json.data(), payload_json.size());
  yyjson_val *root = object_root(payload);
  EXPECT_NE(root, nullptr) << payload_json;
  std::vector<char> buf(65536);
  JsonOut out(buf, nullptr);
  write_claims(out, root, now);
  const ClaimFlags flags = claim_flags(root, now);
  return {out.finish() ? buf.data() : "<unwritable>", flags.expired, flags.not_yet_valid};
}

std::string payload_of(const std::string &name, int64_t v) {
  return "{\"" + name + "\":" + std::to_string(v) + "}";
}

// The "human" text of the single record of a one-member payload.
std::string human_of(const std::string &payload_json, int64_t now = T) {
  const std::string claims = annotate(payload_json, now).claims;
  const std::string tag = "\"human\":\"";
  const size_t at = claims.find(tag);
  if (at == std::string::npos) return "<no human: " + claims + ">";
  const size_t from = at + tag.size();
  return claims.substr(from, claims.find('"', from) - from);
}

std::string phrase_of(const std::string &human) {
  const size_t open = human.find(" (");
  if (open == std::string::npos || human.back() != ')') return "<no phrase: " + human + ">";
  return human.substr(open + 2, human.size() - open - 3);
}

std::string date_of(const std::string &human) { return human.substr(0, human.find(" (")); }

TEST(Claims, ClockReadsSecondsSinceTheEpoch) {
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  const int64_t now = clock_now();
  EXPECT_GE(now, before);
  EXPECT_LE(now, static_cast<int64_t>(std::time(nullptr)));
}

TEST(Claims, RecordsFollowTheValueKind) {
  struct Case {
    const char *payload, *claims;
  } cases[] = {
      {"{}", "[]"},
      {R"({"sub":"x","admin":true,"n":null,"pi":3.14})",
       R"([{"name":"sub","value":"x","type":"string"},{"name":"admin","value":true,"type":"boolean"},)"
       R"({"name":"n","type":"other"},{"name":"pi","value":3,"type":"number"}])"},
      {R"({"f":false,"a":[1],"o":{"exp":1},"neg":-1.9,"u":18446744073709551615})",
       R"([{"name":"f","value":false,"type":"boolean"},{"name":"a","type":"other"},)"
       R"({"name":"o","type":"other"},{"name":"neg","value":-1,"type":"number"},)"
       R"({"name":"u","value":-9223372036854775808,"type":"number"}])"},
      // Names and strings are copied as C strings: an escaped NUL cuts them.
      {R"({"a\u0000b":"c\u0000d","s":"\u00e9\"/"})",
       "[{\"name\":\"a\",\"value\":\"c\",\"type\":\"string\"},"
       "{\"name\":\"s\",\"value\":\"\xc3\xa9\\\"/\",\"type\":\"string\"}]"},
      // Duplicates each get their own record, in document order.
      {R"({"k":1,"k":"2","k":2.99e0})",
       R"([{"name":"k","value":1,"type":"number"},{"name":"k","value":"2","type":"string"},)"
       R"({"name":"k","value":2,"type":"number"}])"},
      {R"({"iat":1516239022})",
       R"([{"name":"iat","value":1516239022,"type":"time",)"
       "\"human\":\"Thu Jan 18 2018 01:30:22 GMT (issued 5 years ago)\"}]"},
      {R"({"exp":"123","nbf":true})",
       R"([{"name":"exp","value":"123","type":"string"},{"name":"nbf","value":true,"type":"boolean"}])"},
  };
  for (const Case &c : cases) {
    const Annotated a = annotate(c.payload);
    EXPECT_EQ(a.claims, c.claims) << c.payload;
    EXPECT_FALSE(a.expired) << c.payload;
    EXPECT_FALSE(a.not_yet_valid) << c.payload;
  }
}

TEST(Claims, NumberRuleTruncatesAndMapsOutOfRangeToTheMinimum) {
  constexpr int64_t MIN = INT64_MIN;
  struct Case {
    const char *number;
    int64_t value;
  } cases[] = {
      {"1.9", 1},
      {"-1.9", -1},
      {"-0.5", 0},
      {"9007199254740993", 9007199254740992},  // 2^53 + 1 rounds to the even double
      {"1e19", MIN},
      {"-1e19", MIN},
      {"9223372036854775807", MIN},                  // rounds to 2^63, just past the range
      {"9223372036854774784", 9223372036854774784},  // the largest double below 2^63
      {"-9223372036854775808", MIN},                 // -2^63 itself is in range
      {"18446744073709551615", MIN},
  };
  for (const Case &c : cases) {
    const std::string payload = std::string("{\"x\":") + c.number + "}";
    EXPECT_EQ(annotate(payload).claims,
              "[{\"name\":\"x\",\"value\":" + std::to_string(c.value) + ",\"type\":\"number\"}]")
        << c.number;
  }
}

TEST(Claims, PhrasesAtTheUnitBoundaries) {
  struct Case {
    const char *name;
    int64_t offset;  // v - now
    const char *phrase;
  } cases[] = {
      {"iat", 0, "issued 0 seconds from now"},
      {"iat", 1, "issued 1 second from now"},
      {"iat", -1, "issued 1 second ago"},
      {"iat", -59, "issued 59 seconds ago"},
      {"iat", -60, "issued 1 minute ago"},
      {"iat", 119, "issued 1 minute from now"},
      {"iat", -120, "issued 2 minutes ago"},
      {"iat", -3599, "issued 59 minutes ago"},
      {"iat", -3600, "issued 1 hour ago"},
      {"iat", 86399, "issued 23 hours from now"},
      {"iat", -86400, "issued 1 day ago"},
      {"iat", -2629799, "issued 30 days ago"},
      {"iat", -2629800, "issued 1 month ago"},
      {"iat", 31557599, "issued 11 months from now"},
      {"iat", -31557600, "issued 1 year ago"},
      {"iat", -63115200, "issued 2 years ago"},
      {"exp", 90, "expires 1 minute from now"},
      {"exp", 0, "expires 0 seconds from now"},
      {"exp", -1, "expires 1 second ago"},
      {"nbf", 10, "valid from 10 seconds from now"},
      // Time names are recognised ignoring case; the label follows the name.
      {"EXP", -7200, "expires 2 hours ago"},
      {"Nbf", 172800, "valid from 2 days from now"},
      {"IaT", 60, "issued 1 minute from now"},
  };
  for (const Case &c : cases) {
    const std::string payload = payload_of(c.name, T + c.offset);
    EXPECT_EQ(phrase_of(human_of(payload)), c.phrase) << payload;
  }
}

TEST(Claims, DatesInUtc) {
  struct Case {
    int64_t v;
    const char *date;
  } cases[] = {
      {0, "Thu Jan 01 1970 00:00:00 GMT"},
      {-1, "Wed Dec 31 1969 23:59:59 GMT"},
      {1516239022, "Thu Jan 18 2018 01:30:22 GMT"},
      {951782400, "Tue Feb 29 2000 00:00:00 GMT"},
      {253402300800, "Sat Jan 01 10000 00:00:00 GMT"},
      // Around the largest and smallest years the C library holds and prints
      // (steps of 8: the spacing of doubles there).
      {67767976233532792, "Tue Dec 31 2147483647 23:59:52 GMT"},
      {67767976233532800, "invalid date"},
      {67768036191676792, "invalid date"},  // gmtime_r still breaks this down
      {67768036191676800, "invalid date"},
      {-67768040609740800, "Thu Jan 01 -2147481748 00:00:00 GMT"},
      {-67768040609740808, "invalid date"},
  };
  for (const Case &c : cases) EXPECT_EQ(date_of(human_of(payload_of("iat", c.v))), c.date) << c.v;
}

// The C library's own text for a time: its calendar and its names, or
// "invalid date" where its int year cannot hold or print the year.
std::string libc_date(int64_t v) {
  const time_t t = static_cast<time_t>(v);
  std::tm tm{};
  char text[64];
  if (!gmtime_r(&t, &tm) || tm.tm_year > INT_MAX - 1900 ||
      std::strftime(text, sizeof text, "%a %b %d %Y %H:%M:%S GMT", &tm) == 0)
    return "invalid date";
  return text;
}

// Dates agree with gmtime_r and strftime (in the C locale) at the edges of
// days, years, leap days, eras and the int year, and at random times over the
// whole range, negative and far-future alike. Times are doubles in a payload,
// so each is first rounded as the number rule rounds it.
TEST(Claims, DatesAgreeWithTheCLibrary) {
  std::vector<int64_t> times = {INT64_MIN,
                                INT64_MAX,
                                -86401,
                                -86400,
                                -86399,
                                -1,
                                0,
                                1,
                                86399,
                                86400,
                                951782399,
                                951782400,
                                951868800,
                                4107542400,
                                4102444800,
                                -62135596801,
                                -62135596800,
                                -62167219200,
                                -62167219201,
                                -12219292800,
                                253402300799,
                                253402300800,
                                -67768040609740800,
                                -67768040609740808,
                                67767976233532792,
                                67767976233532800};
  std::mt19937_64 rng(16);
  const int64_t spans[] = {int64_t{1} << 32, int64_t{1} << 40, int64_t{1} << 56, INT64_MAX};
  for (int64_t span : spans)
    for (int i = 0; i < 1000; i++)
      times.push_back(std::uniform_int_distribution<int64_t>(-span, span)(rng));
  for (int64_t v : times) {
    const std::string payload = payload_of("iat", v);
    const JsonDoc parsed = parse_json(payload.data(), payload.size());
    const int64_t rounded = number_rule(yyjson_obj_get(object_root(parsed), "iat"));
    EXPECT_EQ(date_of(human_of(payload)), libc_date(rounded)) << v;
  }
}

// Far beyond the calendar the phrase is still exact: |v - now| is taken
// without signed overflow, whatever the signs.
TEST(Claims, ExtremeValuesKeepAWellDefinedText) {
  struct Case {
    const char *payload;
    int64_t now;
    const char *human;
  } cases[] = {
      // (2^63 + T) / 31557600 = 292271023099
      {R"({"exp":1e19})", T, "invalid date (expires 292271023099 years ago)"},
      {R"({"exp":-1e19})", T, "invalid date (expires 292271023099 years ago)"},
      // (2^63 - 1024 - T) / 31557600 = 292271022991
      {R"({"iat":9223372036854774784})", T, "invalid date (issued 292271022991 years from now)"},
      // (2^64 - 1) / 31557600 = 584542046090, both ways round
      {R"({"nbf":-9223372036854775808})", INT64_MAX,
       "invalid date (valid from 584542046090 years ago)"},
      // (2^64 - 1024) / 31557600 = 584542046090 as well; 2^63 / 31557600 = 292271023045
      {R"({"nbf":9223372036854774784})", INT64_MIN,
       "invalid date (valid from 584542046090 years from now)"},
      {R"({"exp":0})", INT64_MIN,
       "Thu Jan 01 1970 00:00:00 GMT (expires 292271023045 years from now)"},
  };
  for (const Case &c : cases) EXPECT_EQ(human_of(c.payload, c.now), c.human) << c.payload;
}

TEST(Claims, FlagsUseTheFirstMemberOfTheExactName) {
  struct Case {
    std::string payload;
    bool expired, not_yet_valid;
  } cases[] = {
      {payload_of("exp", T), false, false},
      {payload_of("exp", T - 1), true, false},
      {payload_of("nbf", T + 10), false, true},
      {payload_of("nbf", T), false, false},
      {R"({"exp":1.9})", true, false},
      {R"({"exp":1e19,"nbf":1e19})", true, false},  // both become -2^63
      {R"({"EXP":0,"Nbf":1e15})", false, false},    // records say "time", flags need "exp"/"nbf"
      {R"({"exp\u0000":0})", false, false},         // the name is four bytes, not "exp"
      {R"({"exp":"0"})", false, false},
      {R"({"exp":0,"exp":1e15})", true, false},
      {R"({"exp":1e15,"exp":0})", false, false},
      {R"({"exp":null,"exp":0,"nbf":{},"nbf":1e15})", false, false},
      {R"({"nbf":1e15,"exp":1})", true, true},
  };
  for (const Case &c : cases) {
    const Annotated a = annotate(c.payload);
    EXPECT_EQ(a.expired, c.expired) << c.payload;
    EXPECT_EQ(a.not_yet_valid, c.not_yet_valid) << c.payload;
  }
}

TEST(Claims, TimeRecordsOfDuplicatesAndCaseVariants) {
  EXPECT_EQ(annotate(R"({"exp":0,"EXP":1.9})", 60).claims,
            R"([{"name":"exp","value":0,"type":"time",)"
            "\"human\":\"Thu Jan 01 1970 00:00:00 GMT (expires 1 minute ago)\"},"
            R"({"name":"EXP","value":1,"type":"time",)"
            "\"human\":\"Thu Jan 01 1970 00:00:01 GMT (expires 59 seconds ago)\"}]");
  // Only the three names are times: "iat2" and "ex" are plain numbers.
  EXPECT_EQ(
      annotate(R"({"iat2":5,"ex":6})").claims,
      R"([{"name":"iat2","value":5,"type":"number"},{"name":"ex","value":6,"type":"number"}])");
}

}  // namespace
}  // namespace jwtlens
