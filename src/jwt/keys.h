// Keys: the key descriptor, its kind and policy, and HMAC secrets. Key texts
// are read in jwt/key_material.h.
#ifndef JWTLENS_KEYS_H
#define JWTLENS_KEYS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/outcome.h"
#include "crypto/wipe.h"
#include "jwt/algs.h"
#include "jwt/resources.h"

namespace jwtlens {

inline constexpr size_t DESCRIPTOR_MAX = 1023;
inline constexpr size_t KIND_MAX = 63;  // longer kinds are cut first
inline constexpr size_t OVERRIDE_CAPACITY = 32;
inline constexpr size_t RAW_KEY_BYTES = 32;

// What a descriptor's "kind" asks for. The kind text acts only through the
// words it contains (case-sensitive), read here and nowhere else.
struct KeyKind {
  bool named = false;          // a non-empty kind was given
  bool private_key = false;    // "private": load a private key
  bool der_b64url = false;     // "der_b64url": the key text is base64url DER
  bool b64url_secret = false;  // "b64url": the HMAC secret is base64url
};

// The words of a kind text, as given (the descriptor cuts it to KIND_MAX).
KeyKind kind_from_text(std::string_view kind);

inline constexpr KeyKind PEM_PUBLIC = {true, false, false, false};
inline constexpr KeyKind PEM_PRIVATE = {true, true, false, false};

// What a descriptor asks of a token beyond its signature: the algorithms it
// may use (signing honours these too) and the claim checks. Absent members
// ask nothing. The values point into `doc`, which the policy owns.
struct Policy {
  bool has_algorithms = false;
  uint32_t algorithms = 0;  // bit alg_index(row) for every allowed row
  int64_t leeway = 0;       // seconds, never negative
  yyjson_val *iss = nullptr;
  yyjson_val *sub = nullptr;
  yyjson_val *aud = nullptr;
  yyjson_val *typ = nullptr;         // the header's "typ", compared as media types
  yyjson_val *require = nullptr;     // array of strings
  const char *bad_member = nullptr;  // the first member of a wrong type
  JsonDoc doc;
};

struct KeyFormat {
  KeyKind kind;
  std::array<char, OVERRIDE_CAPACITY> alg_override{};  // cut to 31 bytes
  Outcome read;                                        // no_memory: the descriptor went unread
  bool unreadable = false;  // given, but not a JSON object of at most 1023 bytes
  Policy policy;
};

// Reads {"kind":..,"alg_override":..,"algorithms":[..],"leeway":N,"iss":..,
// "sub":..,"aud":..,"typ":..,"require":[..]}: the first member of each name.
// "kind" and "alg_override" count when they are strings, up to their first
// NUL. "algorithms" and "require" must be arrays of strings, "leeway" a
// number of at least 0, "iss", "sub", "aud" and "typ" strings; the first of
// them of another type is named in `bad_member`. A descriptor that is absent,
// empty or blank gives the empty format; any other that is longer than 1023
// bytes or not a JSON object gives it with `unreadable` set (a policy that
// cannot be read is never dropped in silence); one that could not be read for
// want of memory gives it with `read` no_memory.
KeyFormat parse_key_format(const char *descriptor);

// True when the descriptor has no "algorithms" or names `row` in it (names
// compared as find_alg compares them). An absent row is never allowed by a
// list.
bool alg_allowed(const Policy &policy, const Alg *row);

// The row a call works with for `row`: an opt-in row only when the policy's
// "algorithms" names it, else what the name was before it could be asked
// for (see unrequested).
const Alg *call_alg(const Policy &policy, const Alg *row);

// The HMAC secret: the key text itself, or its base64url decoding (then
// `owned` holds the bytes and wipes them).
struct HmacSecret {
  std::span<const uint8_t> bytes;
  WipedHeap owned;
};

// Refused for an absent key or bad base64url, or no memory, with nothing
// held.
Outcome resolve_hmac_key(const char *key, const KeyKind &kind, HmacSecret &out);

}  // namespace jwtlens

#endif
