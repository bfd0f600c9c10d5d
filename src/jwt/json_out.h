// Compact JSON written straight into a fixed buffer, byte for byte as
// yyjson's writer writes it with no flags: strings escaped the same way and
// required to be UTF-8, numbers in the same form. What does not fit is cut
// (not stored) while the rest is still checked, so a long text ends as the
// prefix the writer's text would have been cut to.
#ifndef JWTLENS_JSON_OUT_H
#define JWTLENS_JSON_OUT_H

#include <yyjson.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace jwtlens {

class JsonOut {
 public:
  // Writes into `buf` (not empty), keeping its last byte for the NUL. `alc` serves the
  // rare values handed to yyjson's writer (null: the heap).
  JsonOut(std::span<char> buf, const yyjson_alc *alc)
      : begin_(buf.data()), p_(buf.data()), end_(buf.data() + buf.size() - 1), alc_(alc) {}
  JsonOut(const JsonOut &) = delete;
  JsonOut &operator=(const JsonOut &) = delete;

  // Text that needs no escaping: punctuation, member names, literals.
  // Inline, so that a literal's copy is a few moves.
  void raw(std::string_view s) {
    const size_t room = static_cast<size_t>(end_ - p_);
    if (s.size() <= room) {  // a copy of a size known where it is inlined
      std::memcpy(p_, s.data(), s.size());
      p_ += s.size();
      return;
    }
    std::memcpy(p_, s.data(), room);
    p_ += room;
  }
  // A quoted string; one that is not UTF-8 fails the text.
  void str(std::string_view s);
  void int64(int64_t v);
  void boolean(bool v) { raw(v ? "true" : "false"); }
  // Any parsed value, as yyjson writes it.
  void value(yyjson_val *v) { value(v, 0); }

  // Bytes stored so far.
  size_t size() const { return static_cast<size_t>(p_ - begin_); }

  // Terminates the text; false when it cannot stand (a string was not
  // UTF-8, or a value could not be written).
  bool finish();

 private:
  void put(char c) {
    if (p_ < end_) *p_++ = c;
  }
  void value(yyjson_val *v, int depth);
  void delegate(yyjson_val *v);
  void uint64(uint64_t v);

  char *begin_, *p_, *end_;
  const yyjson_alc *alc_;
  bool failed_ = false;
};

}  // namespace jwtlens

#endif
