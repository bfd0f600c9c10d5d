// jwt_encode: the signing driver, then the signature step by family.
#include "jwt/sign.h"

#include <mbedtls/md.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "ed25519/ed25519.h"
#include "jwt/algs.h"
#include "jwt/base64url.h"
#include "jwt/frame.h"
#include "jwt/keys.h"
#include "jwt/resources.h"
#include "jwt/rng.h"
#include "jwtlens.h"

namespace jwtlens {
namespace {

// ---------------------------------------------------------------------------
// Messages of the signature step

constexpr char HMAC_FAILED[] = "HMAC signing failed";
constexpr char SEED_UNPARSED[] = "Ed25519 seed could not be parsed";
constexpr char ED25519_FAILED[] = "Ed25519 signing failed";
constexpr char KEY_UNPARSED[] = "private key parse failed";
constexpr char KEY_MISMATCH[] = "key does not match algorithm";
constexpr char ECDSA_FAILED[] = "ECDSA sign failed";
constexpr char DER_UNDECODED[] = "ECDSA DER decode failed";
constexpr char RSA_HASH_FAILED[] = "RSA hash failed";
constexpr char RSA_FAILED[] = "RSA sign failed";

constexpr size_t DIGEST_CAPACITY = 64;
constexpr size_t SEED_BYTES = JWTLENS_ED25519_SEED_BYTES;
constexpr size_t ED25519_SIGNATURE_BYTES = JWTLENS_ED25519_SIGNATURE_BYTES;

// Lengths beyond int32_t cannot be valid key material; clamping keeps the
// codec's signed counts meaningful.
int32_t clamp_len(size_t n) { return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n); }

// ---------------------------------------------------------------------------
// HMAC: the secret is the key text, or its base64url decoding (kind "b64url").

const char *sign_hmac(const char *alg, const char *key_text, const char *kind,
                      std::span<const unsigned char> input, Signature &out) {
  const unsigned char *secret = nullptr;
  int32_t secret_len = 0;
  HeapBytes decoded;
  if (resolve_hmac_key(key_text, kind, &secret, &secret_len, &decoded) != 0) return HMAC_FAILED;
  const mbedtls_md_info_t *md = mbedtls_md_info_from_type(alg_to_md(alg));
  if (md == nullptr || mbedtls_md_hmac(md, secret, static_cast<size_t>(secret_len), input.data(),
                                       input.size(), out.bytes.data()) != 0)
    return HMAC_FAILED;
  out.len = mbedtls_md_get_size(md);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Ed25519: a 32-byte seed given as 64 hex digits, as a PEM private key, or as
// base64url. The kind plays no part.

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// All 64 characters must be hex digits: a lenient reading would turn the
// rest into zero bytes and sign under a guessable seed.
bool read_hex_seed(const char *text, unsigned char *seed) {
  for (size_t i = 0; i < SEED_BYTES; ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    seed[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

bool read_pem_seed(const char *text, unsigned char *seed) {
  int32_t raw = 0;
  return parse_asymmetric_key(text, "pem_private", nullptr, &raw, seed) == 0 && raw == 1;
}

bool read_b64url_seed(const char *text, size_t len, unsigned char *seed) {
  std::array<unsigned char, 2 * SEED_BYTES> buf;
  int32_t got = 0;
  const bool ok = b64url_decode(text, clamp_len(len), buf.data(), static_cast<int32_t>(buf.size()),
                                &got) == 0 &&
                  got == static_cast<int32_t>(SEED_BYTES);
  if (ok) std::memcpy(seed, buf.data(), SEED_BYTES);
  mbedtls_platform_zeroize(buf.data(), buf.size());
  return ok;
}

bool read_seed(const char *key_text, unsigned char *seed) {
  if (key_text == nullptr) return false;
  const size_t len = std::strlen(key_text);
  if (len == 2 * SEED_BYTES) return read_hex_seed(key_text, seed);
  if (len == 0) return false;
  if (std::strstr(key_text, "BEGIN") != nullptr) return read_pem_seed(key_text, seed);
  return read_b64url_seed(key_text, len, seed);
}

const char *sign_ed25519(const char *key_text, std::span<const unsigned char> input,
                         Signature &out) {
  std::array<unsigned char, SEED_BYTES> seed{};
  const char *err = nullptr;
  if (!read_seed(key_text, seed.data())) {
    err = SEED_UNPARSED;
  } else if (ed25519::sign(seed.data(), input.data(), input.size(), out.bytes.data()) != 0) {
    err = ED25519_FAILED;
  } else {
    out.len = ED25519_SIGNATURE_BYTES;
  }
  mbedtls_platform_zeroize(seed.data(), seed.size());
  return err;
}

// ---------------------------------------------------------------------------
// RSA and ECDSA through an Mbed TLS key object.

struct Digest {
  std::array<unsigned char, DIGEST_CAPACITY> bytes;
  mbedtls_md_type_t type = MBEDTLS_MD_NONE;
};

int digest_input(mbedtls_md_type_t type, std::span<const unsigned char> input, Digest &d) {
  const mbedtls_md_info_t *md = mbedtls_md_info_from_type(type);
  if (md == nullptr) return -1;
  const size_t size = mbedtls_md_get_size(md);
  if (size < 1 || size > DIGEST_CAPACITY) return -1;
  d.type = type;
  return mbedtls_md(md, input.data(), input.size(), d.bytes.data()) == 0 ? 0 : -1;
}

// A digest length of 0 lets Mbed TLS take the digest type's own length.
int pk_sign(PkContext &key, const Digest &d, std::span<unsigned char> sig, size_t &len) {
  len = 0;
  const int rc = mbedtls_pk_sign(key.get(), d.type, d.bytes.data(), 0, sig.data(), sig.size(), &len,
                                 jwt_rng, nullptr);
  return rc == 0 && len <= sig.size() ? 0 : -1;
}

const char *sign_rsa(PkContext &key, mbedtls_md_type_t type, std::span<const unsigned char> input,
                     Signature &out) {
  Digest d;
  if (digest_input(type, input, d) != 0) return RSA_HASH_FAILED;
  if (pk_sign(key, d, out.bytes, out.len) != 0) return RSA_FAILED;
  return nullptr;
}

// The field size n comes from the name, not from the key: ES384 under a
// P-256 key gives 96 bytes, each half behind 16 zero bytes.
const char *sign_ecdsa(PkContext &key, const char *alg, mbedtls_md_type_t type,
                       std::span<const unsigned char> input, Signature &out) {
  Digest d;
  std::array<unsigned char, SIGNATURE_CAPACITY> der;
  size_t der_len = 0;
  if (digest_input(type, input, d) != 0 || pk_sign(key, d, der, der_len) != 0) return ECDSA_FAILED;
  const size_t n = static_cast<size_t>(alg_field_bytes(alg));
  if (ecdsa_der_to_raw(std::span(der.data(), der_len), n, out.bytes.data()) != 0)
    return DER_UNDECODED;
  out.len = 2 * n;
  return nullptr;
}

// RS, PS and ES names. An RS name signs only with an RSA key: any other key
// would put its own scheme's signature under an RS header.
const char *sign_with_key(const char *alg, const char *key_text, const char *kind,
                          std::span<const unsigned char> input, Signature &out) {
  if (key_text == nullptr) return KEY_UNPARSED;
  PkContext key;
  int32_t raw = 0;
  std::array<unsigned char, RAW_KEY_BYTES> raw_key{};
  const char *load_kind = kind[0] != '\0' ? kind : "pem_private";
  if (parse_asymmetric_key(key_text, load_kind, key.get(), &raw, raw_key.data()) != 0)
    return KEY_UNPARSED;
  mbedtls_platform_zeroize(raw_key.data(), raw_key.size());
  const mbedtls_md_type_t type = alg_to_md(alg);
  if (type == MBEDTLS_MD_NONE || raw != 0) return KEY_MISMATCH;
  if (alg_field_bytes(alg) > 0) return sign_ecdsa(key, alg, type, input, out);
  if (mbedtls_pk_get_type(key.get()) != MBEDTLS_PK_RSA) return KEY_MISMATCH;
  return sign_rsa(key, type, input, out);
}

bool is_hmac(const char *alg) {
  return alg_eq(alg, "HS256") || alg_eq(alg, "HS384") || alg_eq(alg, "HS512");
}

}  // namespace

// ---------------------------------------------------------------------------
// DER SEQUENCE { INTEGER r, INTEGER s } to raw r || s.

// One INTEGER at der[pos]: its tag and one-byte length l <= n + 1 and its
// value all lie within der; a leading 0x00 is dropped, after which l <= n. The value is
// written right-aligned into out[0, n); pos moves past the value bytes.
static int32_t der_integer(std::span<const unsigned char> der, size_t &pos, size_t n,
                           unsigned char *out) {
  if (der.size() - pos < 2 || der[pos] != 0x02) return -1;
  size_t l = der[pos + 1];
  pos += 2;
  if (l > n + 1 || l > der.size() - pos) return -1;
  size_t v = pos;
  pos += l;
  if (l != 0 && der[v] == 0x00) {
    ++v;
    --l;
  }
  if (l > n) return -1;
  std::memset(out, 0, n - l);
  std::memcpy(out + (n - l), der.data() + v, l);
  return 0;
}

// The sequence length is checked against the signature's end only; bytes
// after s are ignored.
int32_t ecdsa_der_to_raw(std::span<const unsigned char> der, size_t n, unsigned char *raw_out) {
  if (der.size() < 2 || der[0] != 0x30) return -1;
  size_t len = der[1];
  size_t pos = 2;
  if (der[1] == 0x81) {
    if (der.size() < 3) return -1;
    len = der[2];
    pos = 3;
  } else if (der[1] >= 0x80) {
    return -1;
  }
  if (pos >= der.size() || len > der.size() - pos) return -1;
  if (der_integer(der, pos, n, raw_out) != 0) return -1;
  return der_integer(der, pos, n, raw_out + n);
}

// ---------------------------------------------------------------------------
// The signature step: HMAC, Ed25519, or the key-object path.

const char *sign_input(const char *alg, const char *key_text, const char *kind,
                       std::span<const unsigned char> input, Signature &out) {
  out.len = 0;
  if (is_hmac(alg)) return sign_hmac(alg, key_text, kind, input, out);
  if (alg_eq(alg, "EdDSA")) return sign_ed25519(key_text, input, out);
  return sign_with_key(alg, key_text, kind, input, out);
}

// ---------------------------------------------------------------------------
// The signing driver.

namespace {

constexpr size_t INPUT_MAX = 16383;
constexpr size_t COMPACT_MAX = 8191;
constexpr size_t ALG_CAPACITY = 32;

constexpr size_t b64url_len(size_t n) { return 4 * (n / 3) + (n % 3 == 0 ? 0 : n % 3 + 1); }

constexpr size_t ENCODED_PART_MAX = b64url_len(COMPACT_MAX);              // 10922
constexpr size_t SIGNING_INPUT_MAX = 2 * ENCODED_PART_MAX + 1;            // 21845
constexpr size_t SIGNATURE_TEXT_MAX = b64url_len(SIGNATURE_CAPACITY);     // 683
constexpr size_t TOKEN_MAX = SIGNING_INPUT_MAX + 1 + SIGNATURE_TEXT_MAX;  // 22529

constexpr char TOO_LARGE[] = "{\"ok\":0,\"error\":\"header or payload too large\"}";
constexpr char FALLBACK_FAILED[] = "{\"ok\":0}";
constexpr char FALLBACK_SIGNED[] = "{\"ok\":0,\"error\":\"serialize\"}";

using EncodedPart = std::array<char, ENCODED_PART_MAX + 1>;

const char *fail(Call &call, const char *message) {
  call.add_int("ok", 0);
  call.add_str("error", message);
  return call.finish(FALLBACK_FAILED);
}

// The first member named exactly "alg": its string's first 31 bytes, case
// kept; any other value, or none, gives the empty name.
void header_alg(yyjson_val *header, std::array<char, ALG_CAPACITY> &alg) {
  alg[0] = '\0';
  yyjson_val *v = yyjson_obj_getn(header, "alg", 3);
  if (yyjson_is_str(v)) copy_cut(alg, std::string_view(yyjson_get_str(v), yyjson_get_len(v)));
}

struct Written {
  HeapText text;
  size_t len = 0;
};

Written write_compact(const JsonDoc &doc) {
  Written w;
  w.text.reset(yyjson_write_opts(doc.get(), 0, nullptr, &w.len, nullptr));
  return w;
}

// Encodes a compact text; the capacities above make the encoder's -1
// impossible.
void encode_part(const Written &w, EncodedPart &out) {
  b64url_encode(reinterpret_cast<const unsigned char *>(w.text.get()), static_cast<int32_t>(w.len),
                out.data(), static_cast<int32_t>(out.size()));
}

}  // namespace

}  // namespace jwtlens

extern "C" JWTLENS_API const char *jwt_encode(const char *header_json, const char *payload_json,
                                              const char *key_text, const char *descriptor) {
  using namespace jwtlens;
  Call call;
  const std::string_view header_text = header_json ? header_json : "";
  const std::string_view payload_text = payload_json ? payload_json : "";
  if (header_text.size() > INPUT_MAX || payload_text.size() > INPUT_MAX)
    return call.finish_text(TOO_LARGE);

  std::array<char, ALG_CAPACITY> alg;
  EncodedPart enc_header, enc_payload;
  {
    JsonDoc header = parse_json(header_text.data(), header_text.size());
    JsonDoc payload = parse_json(payload_text.data(), payload_text.size());
    yyjson_val *header_root = object_root(header);
    if (header_root == nullptr) return fail(call, "header must be a JSON object");
    if (object_root(payload) == nullptr) return fail(call, "payload must be a JSON object");
    header_alg(header_root, alg);
    if (alg_sig_len(alg.data()) < 0) return fail(call, "unsupported algorithm");

    const Written compact_header = write_compact(header);
    const Written compact_payload = write_compact(payload);
    if (!compact_header.text || !compact_payload.text) return fail(call, "JSON serialize failed");
    if (compact_header.len > COMPACT_MAX || compact_payload.len > COMPACT_MAX)
      return fail(call, "header/payload too large");
    encode_part(compact_header, enc_header);
    encode_part(compact_payload, enc_payload);
  }

  std::array<char, SIGNING_INPUT_MAX + 1> input;
  const int input_len =
      std::snprintf(input.data(), input.size(), "%s.%s", enc_header.data(), enc_payload.data());
  const KeyFormat format = parse_key_format(descriptor);

  std::array<char, SIGNATURE_TEXT_MAX + 1> sig_text{};
  if (!alg_eq(alg.data(), "none")) {
    Signature sig;
    const auto signing_input = std::span(reinterpret_cast<const unsigned char *>(input.data()),
                                         static_cast<size_t>(input_len));
    if (const char *err = sign_input(alg.data(), key_text, format.kind.data(), signing_input, sig))
      return fail(call, err);
    b64url_encode(sig.bytes.data(), static_cast<int32_t>(sig.len), sig_text.data(),
                  static_cast<int32_t>(sig_text.size()));
  }

  std::array<char, TOKEN_MAX + 1> token;
  std::snprintf(token.data(), token.size(), "%s.%s.%s", enc_header.data(), enc_payload.data(),
                sig_text.data());
  call.add_int("ok", 1);
  call.add_str("token", token.data());
  call.add_str("alg", alg.data());
  return call.finish(FALLBACK_SIGNED);
}
