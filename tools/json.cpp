// JSON helpers of the tool over yyjson, every document in its owner.
#include "cli.h"

namespace cli {

// Flag 0 keeps yyjson to strict JSON, and a text that does not parse gives a null document.
Doc parse(std::string_view text) { return Doc(yyjson_read(text.data(), text.size(), 0)); }

Expected<MutDoc> new_mut_doc() {
  MutDoc d(yyjson_mut_doc_new(nullptr));
  if (!d) return UsageError{"out of memory"};
  return d;
}

std::string write(yyjson_val *v, yyjson_write_flag flags) {
  Text out(yyjson_val_write(v, flags, nullptr));
  return out ? std::string(out.get()) : "?";
}

Expected<std::string> write(yyjson_mut_doc *d) {
  Text out(yyjson_mut_write(d, 0, nullptr));
  if (!out) return UsageError{"cannot write JSON"};
  return std::string(out.get());
}

// A missing member, a value that is not a string and a null `obj` all give "", so a caller cannot
// tell them from an empty string.
std::string member_str(yyjson_val *obj, const char *name) {
  const char *s = yyjson_get_str(yyjson_obj_get(obj, name));
  return s ? s : "";
}

int64_t member_int(yyjson_val *obj, const char *name) {
  return yyjson_get_sint(yyjson_obj_get(obj, name));
}

// A failed copy leaves the document without a root, which write() then reports as an error, so the
// copy needs no check of its own here.
Expected<std::string> json_string(std::string_view text) {
  Expected<MutDoc> d = new_mut_doc();
  if (!d.ok()) return d.error();
  yyjson_mut_doc_set_root(d->get(), yyjson_mut_strncpy(d->get(), text.data(), text.size()));
  return write(d->get());
}

// Leaves exactly one member called `name`: {"a":1,"b":2,"a":3} with "a" set to 9 becomes
// {"a":9,"b":2}. An absent name is added at the end.
Status set_member(yyjson_mut_doc *doc, yyjson_mut_val *obj, std::string_view name,
                  yyjson_mut_val *value) {
  yyjson_mut_val *key = yyjson_mut_strncpy(doc, name.data(), name.size());
  if (!key || !value) return UsageError{"out of memory"};
  if (!yyjson_mut_obj_replace(obj, key, value)) {
    yyjson_mut_obj_add(obj, key, value);
    return {};
  }
  // The first member took the value; later ones of the same name go.
  yyjson_mut_obj_iter it = yyjson_mut_obj_iter_with(obj);
  bool first = true;
  while (yyjson_mut_val *k = yyjson_mut_obj_iter_next(&it)) {
    if (!yyjson_mut_equals_strn(k, name.data(), name.size())) continue;
    if (!first) yyjson_mut_obj_iter_remove(&it);
    first = false;
  }
  return {};
}

}  // namespace cli
