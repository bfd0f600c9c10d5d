#include "jwt/frame.h"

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

void ResultBuffer::put(std::string_view text) {
  OutText *out = heap_.get();
  char *dst = out ? out->text.data() : spare_.data();
  const size_t max = out ? OUT_MAX_TEXT : spare_.size() - 1;
  const size_t n = text.size() < max ? text.size() : max;
  std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

void publish_text(std::string_view text) { g_out.put(text); }

bool publish_result(MutDoc doc, const char *fallback) {
  HeapText text(yyjson_mut_write_opts(doc.get(), 0, nullptr, nullptr, nullptr));
  const std::string_view written = text ? std::string_view(text.get()) : std::string_view();
  if (text && g_out.fits(written.size())) {
    publish_text(written);
    return true;
  }
  if (fallback) publish_text(fallback);
  return false;
}

Call::Call() : doc_(yyjson_mut_doc_new(nullptr)) {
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
void Call::add_val(const char *key, yyjson_mut_val *v) const {
  yyjson_mut_obj_add_val(doc(), root_, key, v);
}
yyjson_mut_val *Call::add_arr(const char *key) const {
  return yyjson_mut_obj_add_arr(doc(), root_, key);
}

const char *Call::finish(const char *fallback, const char **result_out) {
  publish_result(std::move(doc_), fallback);
  root_ = nullptr;
  if (result_out) *result_out = g_out.data();
  return g_out.data();
}

bool Call::publish() {
  root_ = nullptr;
  return publish_result(std::move(doc_), nullptr);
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
