// DER elements read off the front of a byte span: the one ASN.1 reader of
// the library (key structures, certificates, ECDSA signatures). Each read
// either takes a whole element that lies inside its container or takes
// nothing.
#ifndef JWTLENS_DER_H
#define JWTLENS_DER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace jwtlens::der {

using Bytes = std::span<const uint8_t>;

inline constexpr uint8_t INTEGER = 0x02;
inline constexpr uint8_t BIT_STRING = 0x03;
inline constexpr uint8_t OCTET_STRING = 0x04;
inline constexpr uint8_t NULL_TAG = 0x05;
inline constexpr uint8_t OID = 0x06;
inline constexpr uint8_t SEQUENCE = 0x30;
inline constexpr uint8_t CONTEXT_0 = 0xa0;  // [0] EXPLICIT
inline constexpr uint8_t CONTEXT_1 = 0xa1;
inline constexpr uint8_t CONTEXT_3 = 0xa3;

// How lengths are read. `shortest`: definite lengths in their shortest form
// and no high tag numbers (certificates). `any`: the short form, or the long
// form with 1 to 4 length bytes whatever their value (key structures, as the
// key files in use are read by other libraries too).
enum class Rule : uint8_t { shortest, any };

struct Element {
  uint8_t tag;
  Bytes body;   // the contents
  Bytes whole;  // tag, length and contents
};

// The length after the tag, and in `header` the bytes that tag and length
// took; nothing when the length bytes run past `in` or break `rule`.
inline std::optional<size_t> read_length(Bytes in, Rule rule, size_t &header) {
  constexpr uint8_t LONG = 0x80;
  constexpr size_t MAX_LENGTH_BYTES = 4;  // 4 GiB, far past any key text
  if (in.size() < 2) return std::nullopt;
  header = 2;
  if (!(in[1] & LONG)) return in[1];
  const size_t count = in[1] & (LONG - 1);
  // 0x80 is the indefinite form.
  if (count == 0 || count > MAX_LENGTH_BYTES || in.size() - 2 < count) return std::nullopt;
  if (rule == Rule::shortest && in[2] == 0) return std::nullopt;
  size_t len = 0;
  for (size_t i = 0; i < count; ++i) len = (len << 8) | in[2 + i];
  if (rule == Rule::shortest && len < LONG) return std::nullopt;
  header += count;
  return len;
}

// Takes the next element off `in`, which then holds what follows it.
inline std::optional<Element> next(Bytes &in, Rule rule) {
  constexpr uint8_t HIGH_TAG_NUMBER = 0x1f;
  size_t header = 0;
  const std::optional<size_t> len = read_length(in, rule, header);
  if (!len || *len > in.size() - header) return std::nullopt;
  if (rule == Rule::shortest && (in[0] & HIGH_TAG_NUMBER) == HIGH_TAG_NUMBER) return std::nullopt;
  const Element e = {in[0], in.subspan(header, *len), in.first(header + *len)};
  in = in.subspan(header + *len);
  return e;
}

// The next element when it has tag `tag`; else nothing is taken.
inline std::optional<Element> take(Bytes &in, uint8_t tag, Rule rule) {
  if (in.empty() || in[0] != tag) return std::nullopt;
  return next(in, rule);
}

// The contents of the next element with tag `tag`, or nothing.
inline std::optional<Bytes> body(Bytes &in, uint8_t tag, Rule rule) {
  const std::optional<Element> e = take(in, tag, rule);
  if (!e) return std::nullopt;
  return e->body;
}

inline bool same(Bytes a, Bytes b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

}  // namespace jwtlens::der

#endif
