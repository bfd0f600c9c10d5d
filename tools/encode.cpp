// encode: build a token from options and sign it; the time syntax of its
// options.
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "cli.h"

namespace cli {

// Turns command-line options into a signed token. While the arguments are walked, each option goes
// first to the key input and then to Encoding, which keeps the header and payload as text and the
// single members as ordered lists of JSON fragments. Once all options are read, cmd_encode settles
// the algorithm, merges the lists into the two JSON texts and passes them with the key to
// jwt_encode. The merging has to wait until then, because the header may depend on the key and on
// --kid, which can come in any order. Relative times all count from one clock reading held by
// Encoding.
const char ENCODE_HELP[] =
    "usage: jwtlens encode [--header JSON | --alg ALG] [--kid KID] [--payload JSON]\n"
    "                      [--claim NAME=VALUE]... [--iss ISS] [--sub SUB] [--aud AUD]...\n"
    "                      [--jti JTI|random] [--iat] [--exp TIME] [--nbf TIME]\n"
    "                      [--secret TEXT | --secret-file FILE | --secret-env NAME |\n"
    "                       --key FILE] [--kind KIND] [--json]\n"
    "\n"
    "Prints the token alone on standard output. Every option may also be written\n"
    "--option=value. A claim option replaces a member of that name already in the\n"
    "payload or set by an earlier option.\n"
    "  --header JSON       the header as written (its \"alg\" picks the algorithm)\n"
    "  --alg ALG           shorthand for the header {\"alg\":ALG,\"typ\":\"JWT\"}; without\n"
    "                      --header or --alg a key picks it (RSA: RS256, EC: ES256,\n"
    "                      ES384 or ES512 by its curve, Ed25519: EdDSA); a secret\n"
    "                      needs --alg\n"
    "  --kid KID           the header's \"kid\" (key id)\n"
    "  --payload JSON      the payload object (default {})\n"
    "  --claim NAME=VALUE  set a claim; VALUE is JSON if it parses, else a string\n"
    "  --iss, --sub ISS    the \"iss\" and \"sub\" claims\n"
    "  --aud AUD           the \"aud\" claim; given twice or more, an array\n"
    "  --jti JTI           the \"jti\" claim; 'random' makes 128 random bits in hex\n"
    "  --iat               \"iat\" with the current time\n"
    "  --exp TIME, --nbf TIME  the claim at TIME: now plus a duration (30s, 15m, 2h,\n"
    "                      7d, 1w, combined as 1h30m; +1h, or -5m for the past), an\n"
    "                      RFC 3339 time (2027-01-01T00:00:00Z, 2027-01-01) or a\n"
    "                      Unix time (@1798761600)\n"
    "  --secret, --secret-file, --secret-env, --key, --kind  the signing key, as\n"
    "                      for verify (--secret is visible to other local users; a\n"
    "                      secret under 32 bytes is warned about);\n"
    "                      --key takes a private key, an Ed25519 seed, a private\n"
    "                      JWK (its \"kid\" goes into a header without one) or a\n"
    "                      JWK Set (the header's \"kid\" picks the key)\n"
    "  --json              print the library's result document as it is\n"
    "Exit status: 0 when signed, 1 when the library refused, 2 for a usage error.\n";

// ---------------------------------------------------------------- times

namespace {

// Durations beyond this many seconds (about 3000 years) are refused.
constexpr int64_t DURATION_LIMIT = 100'000'000'000;

// Zero stands for an unknown letter; duration() relies on it to refuse the text, so no real unit
// may map to zero.
int64_t unit_seconds(char u) {
  switch (u) {
    case 's':
      return 1;
    case 'm':
      return 60;
    case 'h':
      return 3600;
    case 'd':
      return 86400;
    case 'w':
      return 7 * 86400;
    default:
      return 0;
  }
}

// "[+-]N" or "[+-]NuNu..." with units s m h d w; nullopt when it is neither.
std::optional<int64_t> duration(std::string_view t) {
  int64_t sign = 1;
  // The sign is taken once and covers the whole sum: "-1h30m" is -(3600 + 1800) = -5400. A sign
  // after the first character is refused, since the loop below accepts only digits and units.
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    sign = t[0] == '-' ? -1 : 1;
    t.remove_prefix(1);
  }
  // Catches the empty text and a lone "+" or "-", which would otherwise skip the loop and count as
  // a duration of 0.
  if (t.empty()) return std::nullopt;
  int64_t total = 0;
  bool bare_allowed = true;  // a number without unit only as the whole text
  while (!t.empty()) {
    int64_t n = 0;
    size_t len = 0;
    while (len < t.size() && t[len] >= '0' && t[len] <= '9') {
      n = n * 10 + (t[len] - '0');
      // At most 12 digits, leading zeros included. That keeps n below 10^12, so even in weeks the
      // product is about 6 * 10^17 and fits in 64 bits before the limit below is tested.
      if (++len > 12) return std::nullopt;
    }
    if (len == 0) return std::nullopt;
    t.remove_prefix(len);
    int64_t unit = 1;
    if (t.empty()) {
      // "90" passes as 90 seconds, but in "1h30" the 30 comes after a unit and the whole text is
      // refused rather than guessed at.
      if (!bare_allowed) return std::nullopt;
    } else if (!(unit = unit_seconds(t[0]))) {
      return std::nullopt;
    } else {
      t.remove_prefix(1);
    }
    bare_allowed = false;
    total += n * unit;
    // Tested after every term, so total is never more than the limit when the next product is
    // added and the sum cannot overflow.
    if (total > DURATION_LIMIT) return std::nullopt;
  }
  return sign * total;
}

// Days from 1970-01-01 to the proleptic Gregorian date y-m-d.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // January and February count as months of the year before, which puts the leap day at the very
  // end of the counted year.
  y -= m <= 2;
  // Division rounds toward zero in C++, so negative years are shifted by 399 first to round down:
  // January of year 0 becomes y = -1 and era -1, which keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the year counted from 1 March as 0. The month term gives the days before each month:
  // April is (153 * 1 + 2) / 5 = 31, January (153 * 10 + 2) / 5 = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 Gregorian years have 146097 days, and the last number moves day 0 to 1970-01-01. For that
  // date y is 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Reads `n` digits at `t`, advancing it.
bool digits(std::string_view &t, size_t n, int64_t &v) {
  // `t` moves only when all `n` characters are digits, but `v` may hold a partial number after a
  // failure, so callers must not use it then.
  if (t.size() < n) return false;
  v = 0;
  for (size_t i = 0; i < n; i++) {
    if (t[i] < '0' || t[i] > '9') return false;
    v = v * 10 + (t[i] - '0');
  }
  t.remove_prefix(n);
  return true;
}

// Consumes `c` only on a match. A failed call leaves `t` as it was, which lets rfc3339 try "Z",
// then "z", then an offset at the same place.
bool expect(std::string_view &t, char c) {
  if (t.empty() || t[0] != c) return false;
  t.remove_prefix(1);
  return true;
}

// "YYYY-MM-DD" alone (midnight UTC) or with "THH:MM:SS[.frac]" and "Z" or
// "+HH:MM"/"-HH:MM"; fractions of a second are dropped.
std::optional<int64_t> rfc3339(std::string_view t) {
  // The zeros are the result for a date alone: with no time part, the sum at the end is midnight
  // UTC.
  int64_t y, mo, d, h = 0, mi = 0, s = 0, oh = 0, om = 0, osign = 0;
  if (!digits(t, 4, y) || !expect(t, '-') || !digits(t, 2, mo) || !expect(t, '-') ||
      !digits(t, 2, d))
    return std::nullopt;
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it indexes DAYS, so the order of these conditions matters. In a
  // leap year the comparison adds 1 to February's 28, so 2028-02-29 passes and 2027-02-29 does
  // not.
  if (mo < 1 || mo > 12 || d < 1 || d > DAYS[mo - 1] + (mo == 2 && leap(y))) return std::nullopt;
  if (!t.empty()) {
    if (t[0] != 'T' && t[0] != 't' && t[0] != ' ') return std::nullopt;
    t.remove_prefix(1);
    // Second 60 is let in for leap seconds; 23:59:60 comes out as the same number as 00:00:00 of
    // the next day.
    if (!digits(t, 2, h) || !expect(t, ':') || !digits(t, 2, mi) || !expect(t, ':') ||
        !digits(t, 2, s) || h > 23 || mi > 59 || s > 60)
      return std::nullopt;
    if (expect(t, '.')) {
      size_t n = 0;
      while (n < t.size() && t[n] >= '0' && t[n] <= '9') n++;
      // A point needs at least one digit after it. The digits are skipped, not rounded, so
      // 12:00:00.9 is 12:00:00.
      if (n == 0) return std::nullopt;
      t.remove_prefix(n);
    }
    if (expect(t, 'Z') || expect(t, 'z')) {
      osign = 0;
    } else if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
      osign = t[0] == '-' ? -1 : 1;
      t.remove_prefix(1);
      if (!digits(t, 2, oh) || !expect(t, ':') || !digits(t, 2, om) || oh > 23 || om > 59)
        return std::nullopt;
    } else {
      // Once a time is given the zone is mandatory; a time without one is refused instead of being
      // read as UTC or local.
      return std::nullopt;
    }
    if (!t.empty()) return std::nullopt;
  }
  // A time at offset +01:00 is one hour earlier in UTC.
  return days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s - osign * (oh * 3600 + om * 60);
}

