/* Wrong definitions of three exports, preloaded ahead of the library. */
#include <stdint.h>
#include <string.h>

/* Ignores its arguments; the word "fake" in the token is what the host looks for to tell this
   answer from the library's. */
const char *jwt_encode(const char *header_json, const char *payload_json, const char *key_text,
                       const char *descriptor) {
  (void)header_json, (void)payload_json, (void)key_text, (void)descriptor;
  return "{\"ok\":1,\"token\":\"fake.fake.fake\",\"alg\":\"HS256\"}";
}

int32_t ed25519_sign(const uint8_t *seed, const uint8_t *message, uint64_t message_len,
                     uint8_t *signature_out) {
  (void)seed, (void)message, (void)message_len;
  /* Three 0x5a bytes encode to "Wlpa" in base64url, so this fill shows up in a token as the
     "WlpaWlpa" the host searches for. */
  memset(signature_out, 0x5a, 64);
  return 0;
}

int32_t ed25519_verify(const uint8_t *public_key, const uint8_t *message, uint64_t message_len,
                       const uint8_t *signature) {
  (void)public_key, (void)message, (void)message_len, (void)signature;
  return 0;
}
