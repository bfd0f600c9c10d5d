#include "jwt/keys.h"

#include <cstring>
#include <optional>

#include "jwt/base64url.h"
#include "jwt/claims.h"
#include "jwt/resources.h"
#include "jwt/text.h"

namespace jwtlens {

// ---------------------------------------------------------------------------
// Key descriptor
// ---------------------------------------------------------------------------

namespace {

// The first member of `obj` whose unescaped name is exactly `name`.
yyjson_val *first_member(yyjson_val *obj, const char *name) {
  yyjson_obj_iter it = yyjson_obj_iter_with(obj);
  while (yyjson_val *key = yyjson_obj_iter_next(&it))
    if (yyjson_equals_str(key, name)) return yyjson_obj_iter_get_val(key);
  return nullptr;
}

// Copies a string member, up to its first NUL, cut to fit; else leaves it.
template <size_t N>
void copy_member(yyjson_val *obj, const char *name, std::array<char, N> &dst) {
  yyjson_val *v = first_member(obj, name);
  if (yyjson_is_str(v)) copy_cut(dst, std::string_view(yyjson_get_str(v)));
}

bool all_strings(yyjson_val *arr) {
  if (!yyjson_is_arr(arr)) return false;
  yyjson_arr_iter it = yyjson_arr_iter_with(arr);
  while (yyjson_val *v = yyjson_arr_iter_next(&it))
    if (!yyjson_is_str(v)) return false;
  return true;
}

// One bit per table row named in the list; unknown names add nothing.
uint32_t alg_bits(yyjson_val *arr) {
  uint32_t bits = 0;
  yyjson_arr_iter it = yyjson_arr_iter_with(arr);
  while (yyjson_val *v = yyjson_arr_iter_next(&it))
    if (const Alg *row = find_alg(yyjson_get_str(v))) bits |= 1u << alg_index(*row);
  return bits;
}

// A string member's value, null when absent; `bad` names the first member
// present with a value of another type.
yyjson_val *string_member(yyjson_val *obj, const char *name, const char *&bad) {
  yyjson_val *v = first_member(obj, name);
  if (v && !yyjson_is_str(v)) {
    if (!bad) bad = name;
    return nullptr;
  }
  return v;
}

yyjson_val *names_member(yyjson_val *obj, const char *name, const char *&bad) {
  yyjson_val *v = first_member(obj, name);
  if (v && !all_strings(v)) {
    if (!bad) bad = name;
    return nullptr;
  }
  return v;
}

// The leeway's seconds, -1 when it is no number of at least 0. One past the
// 64-bit range is as long as the longest: the time checks saturate.
int64_t leeway_seconds(yyjson_val *v) {
  if (!yyjson_is_num(v)) return -1;
  const int64_t s = number_rule(v);
  if (s != INT64_MIN) return s;
  return yyjson_get_num(v) > 0 ? INT64_MAX : -1;
}

// Reads the policy members of `root`, a value of `doc`, which it then owns.
void read_policy(yyjson_val *root, JsonDoc doc, Policy &p) {
  const char *&bad = p.bad_member;
  // A list of the wrong type allows nothing.
  p.has_algorithms = first_member(root, "algorithms") != nullptr;
  if (yyjson_val *algs = names_member(root, "algorithms", bad)) p.algorithms = alg_bits(algs);
  if (yyjson_val *leeway = first_member(root, "leeway")) {
    const int64_t s = leeway_seconds(leeway);
    if (s < 0) {
      if (!bad) bad = "leeway";
    } else {
      p.leeway = s;
    }
  }
  p.iss = string_member(root, "iss", bad);
  p.sub = string_member(root, "sub", bad);
  p.aud = string_member(root, "aud", bad);
  p.typ = string_member(root, "typ", bad);
  p.require = names_member(root, "require", bad);
  p.doc = std::move(doc);
}

}  // namespace

bool alg_allowed(const Policy &policy, const Alg *row) {
  if (!policy.has_algorithms) return true;
  return row && ((policy.algorithms >> alg_index(*row)) & 1u);
}

const Alg *call_alg(const Policy &policy, const Alg *row) {
  if (!row || !row->opt_in || (policy.has_algorithms && alg_allowed(policy, row))) return row;
  return unrequested(*row);
}

KeyKind kind_from_text(std::string_view kind) {
  const auto has = [kind](std::string_view word) {
    return kind.find(word) != std::string_view::npos;
  };
  return {!kind.empty(), has("private"), has("der_b64url"), has("b64url")};
}

KeyFormat parse_key_format(const char *descriptor) {
  KeyFormat f;
  if (!descriptor) return f;
  if (descriptor[std::strspn(descriptor, " \t\r\n")] == '\0') return f;
  const size_t len = strnlen(descriptor, DESCRIPTOR_MAX + 1);
  f.unreadable = len > DESCRIPTOR_MAX;
  if (f.unreadable) return f;

  JsonDoc doc = parse_json(descriptor, len, f.read);
  yyjson_val *root = object_root(doc);
  if (!root) {
    f.unreadable = !f.read.no_memory();
    return f;
  }

  std::array<char, KIND_MAX + 1> kind{};
  copy_member(root, "kind", kind);
  copy_member(root, "alg_override", f.alg_override);
  f.kind = kind_from_text(kind.data());
  read_policy(root, std::move(doc), f.policy);
  return f;
}

// ---------------------------------------------------------------------------
// HMAC secret
// ---------------------------------------------------------------------------

Outcome resolve_hmac_key(const char *key, const KeyKind &kind, HmacSecret &out) {
  out.owned.release();
  out.bytes = {};
  if (!key) return refused();
  const std::string_view text(key);
  if (!kind.b64url_secret) {
    out.bytes = bytes_of(text);
    return DONE;
  }
  WipedHeap buf(b64url::decoded_max(text.size()));
  if (!buf) return NO_MEMORY;
  const std::optional<size_t> len = b64url::decode(text, buf.span());
  if (!len) return refused();
  out.bytes = {buf.data(), *len};
  out.owned = std::move(buf);
  return DONE;
}

}  // namespace jwtlens