// The text is copied because strtoll needs a terminating NUL, which a string_view does not
// promise. Negative values are allowed: "@-5" is five seconds before 1970.
std::optional<int64_t> unix_time(std::string_view t) {
  const std::string text(t);
  char *end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so a leftover ERANGE would
  // refuse a good number.
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE || text[0] == '+' || text[0] == ' ')
    return std::nullopt;
  return static_cast<int64_t>(v);
}

}  // namespace

// The result is in seconds and may be zero or negative, as a leading "-" is accepted; `opt` serves
// only to name the option in the error.
Expected<int64_t> parse_duration(std::string_view opt, std::string_view text) {
  if (const auto d = duration(text)) return *d;
  return UsageError{std::string(opt) + " takes a duration like 30s, 15m, 2h, 7d or 1h30m"};
}

// The form is chosen by shape and there is no second try: "@" means Unix time, a "-" at index 4 a
// date, anything else a duration. No duration is mistaken for a date, because its "-" can only
// stand at index 0. With now = 1000, "+1m" gives 1060 and "-5m" gives 700.
Expected<int64_t> parse_time(std::string_view opt, std::string_view text, int64_t now) {
  std::optional<int64_t> t;
  if (!text.empty() && text[0] == '@')
    t = unix_time(text.substr(1));
  else if (text.size() >= 10 && text[4] == '-')
    t = rfc3339(text);
  else if (const auto d = duration(text))
    t = now + *d;
  if (t) return *t;
  return UsageError{std::string(opt) +
                    " takes a duration (30s, 1h30m, +2h, -5m), an RFC 3339 time "
                    "(2027-01-01T00:00:00Z) or a Unix time (@1798761600)"};
}

