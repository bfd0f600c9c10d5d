#include "jwt/keys.h"

#include <cstring>
#include <optional>

#include "jwt/base64url.h"
#include "jwt/cert_der.h"
#include "jwt/claims.h"
#include "jwt/resources.h"
#include "jwt/text.h"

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

bool all_strings(yyjson_val *arr) {
  if (!yyjson_is_arr(arr)) return false;
  yyjson_arr_iter it = yyjson_arr_iter_with(arr);
  while (yyjson_val *v = yyjson_arr_iter_next(&it))
    if (!yyjson_is_str(v)) return false;
  return true;
}

// One bit per table row named in the list; unknown names add nothing.
uint32_t alg_bits(yyjson_val *arr) {
  uint32_t bits = 0;
  yyjson_arr_iter it = yyjson_arr_iter_with(arr);
  while (yyjson_val *v = yyjson_arr_iter_next(&it))
    if (const Alg *row = find_alg(yyjson_get_str(v))) bits |= 1u << alg_index(*row);
  return bits;
}

// A string member's value, null when absent; `bad` names the first member
// present with a value of another type.
yyjson_val *string_member(yyjson_val *obj, const char *name, const char *&bad) {
  yyjson_val *v = first_member(obj, name);
  if (v && !yyjson_is_str(v)) {
    if (!bad) bad = name;
    return nullptr;
  }
  return v;
}

yyjson_val *names_member(yyjson_val *obj, const char *name, const char *&bad) {
  yyjson_val *v = first_member(obj, name);
  if (v && !all_strings(v)) {
    if (!bad) bad = name;
    return nullptr;
  }
  return v;
}

// The leeway's seconds, -1 when it is no number of at least 0. One past the
// 64-bit range is as long as the longest: the time checks saturate.
int64_t leeway_seconds(yyjson_val *v) {
  if (!yyjson_is_num(v)) return -1;
  const int64_t s = number_rule(v);
  if (s != INT64_MIN) return s;
  return yyjson_get_num(v) > 0 ? INT64_MAX : -1;
}

// Reads the policy members of `root`, a value of `doc`, which it then owns.
void read_policy(yyjson_val *root, JsonDoc doc, Policy &p) {
  const char *&bad = p.bad_member;
  // A list of the wrong type allows nothing.
  p.has_algorithms = first_member(root, "algorithms") != nullptr;
  if (yyjson_val *algs = names_member(root, "algorithms", bad)) p.algorithms = alg_bits(algs);
  if (yyjson_val *leeway = first_member(root, "leeway")) {
    const int64_t s = leeway_seconds(leeway);
    if (s < 0) {
      if (!bad) bad = "leeway";
    } else {
      p.leeway = s;
    }
  }
  p.iss = string_member(root, "iss", bad);
  p.sub = string_member(root, "sub", bad);
  p.aud = string_member(root, "aud", bad);
  p.typ = string_member(root, "typ", bad);
  p.require = names_member(root, "require", bad);
  p.doc = std::move(doc);
}

}  // namespace

bool alg_allowed(const Policy &policy, const Alg *row) {
  if (!policy.has_algorithms) return true;
  return row && ((policy.algorithms >> alg_index(*row)) & 1u);
}

KeyKind kind_from_text(std::string_view kind) {
  const auto has = [kind](std::string_view word) {
    return kind.find(word) != std::string_view::npos;
  };
  return {!kind.empty(), has("private"), has("der_b64url"), has("b64url")};
}

KeyFormat parse_key_format(const char *descriptor) {
  KeyFormat f;
  if (!descriptor) return f;
  if (descriptor[std::strspn(descriptor, " \t\r\n")] == '\0') return f;
  const size_t len = strnlen(descriptor, DESCRIPTOR_MAX + 1);
  f.unreadable = len > DESCRIPTOR_MAX;
  if (f.unreadable) return f;

  JsonDoc doc = parse_json(descriptor, len, f.out_of_memory);
  yyjson_val *root = object_root(doc);
  if (!root) {
    f.unreadable = !f.out_of_memory;
    return f;
  }

  std::array<char, KIND_MAX + 1> kind{};
  copy_member(root, "kind", kind);
  copy_member(root, "alg_override", f.alg_override);
  f.kind = kind_from_text(kind.data());
  read_policy(root, std::move(doc), f.policy);
  return f;
}

// ---------------------------------------------------------------------------
// HMAC secret
// ---------------------------------------------------------------------------

