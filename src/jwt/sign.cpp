// jwt_encode: the signing driver, then the signature step by family.
#include "jwt/sign.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "ed25519/ed25519.h"
#include "jwt/base64url.h"
#include "jwt/crypto.h"
#include "jwt/ct.h"
#include "jwt/ecdsa_sig.h"
#include "jwt/frame.h"
#include "jwt/hex.h"
#include "jwt/jwk.h"
#include "jwt/resources.h"
#include "jwt/text.h"
#include "jwt/weak_rsa.h"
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

constexpr size_t SEED_BYTES = JWTLENS_ED25519_SEED_BYTES;
constexpr size_t ED25519_SIGNATURE_BYTES = JWTLENS_ED25519_SIGNATURE_BYTES;
using Seed = Wiped<SEED_BYTES>;
constexpr size_t RSA_KEY_BITS_MIN = 8 * RSA_SIG_MIN;

// ---------------------------------------------------------------------------
// HMAC: the secret is the key text, or its base64url decoding (kind "b64url").

const char *sign_hmac(const Alg &alg, const char *key_text, const KeyKind &kind,
                      std::span<const unsigned char> input, Signature &out) {
  HmacSecret secret;
  // Whatever the empty key signs, anyone can sign.
  if (!resolve_hmac_key(key_text, kind, secret) || secret.bytes.empty()) return HMAC_FAILED;
  return sign_hmac_secret(alg, secret.bytes, input, out);
}

// ---------------------------------------------------------------------------
// Ed25519: a 32-byte seed given as 64 hex digits, as a PEM private key, or as
// base64url. The kind plays no part.

// All 64 characters must be hex digits: a lenient reading would turn the
// rest into zero bytes and sign under a guessable seed.
bool read_hex_seed(std::string_view text, Seed &seed) { return hex::decode(text, seed.span()); }

bool read_pem_seed(const char *text, Seed &seed, bool &no_memory) {
  bool raw = false;
  const int32_t rc = parse_asymmetric_key(text, PEM_PRIVATE, nullptr, raw, seed.bytes);
  no_memory = rc == crypto::NO_MEMORY;
  return rc == 0 && raw;
}

bool read_b64url_seed(std::string_view text, Seed &seed) {
  Wiped<2 * SEED_BYTES> buf;
  const std::optional<size_t> got = b64url::decode(text, buf.span());
  if (got != SEED_BYTES) return false;
  std::memcpy(seed.data(), buf.data(), SEED_BYTES);
  return true;
}

// False when there is no seed, with `no_memory` set when a PEM text went
// unread for want of memory.
bool read_seed(const char *key_text, Seed &seed, bool &no_memory) {
  no_memory = false;
  if (key_text == nullptr) return false;
  const std::string_view text(key_text);
  if (text.size() == 2 * SEED_BYTES) return read_hex_seed(text, seed);
  if (text.empty()) return false;
  // A seed's text is secret: the armour is looked for in constant time.
  if (ct::contains(text, "BEGIN")) return read_pem_seed(key_text, seed, no_memory);
  return read_b64url_seed(text, seed);
}

const char *sign_ed25519(const char *key_text, std::span<const unsigned char> input,
                         Signature &out) {
  Seed seed;
  bool no_memory = false;
  if (!read_seed(key_text, seed, no_memory)) return no_memory ? ED25519_FAILED : SEED_UNPARSED;
  return sign_ed25519_seed(seed.bytes, input, out);
}

// ---------------------------------------------------------------------------
// RSA and ECDSA through a crypto key handle.

std::optional<size_t> sign_digest(const crypto::Key &key, crypto::Hash h,
                                  std::span<const unsigned char> input,
                                  std::span<unsigned char> sig) {
  crypto::Digest d;
  if (!crypto::sha2(h, input, d)) return std::nullopt;
  return crypto::sign_digest(key, h, d, sig);
}

const char *sign_rsa(const crypto::Key &key, crypto::Hash h, std::span<const unsigned char> input,
                     Signature &out) {
  crypto::Digest d;
  if (!crypto::sha2(h, input, d)) return RSA_HASH_FAILED;
  const std::optional<size_t> len = crypto::sign_digest(key, h, d, out.bytes);
  if (!len) return RSA_FAILED;
  out.len = *len;
  return nullptr;
}

