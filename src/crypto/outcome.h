// How an internal step that may fail ended: done, refused (with a detail the
// caller may report), or stopped for want of memory, which proves nothing of
// its input: a text that found no memory may well hold a good key, so no
// other reading may be put in its place.
#ifndef JWTLENS_OUTCOME_H
#define JWTLENS_OUTCOME_H

#include <cstdint>

namespace jwtlens {

struct Outcome {
  enum class Status : uint8_t { done, refused, no_memory };
  Status status = Status::done;
  const char *detail = "";  // refused: a static text, "" when the caller words it

  bool ok() const { return status == Status::done; }
  bool refused() const { return status == Status::refused; }
  bool no_memory() const { return status == Status::no_memory; }
};

inline constexpr Outcome DONE{};
inline constexpr Outcome NO_MEMORY{Outcome::Status::no_memory};
inline constexpr Outcome refused(const char *detail = "") {
  return {Outcome::Status::refused, detail};
}

}  // namespace jwtlens

#endif
