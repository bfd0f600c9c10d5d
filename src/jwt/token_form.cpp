#include "jwt/token_form.h"

#include <algorithm>

#include "jwt/text.h"

namespace jwtlens {

namespace {

std::string_view str_of(yyjson_val *v) { return {yyjson_get_str(v), yyjson_get_len(v)}; }

void say(FormDetail &detail, std::string_view text) { copy_cut(detail, text); }

// `prefix`, then `name` and `suffix`, cut to fit.
void say(FormDetail &detail, std::string_view prefix, std::string_view name,
         std::string_view suffix = "") {
  std::array<char, 2 * FORM_DETAIL_CAPACITY> text;
  size_t n = prefix.copy(text.data(), text.size());
  n += name.copy(text.data() + n, text.size() - n);
  n += suffix.copy(text.data() + n, text.size() - n);
  copy_cut(detail, std::string_view(text.data(), n));
}

// Every member takes at least 5 decoded bytes ("":0,), so no object of the
// largest part, 8192 bytes, has more names than this.
constexpr size_t NAMES_MAX = 8192 / 5 + 1;

// Most objects have a few names: those are compared pair by pair.
constexpr size_t FEW_NAMES = 16;

bool repeated_among_few(yyjson_val *obj, std::string_view &name) {
  yyjson_obj_iter outer = yyjson_obj_iter_with(obj);
  while (yyjson_val *a = yyjson_obj_iter_next(&outer)) {
    yyjson_obj_iter rest = outer;  // the names after `a`
    while (yyjson_val *b = yyjson_obj_iter_next(&rest))
      if (str_of(a) == str_of(b)) {
        name = str_of(a);
        return true;
      }
  }
  return false;
}

// A member name that the object holds twice (names compared after
// unescaping), or none. Sorting keeps an object of many names from costing
// the square of their number; the keys are held as pointers, which need no
// initialising.
bool repeated_name(yyjson_val *obj, std::string_view &name) {
  if (yyjson_obj_size(obj) <= FEW_NAMES) return repeated_among_few(obj, name);
  std::array<yyjson_val *, NAMES_MAX> keys;
  size_t n = 0;
  yyjson_obj_iter it = yyjson_obj_iter_with(obj);
  while (yyjson_val *key = yyjson_obj_iter_next(&it))
    if (n < keys.size()) keys[n++] = key;
  const auto end = keys.begin() + n;
  const auto before = [](yyjson_val *a, yyjson_val *b) { return str_of(a) < str_of(b); };
  std::sort(keys.begin(), end, before);
  const auto same = [](yyjson_val *a, yyjson_val *b) { return str_of(a) == str_of(b); };
  const auto at = std::adjacent_find(keys.begin(), end, same);
  if (at == end) return false;
  name = str_of(*at);
  return true;
}

bool duplicate_defect(yyjson_val *obj, FormDetail &detail) {
  std::string_view name;
  if (!repeated_name(obj, name)) return false;
  say(detail, "duplicate member \"", name, "\"");
  return true;
}

// "crit" lists extensions the recipient must understand; this library
// implements none, so any listing refuses the token (RFC 7515 4.1.11).
bool crit_defect(yyjson_val *header, FormDetail &detail) {
  yyjson_val *crit = yyjson_obj_get(header, "crit");
  if (!crit) return false;
  yyjson_val *first = yyjson_arr_get_first(crit);
  bool strings = yyjson_is_arr(crit) && first;
  size_t i, max;
  yyjson_val *v;
  yyjson_arr_foreach(crit, i, max, v) strings = strings && yyjson_is_str(v);
  if (!strings)
    say(detail, "bad \"crit\" header");
  else
    say(detail, "unsupported critical header: ", str_of(first));
  return true;
}

bool time_defect(yyjson_val *payload, const char *name, FormDetail &detail) {
  yyjson_val *v = yyjson_obj_get(payload, name);
  if (!v || yyjson_is_num(v)) return false;
  say(detail, name, " is not a number");
  return true;
}

constexpr std::string_view MEDIA_PREFIX = "application/";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

// The media type without its "application/" (RFC 7515 4.1.9 lets it go).
std::string_view media_subtype(std::string_view type) {
  if (type.size() >= MEDIA_PREFIX.size() &&
      same_ignoring_case(type.substr(0, MEDIA_PREFIX.size()), MEDIA_PREFIX))
    type.remove_prefix(MEDIA_PREFIX.size());
  return type;
}

}  // namespace

bool header_defect(yyjson_val *header, FormDetail &detail) {
  if (duplicate_defect(header, detail)) return true;
  if (yyjson_is_false(yyjson_obj_get(header, "b64"))) {
    say(detail, "unencoded payload (b64) is not supported");
    return true;
  }
  return crit_defect(header, detail);
}

bool payload_defect(std::string_view text, yyjson_val *root, FormDetail &detail) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (!root) {
    if (first == std::string_view::npos || text[first] != '{') return false;
    say(detail, "payload is not valid JSON");
    return true;
  }
  if (!yyjson_is_obj(root)) return false;
  return duplicate_defect(root, detail) || time_defect(root, "exp", detail) ||
         time_defect(root, "nbf", detail);
}

bool typ_matches(yyjson_val *header, std::string_view want) {
  yyjson_val *typ = yyjson_obj_get(header, "typ");
  return yyjson_is_str(typ) && same_ignoring_case(media_subtype(str_of(typ)), media_subtype(want));
}

}  // namespace jwtlens