// The field size n comes from the name, not from the key: ES384 under a
// P-256 key gives 96 bytes, each half behind 16 zero bytes.
const char *sign_ecdsa(const crypto::Key &key, const Alg &alg, std::span<const unsigned char> input,
                       Signature &out) {
  std::array<unsigned char, SIGNATURE_CAPACITY> der;
  const std::optional<size_t> der_len = sign_digest(key, alg.hash, input, der);
  if (!der_len) return ECDSA_FAILED;
  const size_t n = alg.field_bytes;
  if (ecdsa_der_to_raw(std::span(der.data(), *der_len), n, out.bytes.data()) != 0)
    return DER_UNDECODED;
  out.len = 2 * n;
  return nullptr;
}

// RS, PS and ES names; an empty kind loads a PEM private key. An RS name
// signs only with an RSA key: any other key would put its own scheme's
// signature under an RS header.
const char *sign_with_key(const Alg &alg, const char *key_text, const KeyKind &kind,
                          std::span<const unsigned char> input, Signature &out) {
  if (key_text == nullptr) return KEY_UNPARSED;
  crypto::Key key;
  bool raw = false;
  Wiped<RAW_KEY_BYTES> raw_key;
  const int32_t rc =
      parse_asymmetric_key(key_text, kind.named ? kind : PEM_PRIVATE, &key, raw, raw_key.bytes);
  if (rc != 0) return rc == crypto::NO_MEMORY ? unread_key_message(alg) : KEY_UNPARSED;
  if (raw) return KEY_MISMATCH;
  if (const int32_t weak = rsa_weakness(key))
    return weak == ROCA_REFUSED ? ROCA_WEAK : unread_key_message(alg);
  return sign_key_object(alg, key, input, out);
}

}  // namespace

// ---------------------------------------------------------------------------
// The families on key material in hand.

const char *unread_key_message(const Alg &alg) {
  switch (alg.family) {
    case Family::hmac:
      return HMAC_FAILED;
    case Family::ed25519:
      return ED25519_FAILED;
    case Family::rsa:
      return RSA_FAILED;
    case Family::ecdsa:
      return ECDSA_FAILED;
    case Family::unsecured:
    case Family::rsa_pss:
      break;
  }
  return KEY_UNPARSED;
}

const char *sign_hmac_secret(const Alg &alg, std::span<const uint8_t> secret,
                             std::span<const unsigned char> input, Signature &out) {
  crypto::Digest mac;
  if (!crypto::hmac(alg.hash, secret, input, mac)) return HMAC_FAILED;
  std::memcpy(out.bytes.data(), mac.bytes.data(), mac.len);
  out.len = mac.len;
  return nullptr;
}

const char *sign_ed25519_seed(std::span<const uint8_t, SEED_BYTES> seed,
                              std::span<const unsigned char> input, Signature &out) {
  if (ed25519::sign(seed.data(), input.data(), input.size(), out.bytes.data()) != 0)
    return ED25519_FAILED;
  out.len = ED25519_SIGNATURE_BYTES;
  return nullptr;
}

const char *sign_key_object(const Alg &alg, const crypto::Key &key,
                            std::span<const unsigned char> input, Signature &out) {
  if (alg.family == Family::rsa_pss) return KEY_MISMATCH;
  if (alg.family == Family::ecdsa) return sign_ecdsa(key, alg, input, out);
  // Shorter RSA keys make signatures that verification refuses.
  if (key.type() != crypto::KeyType::rsa || key.bits() < RSA_KEY_BITS_MIN) return KEY_MISMATCH;
  return sign_rsa(key, alg.hash, input, out);
}

// ---------------------------------------------------------------------------
// The signature step: HMAC, Ed25519, or the key-object path.

const char *sign_input(const Alg &alg, const char *key_text, const KeyKind &kind,
                       std::span<const unsigned char> input, Signature &out) {
  out.len = 0;
  switch (alg.family) {
    case Family::hmac:
      return sign_hmac(alg, key_text, kind, input, out);
    case Family::ed25519:
      return sign_ed25519(key_text, input, out);
    default:
      return sign_with_key(alg, key_text, kind, input, out);
  }
}

// ---------------------------------------------------------------------------
// The signing driver.

