// The call frame shared by every document operation: the result buffer, the
// last-error text, the result document and its publication.
#ifndef JWTLENS_FRAME_H
#define JWTLENS_FRAME_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/thread_slot.h"
#include "jwt/resources.h"

namespace jwtlens {

inline constexpr size_t OUT_CAPACITY = 262144;  // result buffer, with its NUL
inline constexpr size_t OUT_MAX_TEXT = OUT_CAPACITY - 1;
inline constexpr size_t LAST_ERROR_CAPACITY = 512;

// The text of one thread's results: the longest text and its NUL. It starts
// as the empty text.
struct OutText {
  std::array<char, OUT_CAPACITY> text;
  OutText() { text[0] = '\0'; }
};

// The result buffer of one thread. Its 256 KiB are mapped at the thread's
// first document operation and unmapped when the thread exits: kept in static
// TLS they would be carved out of every thread's stack, callers or not. While
// they cannot be mapped, a spare buffer that holds the short fixed fall-back
// texts stands in.
class ResultBuffer {
 public:
  // The address this thread's document operations return; never null.
  char *data();
  // Whether a text of `len` bytes is kept whole (or cut only at
  // OUT_MAX_TEXT): always, except in the spare buffer.
  bool fits(size_t len);
  // Copies `text` with a NUL, cut at the capacity of the buffer in use.
  void put(std::string_view text);
  // The whole buffer, OUT_CAPACITY bytes, for a text written in place; empty
  // while only the spare buffer is to be had.
  std::span<char> whole();

 private:
  ThreadSlot<OutText> heap_;
  std::array<char, 96> spare_{};
};

// Per thread: a result stays valid until the next document operation of the
// same thread. Both are trivially destructible and constant-initialised, so
// reaching them runs no initialiser and registers no destructor.
extern constinit thread_local ResultBuffer g_out;
extern constinit thread_local std::array<char, LAST_ERROR_CAPACITY> g_last_error;

// Memory for the documents of one call (parsed token parts, the result and
// its written text): a bump allocator on a buffer in the caller's frame, so
// that a typical token costs no heap allocation, going to the heap once the
// buffer is used up. Blocks in the buffer are not reused; it must outlive
// every document made from it. Never for key material: nothing here is wiped.
class Arena {
 public:
  Arena();
  Arena(const Arena &) = delete;
  Arena &operator=(const Arena &) = delete;
  const yyjson_alc *alc() const { return &alc_; }

 private:
  static void *alloc(void *ctx, size_t size);
  static void *grow(void *ctx, void *ptr, size_t old_size, size_t size);
  static void release(void *ctx, void *ptr);
  void *take(size_t size);
  bool owns(const void *p) const;

  alignas(16) std::array<unsigned char, 8192> buf_;
  size_t used_ = 0;
  void *last_ = nullptr;  // the block that ends at used_, the one grown in place
  yyjson_alc alc_;
};

// Writes the document compactly into g_out (cut at 262143 bytes) and releases
// it; true when it was written. The writer's text comes from `alc`, the
// document's allocator (null: the heap). When the writer fails (or
// only the spare buffer is to be had and the text does not fit it), g_out receives `fallback`, or
// keeps what it held when `fallback` is null.
bool publish_result(MutDoc doc, const yyjson_alc *alc, const char *fallback);

// Copies a fixed text into g_out, cut like a written document.
void publish_text(std::string_view text);

// One document operation: empties the last-error text and starts the result
// document with an empty object root, in `arena` when given (which must
// outlive the call), else on the heap, where a failure for want of memory has
// answers of its own. Appending to a document that could not
// be created is a no-op, so its publication falls back.
class Call {
 public:
  explicit Call(const Arena *arena = nullptr);
  yyjson_mut_doc *doc() const { return doc_.get(); }
  const yyjson_alc *alc() const { return alc_; }  // null: the heap
  yyjson_mut_val *root() const { return root_; }

  void add_int(const char *key, int64_t v) const;
  void add_bool(const char *key, bool v) const;
  void add_str(const char *key, const char *text) const;  // copied by strlen
  // Not copied: `text` must outlive the publication.
  void add_kept_str(const char *key, const char *text) const;
  void add_val(const char *key, yyjson_mut_val *v) const;
  yyjson_mut_val *add_arr(const char *key) const;

  // Publishes with the fall-back text, stores the address through
  // result_out when present, and returns g_out.
  const char *finish(const char *fallback, const char **result_out = nullptr);
  // Publishes the document when it can be written; false, with g_out left
  // as it was, otherwise.
  bool publish();
  // Publishes a fixed text instead of the document.
  const char *finish_text(std::string_view text);

 private:
  const yyjson_alc *alc_;
  MutDoc doc_;
  yyjson_mut_val *root_ = nullptr;
};

}  // namespace jwtlens

#endif
