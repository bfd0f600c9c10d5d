#include "jwt/json_out.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace jwtlens {

namespace {

// What a byte is to the string writer: plain, escaped, or the lead of a
// UTF-8 sequence of 2, 3 or 4 bytes; anything else is never valid first.
enum ByteClass : uint8_t { PLAIN, ESCAPE, LEAD2, LEAD3, LEAD4, INVALID };

constexpr std::array<uint8_t, 256> byte_classes() {
  std::array<uint8_t, 256> t{};
  for (size_t c = 0; c < 256; c++) {
    if (c < 0x20 || c == '"' || c == '\\') {
      t[c] = ESCAPE;
    } else if (c < 0x80) {
      t[c] = PLAIN;
    } else if (c >= 0xC2 && c <= 0xDF) {
      t[c] = LEAD2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      t[c] = LEAD3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      t[c] = LEAD4;
    } else {
      t[c] = INVALID;
    }
  }
  return t;
}
constexpr std::array<uint8_t, 256> BYTE_CLASS = byte_classes();

constexpr char HEX[] = "0123456789ABCDEF";

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

constexpr uint64_t ONES = 0x0101010101010101, HIGHS = 0x8080808080808080;

// A high bit set in every byte of w that is zero (and perhaps in bytes above
// one that is); never missing one.
constexpr uint64_t zero_bytes(uint64_t w) { return (w - ONES) & ~w & HIGHS; }

// Whether none of a word's 8 bytes needs a look: no control character,
// quote, backslash or byte from 0x80.
bool plain_word(uint64_t w) {
  const uint64_t control = (w - ONES * 0x20) & ~w & HIGHS;  // below 0x20
  return (control | zero_bytes(w ^ (ONES * '"')) | zero_bytes(w ^ (ONES * '\\')) | (w & HIGHS)) ==
         0;
}

bool plain8(const unsigned char *s) {
  uint64_t w;
  std::memcpy(&w, s, 8);
  return plain_word(w);
}

// The same for 16 bytes, one per vector lane.
using Lanes = uint8_t __attribute__((vector_size(16)));
bool plain16(const unsigned char *s) {
  Lanes c;
  std::memcpy(&c, s, sizeof c);
  const Lanes hit = (c < 0x20) | (c == '"') | (c == '\\') | (c >= 0x80);
  std::array<uint64_t, 2> w;
  std::memcpy(w.data(), &hit, sizeof hit);
  return (w[0] | w[1]) == 0;
}

// The same for the fewer than 8 bytes at s, read one by one into a word
// padded with plain bytes.
bool plain_tail(const unsigned char *s, size_t n) {
  uint64_t w = ONES * 'a';
  for (size_t k = 0; k < n; k++) w = (w & ~(uint64_t{0xff} << (8 * k))) | uint64_t{s[k]} << (8 * k);
  return plain_word(w);
}

// The length of the valid UTF-8 sequence at s[i] of the class given, or 0:
// no overlong form, no surrogate, nothing past U+10FFFF.
size_t sequence(const unsigned char *s, size_t i, size_t n, uint8_t cls) {
  const size_t len = cls - LEAD2 + 2;
  if (n - i < len) return 0;
  for (size_t k = 1; k < len; k++)
    if (!continuation(s[i + k])) return 0;
  const unsigned char a = s[i], b = s[i + 1];
  if (a == 0xE0 && b < 0xA0) return 0;   // overlong
  if (a == 0xED && b >= 0xA0) return 0;  // surrogate
  if (a == 0xF0 && b < 0x90) return 0;   // overlong
  if (a == 0xF4 && b >= 0x90) return 0;  // past U+10FFFF
  return len;
}

}  // namespace