// ---------------------------------------------------------------- encode

namespace {

// A member the options set, with its value as JSON text.
struct Member {
  // The name is plain text while the value is already JSON, so a string value carries its quotes:
  // sub is held as "bob" with the quotes included.
  std::string name;
  std::string json;
};

// The members an option list sets, in the order given; a later one of a
// name replaces an earlier one when they are applied.
struct Members {
  std::vector<Member> list;
  std::vector<std::string> auds;
  // Index of the first --aud entry in `list`, meaningful only once `auds` has an element. It stays
  // right because `list` is only appended to, never reordered or shortened.
  size_t aud_at = 0;

  // Appends without looking for the same name. `json` must be valid JSON text, since with_members
  // parses it again without reporting a failure of its own.
  void set(std::string name, std::string json) {
    list.push_back({std::move(name), std::move(json)});
  }
  // Sets `name` to the JSON string holding `text`.
  Status set_string(std::string name, std::string_view text) {
    Expected<std::string> json = json_string(text);
    if (!json.ok()) return json.error();
    set(std::move(name), std::move(*json));
    return {};
  }
  // Repeated --aud options make one array, where the first one stood.
  Status add_aud(std::string_view aud) {
    auds.emplace_back(aud);
    // A single audience stays a plain string; the second --aud turns the entry into an array.
    // "--aud a --aud b" first stores "a", then overwrites it with ["a","b"].
    if (auds.size() == 1) {
      aud_at = list.size();
      return set_string("aud", aud);
    }
    std::string arr = "[";
    for (const auto &a : auds) {
      const Expected<std::string> json = json_string(a);
      if (!json.ok()) return json.error();
      // The array text is rebuilt from all audiences each time; its size is 1 while only the
      // bracket is there, so the first element gets no comma.
      arr += (arr.size() > 1 ? "," : "") + *json;
    }
    list[aud_at].json = arr + "]";
    return {};
  }
  bool empty() const { return list.empty(); }
};

Expected<std::string> random_jti() {
  std::array<unsigned char, 16> bytes;
  // Anything but the full 16 bytes is an error, so an identifier is never made from a partly
  // filled array.
  if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    return UsageError{std::string("cannot read random bytes: ") + std::strerror(errno)};
  static constexpr char HEX[] = "0123456789abcdef";
  std::string jti;
  for (unsigned char b : bytes) jti += {HEX[b >> 4], HEX[b & 15]};
  return jti;
}

// `base` (a JSON object text) with the members set; `what` names it in errors.
Expected<std::string> with_members(const std::string &base, const Members &m, const char *what) {
  Doc parsed = parse(base);
  // Text that is not JSON and JSON of another type, such as an array, both end here, because
  // yyjson_is_obj is false for a null pointer too.
  if (!yyjson_is_obj(root_of(parsed)))
    return UsageError{std::string(what) + " must be a JSON object"};
  Expected<MutDoc> doc = new_mut_doc();
  if (!doc.ok()) return doc.error();
  yyjson_mut_doc *d = doc->get();
  // Parsed yyjson documents are read-only, so the object is copied into a mutable one, which owns
  // the copy.
  yyjson_mut_val *obj = yyjson_val_mut_copy(d, root_of(parsed));
  if (!obj) return UsageError{"out of memory"};
  yyjson_mut_doc_set_root(d, obj);
  for (const auto &[name, json] : m.list) {
    Doc value = parse(json);
    // The value is copied into `d` because its own document ends with this loop pass. Applying the
    // list in order is what lets the last option of a name win.
    const Status set = set_member(d, obj, name, yyjson_val_mut_copy(d, root_of(value)));
    if (!set.ok()) return set.error();
  }
  return write(d);
}

// A JWK's "kid" goes into a header that names none, by --kid or as written.
Status add_jwk_kid(const KeyInput &key, const std::string &header_text, Members &m) {
  // This may add to `m`, so it has to run before the members are merged into the header.
  const std::optional<std::string> kid = key.jwk_kid();
  if (!kid) return {};
  for (const Member &member : m.list)
    if (member.name == "kid") return {};
  Doc h = parse(header_text);
  // Any "kid" member in the header counts, even null. A header that is not an object has none, and
  // its error comes later from with_members.
  if (yyjson_obj_get(root_of(h), "kid")) return {};
  return m.set_string("kid", *kid);
}

// The header --alg ALG stands for.
Expected<std::string> header_for(const std::string &alg) {
  // Quoting ALG as a JSON string keeps quotes or backslashes in it from changing the header's
  // structure. Whether the algorithm exists is left to the library.
  const Expected<std::string> name = json_string(alg);
  if (!name.ok()) return name.error();
  return "{\"alg\":" + *name + ",\"typ\":\"JWT\"}";
}

// The key descriptor of --kind, or "" for none.
Expected<std::string> descriptor_for(const std::string &kind) {
  if (kind.empty()) return std::string();
  const Expected<std::string> text = json_string(kind);
  if (!text.ok()) return text.error();
  return "{\"kind\":" + *text + "}";
}

// What encode's options set, in the order given.
struct Encoding {
  std::optional<std::string> header, payload, alg;
  Members header_members, claims;
  // Read once, so that all times agree: "--iat --exp 1h" gives an exp exactly 3600 above iat, even
  // if the clock ticks in between.
  int64_t now = static_cast<int64_t>(std::time(nullptr));

