// jwt_example: a fixed HS256 token, signed as jwt_encode signs it, with what
// a viewer needs to show it.
#include <array>
#include <cstring>
#include <string_view>

#include "jwt/base64url.h"
#include "jwt/frame.h"
#include "jwt/resources.h"
#include "jwt/sign.h"
#include "jwt/text.h"
#include "jwtlens.h"

namespace jwtlens {
namespace {

constexpr char EXAMPLE_HEADER[] = "{\"alg\":\"HS256\",\"typ\":\"JWT\"}";
constexpr char EXAMPLE_PAYLOAD[] =
    "{\"sub\":\"1234567890\",\"name\":\"John Doe\",\"admin\":true,\"iat\":1516239022}";
// Published in every answer by design: it demonstrates, it guards nothing.
constexpr char EXAMPLE_SECRET[] = "demo-hmac-key-needs-thirty-two-bytes-x";
constexpr char EXAMPLE_DESCRIPTOR[] = "{\"kind\":\"hs_secret\"}";

template <size_t N, size_t M>
void encode_text(const char (&text)[N], std::array<char, M> &out) {
  static_assert(M > b64url::encoded_len(N - 1), "room for the base64url text and its NUL");
  b64url::encode(bytes_of(std::string_view(text, N - 1)), out);
}

}  // namespace
}  // namespace jwtlens

extern "C" JWTLENS_API const char *jwt_example(void) {
  using namespace jwtlens;
  g_last_error[0] = '\0';
  Encoded signed_example;
  encode_token(EXAMPLE_HEADER, EXAMPLE_PAYLOAD, EXAMPLE_SECRET, EXAMPLE_DESCRIPTOR, signed_example);
  const char *token = signed_example.error ? "" : signed_example.token.data();

  std::array<char, 40> header_raw;
  std::array<char, 96> payload_raw;
  encode_text(EXAMPLE_HEADER, header_raw);
  encode_text(EXAMPLE_PAYLOAD, payload_raw);

  Call call;
  call.add_str("alg", "HS256");
  call.add_str("token", token);
  call.add_str("secret", EXAMPLE_SECRET);
  call.add_str("header_alg", "HS256");
  call.add_str("header_typ", "JWT");
  call.add_str("payload_name", "John Doe");
  call.add_str("header_raw", header_raw.data());
  call.add_str("payload_raw", payload_raw.data());
  // No fall-back text of its own: a document that cannot be written gives
  // the signing call's own answer.
  if (call.publish()) return g_out.data();
  return publish_encoded(signed_example);
}
