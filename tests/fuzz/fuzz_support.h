// What every fuzz target shares: cutting one input into several text
// arguments, the invariants of a published result, and a mutator that works
// on the decoded JSON inside a token's first two parts.
#ifndef JWTLENS_FUZZ_SUPPORT_H
#define JWTLENS_FUZZ_SUPPORT_H

#include <yyjson.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "jwt/base64url.h"
#include "jwt/frame.h"
#include "jwt/resources.h"
#include "jwt/text.h"
#include "jwtlens.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t max_size);

namespace jwtlens::fuzz {

// ---------------------------------------------------------------- failing

// A broken invariant: say which and abort, so libFuzzer keeps the input.
[[noreturn]] inline void fail(const char *what, std::string_view detail = {}) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  if (!detail.empty())
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size() > 2000 ? 2000 : detail.size()),
                 detail.data());
  std::abort();
}

inline void require(bool ok, const char *what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

// ---------------------------------------------------------------- arguments

// The input read as NUL-separated texts: field i is the i-th text, absent
// (a null argument) when the input has fewer NULs.
class Fields {
 public:
  Fields(const uint8_t *data, size_t size, size_t count) {
    const char *p = reinterpret_cast<const char *>(data);
    const char *end = p + size;
    for (size_t i = 0; i < count; i++) {
      if (p > end) {
        texts_.emplace_back(std::nullopt);
        continue;
      }
      const char *nul =
          static_cast<const char *>(std::memchr(p, '\0', static_cast<size_t>(end - p)));
      const char *stop = nul ? nul : end;
      texts_.emplace_back(std::string(p, stop));
      p = nul ? nul + 1 : end + 1;
    }
  }
  // The argument to pass: the text, or null when absent.
  const char *arg(size_t i) const { return texts_[i] ? texts_[i]->c_str() : nullptr; }
  const std::optional<std::string> &text(size_t i) const { return texts_[i]; }

 private:
  std::vector<std::optional<std::string>> texts_;
};

// ---------------------------------------------------------------- results

// Runs one document operation with the last-error text made stale first, so
// that "emptied by every operation" is actually exercised, and checks the
// frame's invariants on what it published. Returns a copy of the text.
template <class Op>
std::string run_op(Op op, const char *name) {
  copy_cut(g_last_error, "stale text from an earlier call");
  const char *r = op();
  require(r == g_out.data(), "the result is not g_out", name);
  require(g_last_error[0] == '\0', "jwt_last_error is not empty after the call", name);
  const size_t n = strnlen(r, OUT_CAPACITY);
  require(n < OUT_CAPACITY, "g_out is not NUL-terminated", name);
  require(n <= OUT_MAX_TEXT, "result longer than the limit", name);
  std::string text(r, n);
  // A text of exactly the limit may have been cut by design.
  if (n < OUT_MAX_TEXT) {
    JsonDoc doc = parse_json(text.data(), text.size());
    require(object_root(doc) != nullptr, "result is not a JSON object", text);
  }
  return text;
}

// The parsed result; the text was checked by run_op.
inline JsonDoc parse_result(const std::string &text) {
  return parse_json(text.data(), text.size());
}

inline yyjson_val *member(const JsonDoc &doc, const char *name) {
  return yyjson_obj_get(object_root(doc), name);
}

inline std::string str_member(const JsonDoc &doc, const char *name) {
  yyjson_val *v = member(doc, name);
  return yyjson_is_str(v) ? std::string(yyjson_get_str(v), yyjson_get_len(v)) : std::string();
}

inline int64_t int_member(const JsonDoc &doc, const char *name) {
  yyjson_val *v = member(doc, name);
  return yyjson_is_int(v) ? yyjson_get_sint(v) : -1;
}

// The member names of the result's root, in order.
inline std::string member_names(const JsonDoc &doc) {
  std::string names;
  yyjson_obj_iter it = yyjson_obj_iter_with(object_root(doc));
  while (yyjson_val *key = yyjson_obj_iter_next(&it)) {
    if (!names.empty()) names += ',';
    names += yyjson_get_str(key);
  }
  return names;
}

// Two runs of the same input, with the clock read around them: when the two
// answers differ, the clock must have moved in between.
template <class Op>
std::pair<std::string, std::string> run_twice(Op op, const char *name, bool *clock_moved) {
  const std::time_t before = std::time(nullptr);
  std::string first = run_op(op, name);
  std::string second = run_op(op, name);
  *clock_moved = std::time(nullptr) != before;
  return {std::move(first), std::move(second)};
}

// ---------------------------------------------------------------- base64url

inline std::string b64u(std::string_view bytes) {
  std::string out(b64url::encoded_len(bytes.size()) + 1, '\0');
  const std::optional<size_t> n =
      b64url::encode(std::span(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), out);
  out.resize(n.value_or(0));
  return out;
}

inline std::optional<std::string> unb64u(std::string_view text) {
  std::string out(text.size() + 1, '\0');
  const std::optional<size_t> n =
      b64url::decode(text, std::span(reinterpret_cast<uint8_t *>(out.data()), out.size()));
  if (!n) return std::nullopt;
  out.resize(*n);
  return out;
}

// ---------------------------------------------------------------- mutation

// Tokens hide their JSON behind base64url, where byte mutations rarely keep
// it readable. Half the time this decodes the header or payload part of the
// token in field 0, mutates the JSON bytes and encodes them back; otherwise
// it mutates the input as a whole.
inline size_t mutate_token_field(uint8_t *data, size_t size, size_t max_size, unsigned seed) {
  std::minstd_rand rng(seed);
  if (rng() % 2 == 0) return LLVMFuzzerMutate(data, size, max_size);

  const std::string input(reinterpret_cast<const char *>(data), size);
  const size_t token_end = std::min(input.find('\0'), input.size());
  const std::string token = input.substr(0, token_end);
  const size_t dot1 = token.find('.');
  const size_t dot2 = dot1 == std::string::npos ? dot1 : token.find('.', dot1 + 1);
  if (dot2 == std::string::npos) return LLVMFuzzerMutate(data, size, max_size);

  const bool header = rng() % 2 == 0;
  const size_t from = header ? 0 : dot1 + 1;
  const size_t to = header ? dot1 : dot2;
  std::optional<std::string> json = unb64u(std::string_view(token).substr(from, to - from));
  if (!json) return LLVMFuzzerMutate(data, size, max_size);

  const size_t room = json->size() + 256;
  json->resize(room);
  const size_t len = LLVMFuzzerMutate(reinterpret_cast<uint8_t *>(json->data()), room - 256, room);
  json->resize(len);

  std::string out =
      token.substr(0, from) + b64u(*json) + token.substr(to) + input.substr(token_end);
  if (out.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
  std::memcpy(data, out.data(), out.size());
  return out.size();
}

}  // namespace jwtlens::fuzz

#endif
