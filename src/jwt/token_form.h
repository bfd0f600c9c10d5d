// What verification refuses in a token's form beyond what the JSON reader
// refuses: repeated member names (readers that take the last one would see
// another token), critical and unencoded-payload headers it does not
// implement, a payload that opens an object and is not JSON, and time claims
// that are not numbers. Each defect is the detail of a "malformed" answer.
#ifndef JWTLENS_TOKEN_FORM_H
#define JWTLENS_TOKEN_FORM_H

#include <yyjson.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace jwtlens {

inline constexpr size_t FORM_DETAIL_CAPACITY = 128;  // 127 bytes and a NUL
using FormDetail = std::array<char, FORM_DETAIL_CAPACITY>;

// The header object's first defect: a repeated member name, "b64" false, or
// any "crit". True with the detail written when there is one.
bool header_defect(yyjson_val *header, FormDetail &detail);

// The payload's first defect. `root` is its parsed document's root (null when
// it is not JSON) and `text` its decoded bytes: a text whose first non-blank
// character opens an object must parse, and an object may not repeat a
// member name nor hold an "exp" or "nbf" that is not a number.
bool payload_defect(std::string_view text, yyjson_val *root, FormDetail &detail);

// Whether a header's "typ" names the media type `want`: equal ignoring ASCII
// case and a leading "application/" on either side. An absent or non-string
// "typ" names none.
bool typ_matches(yyjson_val *header, std::string_view want);

}  // namespace jwtlens

#endif