  // Takes one of encode's own options; false when `a` is not one.
  Expected<bool> take(std::string_view a, Args &args) {
    if (a == "--iat") {
      if (const Status flag = args.no_value(); !flag.ok()) return flag.error();
      claims.set("iat", std::to_string(now));
      return true;
    }
    // Keep this list in step with take_value: a name added here without a branch there would be
    // set as a string claim named after the option.
    static constexpr std::string_view VALUED[] = {"--header", "--payload", "--alg", "--kid",
                                                  "--claim",  "--exp",     "--nbf", "--iss",
                                                  "--sub",    "--aud",     "--jti"};
    // Returns before args.value() is called, so an option that is not encode's own does not use up
    // the argument after it.
    if (std::find(std::begin(VALUED), std::end(VALUED), a) == std::end(VALUED)) return false;
    const Expected<std::string_view> v = args.value();
    if (!v.ok()) return v.error();
    if (const Status set = take_value(a, *v); !set.ok()) return set.error();
    return true;
  }

 private:
  Status take_value(std::string_view a, std::string_view v) {
    if (a == "--header")
      header = v;
    else if (a == "--payload")
      payload = v;
    else if (a == "--alg")
      alg = v;
    else if (a == "--kid")
      return header_members.set_string("kid", v);
    else if (a == "--claim")
      return set_claim(v);
    else if (a == "--exp" || a == "--nbf")
      return set_time(std::string(a.substr(2)), a, v);
    else if (a == "--aud")
      return claims.add_aud(v);
    else if (a == "--jti" && v == "random")
      return set_random_jti();
    else  // --iss, --sub, --jti
      return claims.set_string(std::string(a.substr(2)), v);
    return {};
  }
  Status set_claim(std::string_view claim) {
    // Splits at the first "=", so the value may hold more of them: "a=b=c" sets a to the string
    // "b=c". An empty name is refused.
    const size_t eq = claim.find('=');
    if (eq == std::string_view::npos || eq == 0) return UsageError{"--claim takes NAME=VALUE"};
    const std::string_view value = claim.substr(eq + 1);
    // "n=5" sets a number and "n=true" a boolean, while "n=abc" does not parse and becomes a
    // string. To get the string 5, the value itself must carry JSON quotes.
    if (!parse(value)) return claims.set_string(std::string(claim.substr(0, eq)), value);
    claims.set(std::string(claim.substr(0, eq)), std::string(value));
    return {};
  }
  Status set_time(std::string name, std::string_view opt, std::string_view v) {
    const Expected<int64_t> t = parse_time(opt, v, now);
    if (!t.ok()) return t.error();
    claims.set(std::move(name), std::to_string(*t));
    return {};
  }
  // The word "random" is taken by --jti, so that literal text can be set only with "--claim
  // jti=random".
  Status set_random_jti() {
    const Expected<std::string> jti = random_jti();
    if (!jti.ok()) return jti.error();
    return claims.set_string("jti", *jti);
  }
};

}  // namespace