bool resolve_hmac_key(const char *key, const KeyKind &kind, HmacSecret &out, bool *no_memory) {
  out.owned.release();
  out.bytes = {};
  if (no_memory) *no_memory = false;
  if (!key) return false;
  const std::string_view text(key);
  if (!kind.b64url_secret) {
    out.bytes = bytes_of(text);
    return true;
  }
  WipedHeap buf(b64url::decoded_max(text.size()));
  if (!buf) {
    if (no_memory) *no_memory = true;
    return false;
  }
  const std::optional<size_t> len = b64url::decode(text, buf.span());
  if (!len) return false;
  out.bytes = {buf.data(), *len};
  out.owned = std::move(buf);
  return true;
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
constexpr const char *PEM_BEGIN_CERTIFICATE = "-----BEGIN CERTIFICATE-----";
constexpr const char *PEM_END_CERTIFICATE = "-----END CERTIFICATE-----";

// The call's working copy of the key may hold private material.
using KeyBuffer = Wiped<KEY_BUFFER>;

// Raw-key success: the 32 bytes at `offset` of `der`.
void take_raw(std::span<const uint8_t> der, size_t offset, bool &raw_out,
              std::array<uint8_t, RAW_KEY_BYTES> &raw_key) {
  std::memcpy(raw_key.data(), der.data() + offset, RAW_KEY_BYTES);
  raw_out = true;
}

// `data` includes the NUL for PEM.
int32_t crypto_parse(std::span<const uint8_t> data, bool priv, crypto::Key &key) {
  return priv ? crypto::load_private(data, key) : crypto::load_public(data, key);
}

int32_t parse_der_b64url(const char *key_text, bool priv, crypto::Key *key, bool &raw_out,
                         std::array<uint8_t, RAW_KEY_BYTES> &raw_key) {
  KeyBuffer der;
  const std::optional<size_t> len = b64url::decode(key_text, der.span());
  if (!len) return -1;
  const std::span<const uint8_t> body(der.data(), *len);

  // The public-key shortcut holds for a private kind too.
  if (body.size() == ED25519_SPKI_BYTES && body[0] == 0x30 && body[1] == 0x2a) {
    take_raw(body, ED25519_SPKI_OFFSET, raw_out, raw_key);
    return 0;
  }
  if (!key) return -1;
  return crypto_parse(body, priv, *key);
}

// Base64 digits (with "=") of an Ed25519 body: 44 bytes are 60 of them, 48
// bytes 64. A decoder that skips line breaks and spaces and wants whole
// groups of four gives 3/4 of the digits less the "=" signs, so no other
// count decodes to either length.
constexpr size_t ED25519_SPKI_DIGITS = 60;
constexpr size_t ED25519_PKCS8_DIGITS = 64;

// Whether the PEM body between the first `begin` and the first `end` marker,
// located as the PEM reader locates them, has the digit count of an Ed25519
// body. Most keys are ruled out here, so their body is decoded only once, by
// the key parser.
bool may_be_ed25519_body(const char *key_text, const char *begin, const char *end) {
  const char *from = std::strstr(key_text, begin);
  const char *to = std::strstr(key_text, end);
  if (!from || !to || to <= from) return false;
  size_t digits = 0;
  for (const char *p = from + std::strlen(begin); p < to; p++)
    digits += *p != ' ' && *p != '\r' && *p != '\n';
  return digits == ED25519_SPKI_DIGITS || digits == ED25519_PKCS8_DIGITS;
}

enum class PemEd25519 : uint8_t { taken, other, no_memory };

// The Ed25519 body of the first block between the chosen markers, if any:
// taken when the raw key was, other to fall through to the parser.
PemEd25519 pem_ed25519(const char *key_text, bool priv, bool &raw_out,
                       std::array<uint8_t, RAW_KEY_BYTES> &raw_key) {
  const char *begin = priv ? PEM_BEGIN_PRIVATE : PEM_BEGIN_PUBLIC;
  const char *end = priv ? PEM_END_PRIVATE : PEM_END_PUBLIC;
  if (!may_be_ed25519_body(key_text, begin, end)) return PemEd25519::other;

  Wiped<ED25519_PKCS8_BYTES> body;
  bool no_memory = false;
  const std::optional<size_t> len = crypto::pem_body(key_text, begin, end, body.span(), &no_memory);
  if (no_memory) return PemEd25519::no_memory;
  size_t offset = 0;
  if (len == ED25519_SPKI_BYTES) {
    offset = ED25519_SPKI_OFFSET;
  } else if (priv && len == ED25519_PKCS8_BYTES) {
    offset = ED25519_PKCS8_OFFSET;
  } else {
    return PemEd25519::other;
  }
  take_raw(body.bytes, offset, raw_out, raw_key);
  return PemEd25519::taken;
}

// The begin marker of the CERTIFICATE block after the one at `at`, whose end
// is the first end marker after its begin, as the PEM reader finds it.
const char *next_certificate(const char *at) {
  const char *end = std::strstr(at, PEM_END_CERTIFICATE);
  return end ? std::strstr(end + std::strlen(PEM_END_CERTIFICATE), PEM_BEGIN_CERTIFICATE) : nullptr;
}

enum class CertBlock { ed25519, loaded, bad, no_memory };

// The CERTIFICATE block at `at`: an Ed25519 certificate (its key in `ed`),
// one the crypto library reads (its key in `key`), neither, or unknown for
// want of memory. `body` is scratch room for the block.
CertBlock read_certificate(const char *at, KeyBuffer &body, std::array<uint8_t, RAW_KEY_BYTES> &ed,
                           crypto::Key &key) {
  bool no_memory = false;
  const std::optional<size_t> len =
      crypto::pem_body(at, PEM_BEGIN_CERTIFICATE, PEM_END_CERTIFICATE, body.span(), &no_memory);
  if (no_memory) return CertBlock::no_memory;
  if (!len || *len > body.span().size()) return CertBlock::bad;
  const std::span<const uint8_t> der(body.data(), *len);
  if (certificate_ed25519_key(der, ed)) return CertBlock::ed25519;
  const int rc = crypto::load_certificate(der, key);
  if (rc == crypto::NO_MEMORY) return CertBlock::no_memory;
  return rc == 0 ? CertBlock::loaded : CertBlock::bad;
}

// The certificates of a text the crypto library refused, when one of them
// is an Ed25519 certificate, which only our own reader takes: every block
// must then be a certificate, Ed25519 or one the crypto library reads alone,
// and the key is the first block's (raw, or loaded into `key`). 0, or -1
// (crypto::NO_MEMORY when memory ran out) with `key` left empty.
int32_t ed25519_certificates(const char *key_text, KeyBuffer &body, crypto::Key &key, bool &raw_out,
                             std::array<uint8_t, RAW_KEY_BYTES> &raw_key) {
  bool any_ed25519 = false;
  std::optional<CertBlock> first;
  std::array<uint8_t, RAW_KEY_BYTES> first_key{};
  crypto::Key later;  // a later block's key, loaded only to see that it loads
  CertBlock block = CertBlock::loaded;
  const auto failed = [&] { return block == CertBlock::bad || block == CertBlock::no_memory; };
  for (const char *at = std::strstr(key_text, PEM_BEGIN_CERTIFICATE); at && !failed();
       at = next_certificate(at)) {
    std::array<uint8_t, RAW_KEY_BYTES> ed{};
    block = read_certificate(at, body, first ? ed : first_key, first ? later : key);
    any_ed25519 = any_ed25519 || block == CertBlock::ed25519;
    if (!first) first = block;
  }
  if (failed() || !any_ed25519) {
    key.reset();
    return block == CertBlock::no_memory ? crypto::NO_MEMORY : -1;
  }
  if (first == CertBlock::ed25519) take_raw(first_key, 0, raw_out, raw_key);
  return 0;
}

int32_t parse_pem(const char *key_text, bool priv, crypto::Key *key, bool &raw_out,
                  std::array<uint8_t, RAW_KEY_BYTES> &raw_key) {
  switch (pem_ed25519(key_text, priv, raw_out, raw_key)) {
    case PemEd25519::taken:
      return 0;
    case PemEd25519::no_memory:
      return crypto::NO_MEMORY;
    case PemEd25519::other:
      break;
  }

  // The text and its NUL fit the buffer even at 8191; the limit is 8190.
  const size_t n = strnlen(key_text, KEY_TEXT_MAX + 1);
  if (n == 0 || n > KEY_TEXT_MAX) return -1;
  // A certificate is asked for only once no key block has loaded, so every
  // text that loaded before loads as before. Without the caller's handle a
  // scratch one tells whether a key block loads.
  const auto has_certificate = [&] {
    return !priv && std::strstr(key_text, PEM_BEGIN_CERTIFICATE) != nullptr;
  };
  crypto::Key scratch;
  crypto::Key *into = key ? key : has_certificate() ? &scratch : nullptr;
  if (!into) return -1;
  KeyBuffer text;
  std::memcpy(text.data(), key_text, n + 1);
  const std::span<const uint8_t> pem(text.data(), n + 1);
  int32_t rc = crypto_parse(pem, priv, *into);
  // Never after memory ran out, when the key block may have been good.
  if (rc != 0 && rc != crypto::NO_MEMORY && has_certificate()) {
    int32_t cert = crypto::load_certificate(pem, *into);
    if (cert != 0 && cert != crypto::NO_MEMORY)
      cert = ed25519_certificates(key_text, text, *into, raw_out, raw_key);
    if (cert == 0 || cert == crypto::NO_MEMORY) rc = cert;
  }
  if (raw_out) return 0;
  return key || rc == crypto::NO_MEMORY ? rc : -1;
}

}  // namespace

int32_t parse_asymmetric_key(const char *key_text, const KeyKind &kind, crypto::Key *key,
                             bool &raw_out, std::array<uint8_t, RAW_KEY_BYTES> &raw_key) {
  raw_out = false;
  if (kind.der_b64url) return parse_der_b64url(key_text, kind.private_key, key, raw_out, raw_key);
  return parse_pem(key_text, kind.private_key, key, raw_out, raw_key);
}

}  // namespace jwtlens
