// JSON Web Keys and JWK Sets (RFC 7517, 7518, 8037) read into neutral key
// descriptions: the kty, the curve, the decoded big-endian numbers and the
// members that bind a key to its use. No crypto library is asked here; the
// numbers become keys behind the crypto seam (jwt/jwk_keys.h).
#ifndef JWTLENS_JWK_H
#define JWTLENS_JWK_H

#include <yyjson.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "crypto/outcome.h"
#include "crypto/wipe.h"
#include "jwt/algs.h"

namespace jwtlens::jwk {

inline constexpr size_t TEXT_MAX = 262143;       // a JSON key text, in bytes
inline constexpr size_t MESSAGE_CAPACITY = 128;  // 127 bytes and a NUL
inline constexpr size_t SECRET_MAX = 8192;       // an "oct" key's "k", decoded
inline constexpr size_t RSA_MIN_BYTES = 256;     // 2048-bit modulus
inline constexpr size_t RSA_MAX_BYTES = 512;     // 4096-bit modulus
inline constexpr size_t RSA_E_MAX_BYTES = 8;

// What went wrong, as the detail of a failure: a NUL-terminated text.
using Message = std::array<char, MESSAGE_CAPACITY>;

enum class Kty : uint8_t { oct, rsa, ec, okp };
enum class Curve : uint8_t { none, p256, p384, p521, secp256k1, ed25519 };

// Coordinate (and EC private scalar) size of a curve: 32, 48, 66; 32 for
// secp256k1, for Ed25519 keys and seeds; 0 for none.
size_t curve_bytes(Curve c);

// The seam's name of an EC curve (P-256 for the others, which no EC key has).
crypto::Curve ec_curve(Curve c);

// A decoded base64url member; empty when the member is absent. Private
// numbers live here too, so every one is wiped when the key goes.
struct Number {
  WipedHeap buf;
  size_t len = 0;
  std::span<const uint8_t> view() const { return {buf.data(), len}; }
  bool present() const { return static_cast<bool>(buf); }
};

// One JWK. Texts point into the parsed document, which must outlive it.
struct Jwk {
  Kty kty = Kty::oct;
  Curve crv = Curve::none;
  bool is_private = false;  // "d" given (an "oct" key counts as private)
  Number k, n, e, d, p, q, dp, dq, qi, x, y;
  std::optional<std::string_view> kid, alg, use;
  bool has_ops = false, op_verify = false, op_sign = false;  // "key_ops"
  Outcome read;  // no_memory: a number went undecoded for want of memory
};

// Reads one JWK object: true, or false with `err` naming what is wrong
// (`unsupported JWK kty "X"`, `JWK member "n" missing`, ...; `out of
// memory` with `out.read` no_memory when a number could not be decoded). Checks the
// members and their lengths; whether the numbers make a key is the seam's.
bool parse_jwk(yyjson_val *obj, Jwk &out, Message &err);

// What a key text is, read once per call.
enum class Form : uint8_t {
  other,     // its first non-blank character is not "{"
  jwk,       // an object with "kty"
  set,       // an object with a "keys" array of objects
  bad,       // begins with "{" (after blanks), is JSON (or too long to read), but neither
  not_json,  // begins with "{" (after blanks) and is not JSON
};

// The parsed document of a key text, which may copy a private key's numbers:
// every block it allocates is wiped before it is freed. (Not a JsonDoc:
// yyjson's free function is local to each file, which a type in a header may
// not name.)
class ParsedText {
 public:
  ParsedText() = default;
  ParsedText(const ParsedText &) = delete;
  ParsedText &operator=(const ParsedText &) = delete;
  ~ParsedText() { yyjson_doc_free(doc_); }
  // False when memory ran out.
  bool read(const char *text, size_t len);
  yyjson_val *root() const { return doc_ ? yyjson_doc_get_root(doc_) : nullptr; }

 private:
  yyjson_doc *doc_ = nullptr;
};

// A key text as read, for the length of one call; read it into a fresh one.
// Blanks are space, tab, CR and LF, and a UTF-8 byte-order mark at its start.
struct KeyText {
  Form form = Form::other;
  // no_memory: memory ran out while it was read, so nothing may be concluded
  // of its form, and above all it may not fall back to being a secret.
  Outcome read;
  bool leading_blank = false;  // "{" was not its very first byte
  std::string_view json;       // the JSON read (after a byte-order mark)
  ParsedText doc;
  yyjson_val *root = nullptr;  // the JWK, or the set
  yyjson_val *keys = nullptr;  // the set's array
};

// Reads key_text (may be null: Form::other) into a fresh `out`.
void read_key_text(const char *key_text, KeyText &out);

// True when a text is read as a JSON key: a JWK or a set, or a text whose
// reading ran out of memory (which its reader refuses).
inline bool is_json_key(const KeyText &t) {
  return t.form == Form::jwk || t.form == Form::set || t.read.no_memory();
}

// The set's entries, in order.
size_t set_size(const KeyText &t);
yyjson_val *set_entry(const KeyText &t, size_t i);

// The entry's "kid" when it is a string.
std::optional<std::string_view> entry_kid(yyjson_val *entry);

// Whether the set holds an "oct" key beside keys of another "kty": a secret
// published with public keys is no secret, and a token would be checked
// under it where a public key was meant.
bool mixes_secret_and_public(const KeyText &t);

// Whether the JWK, or any entry of the set, holds a private or secret
// member ("d", the other private RSA numbers, or the "k" of an "oct" key),
// or is an "oct" key.
bool holds_private_member(const KeyText &t);

// A header's "kid" when it is a string.
std::optional<std::string_view> header_kid(yyjson_val *header);

// What a key is asked to do.
enum class Use : uint8_t { verify, sign };

// Whether a read JWK may serve `alg` for `use`: the kty (and for EC the
// curve) the algorithm's family fixes, "alg" naming the same algorithm,
// "use" "sig", "key_ops" holding the operation, and a private key to sign.
// False with `err` saying which rule failed.
bool fits(const Jwk &key, const Alg &alg, Use use, Message &err);

// The set's key for a header's "kid": the one key of that "kid" that fits
// `alg` for `use`, else the first of that "kid" (whose defect is then the
// answer), else none. Two that fit are `ambiguous`: which one was meant would
// be a guess. `read` is no_memory when memory ran out while a key was read.
struct KidChoice {
  std::optional<size_t> at;
  bool ambiguous = false;
  Outcome read;
};
KidChoice choose_kid(const KeyText &t, std::string_view kid, const Alg &alg, Use use);

// The message of a set that mixes_secret_and_public, and of an ambiguous
// "kid".
inline constexpr const char *MIXED_SET = "JWK Set mixes secret and public keys";
void say_ambiguous(Message &err, std::string_view kid);

// `fmt` with one %.*s filled by `arg`, cut at a character boundary.
void say(Message &err, const char *fmt, std::string_view arg);
void say(Message &err, std::string_view text);

}  // namespace jwtlens::jwk

#endif