namespace {

constexpr size_t INPUT_MAX = 16383;
constexpr char OUT_OF_MEMORY[] = "out of memory";

constexpr size_t SIGNATURE_TEXT_MAX = b64url::encoded_len(SIGNATURE_CAPACITY);  // 683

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

// Writing a parsed document fails only for want of memory.
Written write_compact(const JsonDoc &doc) {
  Written w;
  w.text.reset(yyjson_write_opts(doc.get(), 0, nullptr, &w.len, nullptr));
  return w;
}

// Encodes a compact text; the capacities above make a refusal impossible.
void encode_part(const Written &w, EncodedPart &out) {
  b64url::encode(bytes_of(std::string_view(w.text.get(), w.len)), out);
}

}  // namespace

void encode_token(const char *header_json, const char *payload_json, const char *key_text,
                  const char *descriptor, Encoded &out) {
  out.error = nullptr;
  out.too_large = false;
  out.token[0] = '\0';
  out.alg[0] = '\0';
  const std::string_view header_text = header_json ? header_json : "";
  const std::string_view payload_text = payload_json ? payload_json : "";
  if (header_text.size() > INPUT_MAX || payload_text.size() > INPUT_MAX) {
    out.too_large = true;
    return;
  }

  const Alg *alg = nullptr;
  EncodedPart enc_header, enc_payload;
  // The header lives on for the JSON key path, which reads its "kid". A
  // text that memory kept from being read is no wrong text.
  bool header_unread = false, payload_unread = false;
  const JsonDoc header = parse_json(header_text.data(), header_text.size(), header_unread);
  yyjson_val *header_root = object_root(header);
  {
    JsonDoc payload = parse_json(payload_text.data(), payload_text.size(), payload_unread);
    if (header_unread || payload_unread) return out.fail(OUT_OF_MEMORY);
    if (header_root == nullptr) return out.fail("header must be a JSON object");
    if (object_root(payload) == nullptr) return out.fail("payload must be a JSON object");
    header_alg(header_root, out.alg);
    alg = find_alg(out.alg.data());
    if (!alg) return out.fail("unsupported algorithm");

    const Written compact_header = write_compact(header);
    const Written compact_payload = write_compact(payload);
    if (!compact_header.text || !compact_payload.text) return out.fail(OUT_OF_MEMORY);
    if (compact_header.len > COMPACT_MAX || compact_payload.len > COMPACT_MAX)
      return out.fail("header/payload too large");
    encode_part(compact_header, enc_header);
    encode_part(compact_payload, enc_payload);
  }

  std::array<char, SIGNING_INPUT_MAX + 1> input;
  const int input_len =
      std::snprintf(input.data(), input.size(), "%s.%s", enc_header.data(), enc_payload.data());
  const KeyFormat format = parse_key_format(descriptor);
  if (format.unreadable) return out.fail("bad descriptor");
  if (format.out_of_memory) return out.fail(OUT_OF_MEMORY);
  if (!alg_allowed(format.policy, alg)) return out.fail("unsupported algorithm");

  std::array<char, SIGNATURE_TEXT_MAX + 1> sig_text{};
  if (alg->family != Family::unsecured) {
    Signature sig;
    const auto signing_input =
        bytes_of(std::string_view(input.data(), static_cast<size_t>(input_len)));
    jwk::KeyText json_key;
    jwk::read_key_text(key_text, json_key);
    const char *err =
        jwk::is_json_key(json_key)
            ? sign_json_key(json_key, *alg, header_root, signing_input, sig, out.message)
            : sign_input(*alg, key_text, format.kind, signing_input, sig);
    if (alg->family == Family::hmac)
      scrub_stack<HMAC_STACK>();
    else
      scrub_stack<SIGNING_STACK>();
    if (err) return out.fail(err);
    b64url::encode(std::span(sig.bytes.data(), sig.len), sig_text);
  }
  std::snprintf(out.token.data(), out.token.size(), "%s.%s.%s", enc_header.data(),
                enc_payload.data(), sig_text.data());
}

const char *publish_encoded(const Encoded &e) {
  Call call;
  if (e.too_large) return call.finish_text(TOO_LARGE);
  if (e.error) return fail(call, e.error);
  call.add_int("ok", 1);
  call.add_str("token", e.token.data());
  call.add_str("alg", e.alg.data());
  return call.finish(FALLBACK_SIGNED);
}

}  // namespace jwtlens

extern "C" JWTLENS_API const char *jwt_encode(const char *header_json, const char *payload_json,
                                              const char *key_text, const char *descriptor) {
  jwtlens::Encoded e;
  jwtlens::encode_token(header_json, payload_json, key_text, descriptor, e);
  return jwtlens::publish_encoded(e);
}