namespace {

// The algorithm of one jwt_key_inspect record, or "" when its type says none.
std::string alg_of_key(yyjson_val *key) {
  const std::string type = member_str(key, "type");
  // rfind with position 0 can match only at the start, which makes this a prefix test covering
  // every type of a family.
  const auto is = [&](const char *family) { return type.rfind(family, 0) == 0; };
  if (is("rsa_")) return "RS256";
  if (is("ed25519_")) return "EdDSA";
  if (!is("ec_")) return "";
  switch (member_int(key, "bits")) {
    case 256:
      return "ES256";
    case 384:
      return "ES384";
    // The curve has 521 bits; the 512 in ES512 is the size of its hash.
    case 521:
      return "ES512";
    default:
      return "";
  }
}

// The algorithm the key decides, for an encode without --header or --alg;
// a JWK Set's key is the one --kid names.
Expected<std::string> alg_from_key(const KeyInput &key, const Members &header_members) {
  if (key.source == KeyInput::Source::none) return UsageError{"encode needs --header or --alg"};
  const UsageError needs_alg{
      "an HMAC secret does not tell its algorithm: give --alg HS256 (or HS384, HS512)"};
  if (key.source == KeyInput::Source::secret) return needs_alg;
  const Doc inspected = key.inspect();
  yyjson_val *root = root_of(inspected);
  if (member_int(root, "ok") != 1) return UsageError{"the key cannot be read, so give --alg"};
  if (member_str(root, "type") == "jwk_set") {
    std::string kid;
    // Member values are JSON text, so this kid has its quotes, and the keys' ids are quoted the
    // same way below before comparing. With --kid given twice the last one stays, as in the merged
    // header.
    for (const Member &m : header_members.list)
      if (m.name == "kid") kid = m.json;
    size_t i, n;
    yyjson_val *entry;
    yyjson_arr_foreach(yyjson_obj_get(root, "keys"), i, n, entry) {
      const Expected<std::string> quoted = json_string(member_str(entry, "kid"));
      // Moving root is fine inside the loop, because the macro evaluates the array only at its
      // start. If several keys share the id, the last is used.
      if (!kid.empty() && quoted.ok() && *quoted == kid) root = entry;
    }
    // root still being the set means that no --kid was given or that no key has it.
    if (member_str(root, "type") == "jwk_set")
      return UsageError{"with a JWK Set, give --kid to pick the signing key (or --alg)"};
  }
  if (member_str(root, "type") == "secret") return needs_alg;
  const std::string alg = alg_of_key(root);
  if (alg.empty()) return UsageError{"the key does not tell its algorithm: give --alg"};
  note("note: signing with " + alg + ", the key's algorithm");
  return alg;
}

}  // namespace

