// jwt_example: a fixed HS256 token signed through jwt_encode, with what a
// viewer needs to show it.
#include <array>
#include <cstring>
#include <string_view>

#include "jwt/base64url.h"
#include "jwt/frame.h"
#include "jwt/resources.h"
#include "jwtlens.h"

namespace jwtlens {
namespace {

constexpr char EXAMPLE_HEADER[] = "{\"alg\":\"HS256\",\"typ\":\"JWT\"}";
constexpr char EXAMPLE_PAYLOAD[] =
    "{\"sub\":\"1234567890\",\"name\":\"John Doe\",\"admin\":true,\"iat\":1516239022}";
// Published in every answer by design: it demonstrates, it guards nothing.
constexpr char EXAMPLE_SECRET[] = "demo-hmac-key-needs-thirty-two-bytes-x";
constexpr char EXAMPLE_DESCRIPTOR[] = "{\"kind\":\"hs_secret\"}";

constexpr size_t READ_BACK_MAX = 16383;
using TokenText = std::array<char, READ_BACK_MAX + 1>;

// The "token" of a signing result whose first "ok" is the integer 1; else "".
void read_token(const char *result, TokenText &token) {
  token[0] = '\0';
  JsonDoc doc = parse_json(result, strnlen(result, READ_BACK_MAX));
  yyjson_val *root = object_root(doc);
  if (root == nullptr) return;
  yyjson_val *ok = yyjson_obj_get(root, "ok");
  if (!yyjson_is_int(ok) || yyjson_get_sint(ok) != 1) return;
  yyjson_val *t = yyjson_obj_get(root, "token");
  if (yyjson_is_str(t)) copy_cut(token, std::string_view(yyjson_get_str(t), yyjson_get_len(t)));
}

template <size_t N, size_t M>
void encode_text(const char (&text)[N], std::array<char, M> &out) {
  static_assert(M > 4 * ((N - 1) / 3) + 3, "room for the base64url text and its NUL");
  b64url_encode(reinterpret_cast<const unsigned char *>(text), static_cast<int32_t>(N - 1),
                out.data(), static_cast<int32_t>(M));
}

}  // namespace
}  // namespace jwtlens

extern "C" JWTLENS_API const char *jwt_example(void) {
  using namespace jwtlens;
  g_last_error[0] = '\0';
  TokenText token;
  read_token(jwt_encode(EXAMPLE_HEADER, EXAMPLE_PAYLOAD, EXAMPLE_SECRET, EXAMPLE_DESCRIPTOR),
             token);

  std::array<char, 40> header_raw;
  std::array<char, 96> payload_raw;
  encode_text(EXAMPLE_HEADER, header_raw);
  encode_text(EXAMPLE_PAYLOAD, payload_raw);

  Call call;
  call.add_str("alg", "HS256");
  call.add_str("token", token.data());
  call.add_str("secret", EXAMPLE_SECRET);
  call.add_str("header_alg", "HS256");
  call.add_str("header_typ", "JWT");
  call.add_str("payload_name", "John Doe");
  call.add_str("header_raw", header_raw.data());
  call.add_str("payload_raw", payload_raw.data());
  // No fall-back text of its own: a document that cannot be written leaves
  // g_out as the signing call left it.
  return call.finish(nullptr);
}
