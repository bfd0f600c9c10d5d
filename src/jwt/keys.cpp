#include "jwt/keys.h"

#include <mbedtls/pem.h>
#include <mbedtls/platform_util.h>

#include <climits>
#include <span>
#include <string_view>

#include "jwt/base64url.h"
#include "jwt/frame.h"
#include "jwt/rng.h"

namespace jwtlens {

// ---------------------------------------------------------------------------
// Key descriptor
// ---------------------------------------------------------------------------

namespace {

// The first member of `obj` whose unescaped name is exactly `name`.
yyjson_val *first_member(yyjson_val *obj, const char *name) {
  yyjson_obj_iter it = yyjson_obj_iter_with(obj);
  while (yyjson_val *key = yyjson_obj_iter_next(&it))
    if (yyjson_equals_str(key, name)) return yyjson_obj_iter_get_val(key);
  return nullptr;
}

// Copies a string member, up to its first NUL, cut to fit; else leaves it.
template <size_t N>
void copy_member(yyjson_val *obj, const char *name, std::array<char, N> &dst) {
  yyjson_val *v = first_member(obj, name);
  if (yyjson_is_str(v)) copy_cut(dst, std::string_view(yyjson_get_str(v)));
}

}  // namespace

void parse_key_format(const char *descriptor, char *kind_out, char *override_out) {
  kind_out[0] = '\0';
  override_out[0] = '\0';
  if (!descriptor) return;
  const size_t len = strnlen(descriptor, DESCRIPTOR_MAX + 1);
  if (len == 0 || len > DESCRIPTOR_MAX) return;

  JsonDoc doc = parse_json(descriptor, len);
  yyjson_val *root = object_root(doc);
  if (!root) return;

  KeyFormat f;
  copy_member(root, "kind", f.kind);
  copy_member(root, "alg_override", f.alg_override);
  std::memcpy(kind_out, f.kind.data(), f.kind.size());
  std::memcpy(override_out, f.alg_override.data(), f.alg_override.size());
}

// ---------------------------------------------------------------------------
// HMAC secret
// ---------------------------------------------------------------------------

int32_t resolve_hmac_key(const char *key, const char *kind, const unsigned char **secret_out,
                         int32_t *secret_len_out, HeapBytes *to_free_out) {
  to_free_out->reset();
  if (!key) return -1;
  const size_t n = std::strlen(key);
  // Lengths are signed 32-bit, and the decode buffer is n + 8.
  if (n > static_cast<size_t>(INT32_MAX) - 8) return -1;

  if (!kind_has(kind, "b64url")) {
    *secret_out = reinterpret_cast<const unsigned char *>(key);
    *secret_len_out = static_cast<int32_t>(n);
    return 0;
  }

  const int32_t cap = static_cast<int32_t>(n) + 8;
  HeapBytes buf(static_cast<unsigned char *>(std::malloc(static_cast<size_t>(cap))));
  if (!buf) return -1;
  int32_t len = 0;
  if (b64url_decode(key, static_cast<int32_t>(n), buf.get(), cap, &len) != 0) return -1;

  *secret_out = buf.get();
  *secret_len_out = len;
  *to_free_out = std::move(buf);
  return 0;
}

// ---------------------------------------------------------------------------
// Asymmetric keys
// ---------------------------------------------------------------------------

namespace {

// Ed25519 keys are told apart by the length of their DER alone: a
// SubjectPublicKeyInfo is 12 header bytes and the key, a PKCS#8 key 16 header
// bytes and the seed.
constexpr size_t ED25519_SPKI_BYTES = 44;
constexpr size_t ED25519_SPKI_OFFSET = 12;
constexpr size_t ED25519_PKCS8_BYTES = 48;
constexpr size_t ED25519_PKCS8_OFFSET = 16;

constexpr const char *PEM_BEGIN_PRIVATE = "-----BEGIN PRIVATE KEY-----";
constexpr const char *PEM_END_PRIVATE = "-----END PRIVATE KEY-----";
constexpr const char *PEM_BEGIN_PUBLIC = "-----BEGIN PUBLIC KEY-----";
constexpr const char *PEM_END_PUBLIC = "-----END PUBLIC KEY-----";

// The call's working copy of the key; it may hold private material, so it is
// wiped when the call ends.
struct KeyBuffer {
  std::array<unsigned char, KEY_BUFFER> bytes;
  ~KeyBuffer() { mbedtls_platform_zeroize(bytes.data(), bytes.size()); }
};

using PemContext = Context<mbedtls_pem_context, mbedtls_pem_init, mbedtls_pem_free>;

// Raw-key success: the 32 bytes at `offset` of `der`.
void take_raw(std::span<const unsigned char> der, size_t offset, int32_t *raw_flag_out,
              unsigned char *raw_key_out) {
  std::memcpy(raw_key_out, der.data() + offset, RAW_KEY_BYTES);
  *raw_flag_out = 1;
}

// Mbed TLS's parsers; `len` includes the NUL for PEM. Some EC private keys
// carry no public point, which Mbed TLS then derives with a random generator.
int32_t mbedtls_parse(mbedtls_pk_context *ctx, const unsigned char *key, size_t len, bool priv) {
  if (priv) return mbedtls_pk_parse_key(ctx, key, len, nullptr, 0, jwt_rng, nullptr);
  return mbedtls_pk_parse_public_key(ctx, key, len);
}

int32_t parse_der_b64url(const char *key_text, bool priv, mbedtls_pk_context *ctx,
                         int32_t *raw_flag_out, unsigned char *raw_key_out) {
  KeyBuffer der;
  const size_t n = std::strlen(key_text);
  if (n > static_cast<size_t>(INT32_MAX)) return -1;
  int32_t len = 0;
  if (b64url_decode(key_text, static_cast<int32_t>(n), der.bytes.data(),
                    static_cast<int32_t>(der.bytes.size()), &len) != 0)
    return -1;
  const std::span<const unsigned char> body(der.bytes.data(), static_cast<size_t>(len));

  // The public-key shortcut holds for a private kind too.
  if (body.size() == ED25519_SPKI_BYTES && body[0] == 0x30 && body[1] == 0x2a) {
    take_raw(body, ED25519_SPKI_OFFSET, raw_flag_out, raw_key_out);
    return 0;
  }
  if (!ctx) return -1;
  return mbedtls_parse(ctx, body.data(), body.size(), priv);
}

// The Ed25519 body of the first block between the chosen markers, if any:
// true when the raw key was taken, false to fall through to Mbed TLS.
bool pem_ed25519(const char *key_text, bool priv, int32_t *raw_flag_out,
                 unsigned char *raw_key_out) {
  const char *begin = priv ? PEM_BEGIN_PRIVATE : PEM_BEGIN_PUBLIC;
  const char *end = priv ? PEM_END_PRIVATE : PEM_END_PUBLIC;
  if (!std::strstr(key_text, begin)) return false;

  PemContext pem;
  size_t used = 0;
  if (mbedtls_pem_read_buffer(pem.get(), begin, end,
                              reinterpret_cast<const unsigned char *>(key_text), nullptr, 0,
                              &used) != 0)
    return false;
  size_t len = 0;
  const unsigned char *buf = mbedtls_pem_get_buffer(pem.get(), &len);
  if (!buf) return false;
  const std::span<const unsigned char> body(buf, len);
  size_t offset = 0;
  if (body.size() == ED25519_SPKI_BYTES) {
    offset = ED25519_SPKI_OFFSET;
  } else if (priv && body.size() == ED25519_PKCS8_BYTES) {
    offset = ED25519_PKCS8_OFFSET;
  } else {
    return false;
  }
  take_raw(body, offset, raw_flag_out, raw_key_out);
  return true;
}

int32_t parse_pem(const char *key_text, bool priv, mbedtls_pk_context *ctx, int32_t *raw_flag_out,
                  unsigned char *raw_key_out) {
  if (pem_ed25519(key_text, priv, raw_flag_out, raw_key_out)) return 0;

  // The text and its NUL fit the buffer even at 8191; the limit is 8190.
  const size_t n = strnlen(key_text, KEY_TEXT_MAX + 1);
  if (n == 0 || n > KEY_TEXT_MAX) return -1;
  KeyBuffer text;
  std::memcpy(text.bytes.data(), key_text, n + 1);
  if (!ctx) return -1;
  return mbedtls_parse(ctx, text.bytes.data(), n + 1, priv);
}

}  // namespace

int32_t parse_asymmetric_key(const char *key_text, const char *kind, mbedtls_pk_context *ctx,
                             int32_t *raw_flag_out, unsigned char *raw_key_out) {
  *raw_flag_out = 0;
  const bool priv = kind_has(kind, "private");
  if (kind_has(kind, "der_b64url"))
    return parse_der_b64url(key_text, priv, ctx, raw_flag_out, raw_key_out);
  return parse_pem(key_text, priv, ctx, raw_flag_out, raw_key_out);
}

}  // namespace jwtlens