void JsonOut::str(std::string_view text) {
  const auto *s = reinterpret_cast<const unsigned char *>(text.data());
  const size_t n = text.size();
  put('"');
  size_t i = 0, run = 0;  // [run, i): bytes to copy as they are
  bool tail_seen = false;
  while (i < n) {
    if (n - i >= 16 && plain16(s + i)) {
      i += 16;
      continue;
    }
    if (n - i >= 8 && plain8(s + i)) {
      i += 8;
      continue;
    }
    if (n - i < 8 && !tail_seen) {
      tail_seen = true;
      if (plain_tail(s + i, n - i)) break;
    }
    const uint8_t cls = BYTE_CLASS[s[i]];
    if (cls == PLAIN) {
      i++;
      continue;
    }
    if (cls != ESCAPE) {
      const size_t len = cls == INVALID ? 0 : sequence(s, i, n, cls);
      if (len == 0) failed_ = true;
      i += len ? len : 1;
      continue;
    }
    raw(std::string_view(text.data() + run, i - run));
    const unsigned char c = s[i++];
    run = i;
    switch (c) {
      case '"':
        raw("\\\"");
        break;
      case '\\':
        raw("\\\\");
        break;
      case '\b':
        raw("\\b");
        break;
      case '\t':
        raw("\\t");
        break;
      case '\n':
        raw("\\n");
        break;
      case '\f':
        raw("\\f");
        break;
      case '\r':
        raw("\\r");
        break;
      default: {
        const char u[6] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 15]};
        raw(std::string_view(u, 6));
      }
    }
  }
  raw(std::string_view(text.data() + run, n - run));
  put('"');
}

void JsonOut::uint64(uint64_t v) {
  // Two digits a step, from the last, straight into the text when it has room.
  static constexpr char PAIRS[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  size_t len = 1;
  for (uint64_t bound = 10; len < 20 && v >= bound; bound *= 10) len++;
  std::array<char, 20> spare;
  char *d = static_cast<size_t>(end_ - p_) >= len ? p_ : spare.data();
  size_t i = len;
  while (v >= 100) {
    const size_t r = static_cast<size_t>(v % 100) * 2;
    v /= 100;
    d[--i] = PAIRS[r + 1];
    d[--i] = PAIRS[r];
  }
  if (v >= 10) {
    d[--i] = PAIRS[v * 2 + 1];
    d[--i] = PAIRS[v * 2];
  } else {
    d[--i] = static_cast<char>('0' + v);
  }
  if (d == p_) {
    p_ += len;
  } else {
    raw(std::string_view(spare.data(), len));
  }
}

void JsonOut::int64(int64_t v) {
  if (v < 0) put('-');
  uint64(v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
}

// yyjson's own writer, for what is rare and intricate to match: real numbers
// and deep nesting (which it writes without recursion).
void JsonOut::delegate(yyjson_val *v) {
  size_t len = 0;
  char *text = yyjson_val_write_opts(v, 0, alc_, &len, nullptr);
  if (!text) {
    failed_ = true;
    return;
  }
  raw(std::string_view(text, len));
  if (alc_) {
    alc_->free(alc_->ctx, text);
  } else {
    std::free(text);
  }
}

namespace {
// Containers nested deeper than this go to yyjson's writer: the stack stays
// small whatever a payload holds.
constexpr int MAX_DEPTH = 32;
}  // namespace

void JsonOut::value(yyjson_val *v, int depth) {
  switch (yyjson_get_type(v)) {
    case YYJSON_TYPE_NULL:
      return raw("null");
    case YYJSON_TYPE_BOOL:
      return boolean(yyjson_get_bool(v));
    case YYJSON_TYPE_NUM:
      if (yyjson_is_uint(v)) return uint64(yyjson_get_uint(v));
      if (yyjson_is_sint(v)) return int64(yyjson_get_sint(v));
      return delegate(v);
    case YYJSON_TYPE_STR:
      return str(std::string_view(yyjson_get_str(v), yyjson_get_len(v)));
    case YYJSON_TYPE_ARR: {
      if (depth >= MAX_DEPTH) return delegate(v);
      put('[');
      size_t idx, max;
      yyjson_val *e;
      yyjson_arr_foreach(v, idx, max, e) {
        if (idx) put(',');
        value(e, depth + 1);
      }
      return put(']');
    }
    case YYJSON_TYPE_OBJ: {
      if (depth >= MAX_DEPTH) return delegate(v);
      put('{');
      size_t idx, max;
      yyjson_val *k, *e;
      yyjson_obj_foreach(v, idx, max, k, e) {
        if (idx) put(',');
        str(std::string_view(yyjson_get_str(k), yyjson_get_len(k)));
        put(':');
        value(e, depth + 1);
      }
      return put('}');
    }
    default:
      return delegate(v);
  }
}

bool JsonOut::finish() {
  *p_ = '\0';
  return !failed_;
}

}  // namespace jwtlens
