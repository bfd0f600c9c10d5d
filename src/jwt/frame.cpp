/*
 * Holds each thread's result text and last error, and takes a JSON answer from its document to
 * that result. A Call gathers members in a yyjson document, and finishing it serializes the
 * document and copies the text into g_out, whose address callers get. That text therefore stands
 * only until the same thread publishes again. An Arena can back the document and the written text
 * with one fixed buffer, and must outlive both.
 */
#include "jwt/frame.h"

#include <cstdlib>
#include <cstring>

#include "jwtlens.h"

namespace jwtlens {

constinit thread_local ResultBuffer g_out;
constinit thread_local std::array<char, LAST_ERROR_CAPACITY> g_last_error{};

char *ResultBuffer::data() {
  OutText *out = heap_.get();
  return out ? out->text.data() : spare_.data();
}

bool ResultBuffer::fits(size_t len) { return heap_.get() || len < spare_.size(); }

// Text beyond the room is cut, with one byte always kept for the NUL.
void ResultBuffer::put(std::string_view text) {
  OutText *out = heap_.get();
  char *dst = out ? out->text.data() : spare_.data();
  const size_t max = out ? OUT_MAX_TEXT : spare_.size() - 1;
  const size_t n = text.size() < max ? text.size() : max;
  std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

std::span<char> ResultBuffer::whole() {
  OutText *out = heap_.get();
  return out ? std::span<char>(out->text) : std::span<char>();
}

void publish_text(std::string_view text) { g_out.put(text); }

// ---------------------------------------------------------------- arena

namespace {
constexpr size_t round16(size_t n) { return (n + 15) & ~size_t{15}; }
}  // namespace

// The allocator's context is this object's own address, so the Arena must stay in place while
// anything uses alc_.
Arena::Arena() : alc_{alloc, grow, release, this} {}

bool Arena::owns(const void *p) const {
  const auto *b = static_cast<const unsigned char *>(p);
  return b >= buf_.data() && b < buf_.data() + buf_.size();
}

// Hands out the buffer front to back and turns to malloc once a request does not fit. With used_
// at 32, a request for 20 bytes returns offset 32 and moves used_ to 64.
void *Arena::take(size_t size) {
  if (size > buf_.size() - used_) return std::malloc(size);
  last_ = buf_.data() + used_;
  used_ = round16(used_ + size);  // the buffer's size is a multiple of 16
  return last_;
}

void *Arena::alloc(void *ctx, size_t size) { return static_cast<Arena *>(ctx)->take(size); }

void *Arena::grow(void *ctx, void *ptr, size_t old_size, size_t size) {
  Arena &a = *static_cast<Arena *>(ctx);
  if (!a.owns(ptr)) return std::realloc(ptr, size);
  const size_t at = static_cast<size_t>(static_cast<unsigned char *>(ptr) - a.buf_.data());
  if (ptr == a.last_ && size <= a.buf_.size() - at) {
    // Rewinding makes take return the same address, so the contents stay where they are; the check
    // above rules out malloc here.
    a.used_ = at;
    return a.take(size);
  }
  void *moved = a.take(size);
  if (moved) std::memcpy(moved, ptr, old_size < size ? old_size : size);
  return moved;
}

// Blocks inside the buffer are not reclaimed one by one; only those that came from malloc are
// freed.
void Arena::release(void *ctx, void *ptr) {
  if (!static_cast<Arena *>(ctx)->owns(ptr)) std::free(ptr);
}

// ---------------------------------------------------------------- publication

namespace {

// The writer's text, released to the allocator it came from.
struct WrittenText {
  const yyjson_alc *alc;
  char *text;
  ~WrittenText() {
    if (!text) return;
    if (alc) {
      alc->free(alc->ctx, text);
    } else {
      std::free(text);
    }
  }
};

}  // namespace

bool publish_result(MutDoc doc, const yyjson_alc *alc, const char *fallback) {
  size_t len = 0;
  const WrittenText written{alc, yyjson_mut_write_opts(doc.get(), 0, alc, &len, nullptr)};
  // Checked before copying, so a text too long for the spare buffer gives the fallback and not cut
  // JSON. With a null fallback g_out keeps its earlier text.
  if (written.text && g_out.fits(len)) {
    publish_text(std::string_view(written.text, len));
    return true;
  }
  if (fallback) publish_text(fallback);
  return false;
}

// If memory runs out here, doc_ or root_ stays null, yyjson refuses the additions, and the failure
// surfaces when the document is written.
Call::Call(const Arena *arena)
    : alc_(arena ? arena->alc() : nullptr), doc_(yyjson_mut_doc_new(alc_)) {
  g_last_error[0] = '\0';
  if (doc_) {
    root_ = yyjson_mut_obj(doc_.get());
    if (root_) yyjson_mut_doc_set_root(doc_.get(), root_);
  }
}

void Call::add_int(const char *key, int64_t v) const {
  yyjson_mut_obj_add_int(doc(), root_, key, v);
}
void Call::add_bool(const char *key, bool v) const {
  yyjson_mut_obj_add_bool(doc(), root_, key, v);
}
void Call::add_str(const char *key, const char *text) const {
  yyjson_mut_obj_add_strcpy(doc(), root_, key, text);
}
// The text is not copied, so it must live until the document is written.
void Call::add_kept_str(const char *key, const char *text) const {
  yyjson_mut_obj_add_str(doc(), root_, key, text);
}
void Call::add_val(const char *key, yyjson_mut_val *v) const {
  yyjson_mut_obj_add_val(doc(), root_, key, v);
}
yyjson_mut_val *Call::add_arr(const char *key) const {
  return yyjson_mut_obj_add_arr(doc(), root_, key);
}

const char *Call::finish(const char *fallback, const char **result_out) {
  publish_result(std::move(doc_), alc_, fallback);
  root_ = nullptr;
  if (result_out) *result_out = g_out.data();
  return g_out.data();
}

bool Call::publish() {
  root_ = nullptr;
  return publish_result(std::move(doc_), alc_, nullptr);
}

const char *Call::finish_text(std::string_view text) {
  doc_.reset();
  root_ = nullptr;
  publish_text(text);
  return g_out.data();
}

}  // namespace jwtlens

extern "C" {

JWTLENS_API const char *jwt_version(void) { return "1.0.0"; }

JWTLENS_API const char *jwt_last_error(void) { return jwtlens::g_last_error.data(); }
}