Expected<int> cmd_encode(Args &args) {
  Encoding e;
  KeyInput key;
  const Expected<Common> c = walk(args, "encode", nullptr, [&](std::string_view a) {
    // The key options are tried first; encode's own are tried only if that gave neither a match
    // nor an error. A false result from both tells walk that the argument is not an option of this
    // command.
    Expected<bool> took = key.take(a, args);
    if (took.ok() && !*took) took = e.take(a, args);
    return took;
  });
  if (!c.ok()) return c.error();
  if (c->help) return 0;
  if (!key.jwks_url.empty()) return UsageError{"encode signs with a key of its own, not a URL"};
  if (e.header && e.alg) return UsageError{"give --header or --alg, not both"};
  // Runs after the walk because it needs the key and --kid. Afterwards exactly one of header and
  // alg is set, which the dereference of e.alg below depends on.
  if (!e.header && !e.alg) {
    Expected<std::string> alg = alg_from_key(key, e.header_members);
    if (!alg.ok()) return alg.error();
    e.alg = std::move(*alg);
  }

  Expected<std::string> header = e.header ? *e.header : header_for(*e.alg);
  if (header.ok()) {
    // Has to come before the test for empty members, since the key's id may be the only member
    // there is.
    if (const Status kid = add_jwk_kid(key, *header, e.header_members); !kid.ok())
      return kid.error();
  }
  // With no members to set, a --header text goes to the library as typed; otherwise it is parsed
  // and written anew, so its spacing is not kept.
  if (header.ok() && !e.header_members.empty())
    header = with_members(*header, e.header_members, "--header");
  if (!header.ok()) return header.error();
  // Without claim options the payload is signed as written.
  Expected<std::string> payload = e.payload ? *e.payload : "{}";
  if (!e.claims.empty()) payload = with_members(*payload, e.claims, "--payload");
  if (!payload.ok()) return payload.error();
  const Expected<std::string> descriptor = descriptor_for(key.kind);
  if (!descriptor.ok()) return descriptor.error();

  // A null key or descriptor means that the option was not given; signing without a key is for the
  // library to accept or refuse.
  const char *result = jwt_encode(header->c_str(), payload->c_str(),
                                  key.source == KeyInput::Source::none ? nullptr : key.text.c_str(),
                                  descriptor->empty() ? nullptr : descriptor->c_str());
  Doc doc = parse(result);
  yyjson_val *root = root_of(doc);
  const bool ok = member_int(root, "ok") == 1;
  // Uses the algorithm the library reports, as a --header text may have chosen it, and only after
  // success, so a refusal is not joined by a warning about the secret.
  if (ok) key.warn_short_secret(member_str(root, "alg"));
  if (c->json)
    outf("%s\n", result);
  else if (ok)
    outf("%s\n", member_str(root, "token").c_str());
  else
    note(member_str(root, "error"));
  // The status depends only on the library's answer, so --json also exits with EXIT_NO when
  // signing was refused, though the document was printed.
  return ok ? 0 : EXIT_NO;
}

}  // namespace cli
