// Owners of the yyjson documents a call parses and builds and of the texts
// their writer makes. Crypto library contexts are owned behind the crypto
// seam (crypto/crypto.h), secret bytes by crypto/wipe.h.
#ifndef JWTLENS_RESOURCES_H
#define JWTLENS_RESOURCES_H

#include <yyjson.h>

#include <cstdlib>

#include "crypto/outcome.h"
#include "crypto/owned.h"

namespace jwtlens {

inline void free_text(char *p) { std::free(p); }

// yyjson's own release is static: a member of a type shared between files
// needs a release with linkage.
inline void free_doc(yyjson_doc *doc) { yyjson_doc_free(doc); }

using JsonDoc = Owned<yyjson_doc, free_doc>;                // parsed input
using MutDoc = Owned<yyjson_mut_doc, yyjson_mut_doc_free>;  // result document
using HeapText = Owned<char, free_text>;                    // text from a writer

// Strict parse (no flags, default allocator) of len bytes; null on failure.
inline JsonDoc parse_json(const char *text, size_t len) {
  return JsonDoc(yyjson_read_opts(const_cast<char *>(text), len, 0, nullptr, nullptr));
}

// As above, with memory from `alc` when given; `read` tells a failure for
// want of memory from a text that is not JSON (refused).
inline JsonDoc parse_json(const char *text, size_t len, Outcome &read,
                          const yyjson_alc *alc = nullptr) {
  yyjson_read_err err{};
  JsonDoc doc(yyjson_read_opts(const_cast<char *>(text), len, 0, alc, &err));
  read = doc ? DONE : err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION ? NO_MEMORY : refused();
  return doc;
}

// The root of a parsed document when it is an object, else null.
inline yyjson_val *object_root(const JsonDoc &doc) {
  yyjson_val *root = doc ? yyjson_doc_get_root(doc.get()) : nullptr;
  return yyjson_is_obj(root) ? root : nullptr;
}

}  // namespace jwtlens

#endif
