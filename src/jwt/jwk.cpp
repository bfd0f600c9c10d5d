/*
 * Reads JSON Web Keys and key sets and decides whether a key may serve an algorithm. read_key_text
 * sorts a text by form and keeps the parsed document in a KeyText; parse_jwk turns one object into
 * a Jwk through a reader chosen by kty, and fits checks that Jwk against an algorithm and a use.
 * choose_kid runs both over the entries of a set. parse_jwk and fits explain a refusal in a
 * Message, while want of memory is told apart through the read outcome. The kid, alg and use of a
 * Jwk are views into the parsed document, which must outlive them.
 */
#include "jwt/jwk.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/wiping_alloc.h"
#include "jwt/base64url.h"
#include "jwt/ct.h"
#include "jwt/text.h"

namespace jwtlens::jwk {

// ---------------------------------------------------------------- messages

void say(Message &err, std::string_view text) { copy_cut(err, text); }

// `fmt` must hold exactly one "%.*s", which takes a length and a pointer, so `arg` needs no NUL
// behind it. A NUL inside `arg` ends the printed part early.
void say(Message &err, const char *fmt, std::string_view arg) {
  // The final cut at 127 bytes lies well inside this buffer, so a cut made
  // by snprintf never reaches the text kept.
  std::array<char, 4 * MESSAGE_CAPACITY> buf;
  const int n =
      std::snprintf(buf.data(), buf.size(), fmt, static_cast<int>(arg.size()), arg.data());
  // A negative n means that formatting failed and leaves an empty message. Otherwise the length is
  // measured in the buffer, because n counts what the uncut text would have needed.
  copy_cut(err, std::string_view(buf.data(), n < 0 ? 0 : std::strlen(buf.data())));
}

namespace {

void missing(Message &err, std::string_view name) { say(err, "JWK member \"%.*s\" missing", name); }

// ---------------------------------------------------------------- members

std::string_view text_of(yyjson_val *v) { return {yyjson_get_str(v), yyjson_get_len(v)}; }

// Every member a JWK may carry that this reader looks at. A name given twice
// is refused: which of the two counts would be a guess.
constexpr const char *KNOWN[] = {"kty", "kid", "alg", "use", "key_ops", "crv", "k",
                                 "n",   "e",   "d",   "p",   "q",       "dp",  "dq",
                                 "qi",  "x",   "y",   "oth", "keys"};

// Walks the whole object, because yyjson keeps repeated names and a lookup by name returns one
// match only.
size_t count_members(yyjson_val *obj, const char *name) {
  size_t count = 0;
  yyjson_obj_iter it = yyjson_obj_iter_with(obj);
  while (yyjson_val *key = yyjson_obj_iter_next(&it)) count += yyjson_equals_str(key, name);
  return count;
}

// Must run before any member is read, since the lookups that follow would silently pass over a
// second value. Names outside KNOWN may repeat, as nothing here reads them.
bool unique_members(yyjson_val *obj, Message &err) {
  for (const char *name : KNOWN) {
    if (count_members(obj, name) > 1) {
      say(err, "JWK member \"%.*s\" repeated", name);
      return false;
    }
  }
  return true;
}

// An optional string member: nothing when absent, false when not a string.
bool string_member(yyjson_val *obj, const char *name, std::optional<std::string_view> &out,
                   Message &err) {
  yyjson_val *v = yyjson_obj_get(obj, name);
  if (!v) return true;
  if (!yyjson_is_str(v)) {
    say(err, "JWK member \"%.*s\" not a string", name);
    return false;
  }
  // A view into the document, not a copy.
  out = text_of(v);
  return true;
}

// Strict base64url: the alphabet alone, no padding, and no set bits left
// over past the last whole byte, so that one number has one spelling. False
// also when its bytes found no memory, with `read` no_memory.
bool strict_decode(std::string_view s, Number &out, Outcome &read) {
  // A length of 4k + 1 would end in a lone digit, whose 6 bits are too few for a byte.
  if (s.find('=') != std::string_view::npos || s.size() % 4 == 1) return false;
  WipedHeap buf(b64url::decoded_max(s.size()));
  if (!buf) {
    read = NO_MEMORY;
    return false;
  }
  const std::optional<size_t> len = b64url::decode(s, buf.span());
  if (!len) return false;
  if (s.size() % 4 != 0) {
    // The last digit's value, without a branch or an index on it (the
    // decode above has checked that it is a digit).
    const uint32_t c = static_cast<unsigned char>(s.back());
    // The ranges do not overlap, so at most one mask lets its value through and the OR picks it
    // out: 'b' gives 27.
    const uint32_t value = (ct::in_range(c, 'A', 'Z') & (c - 'A')) |
                           (ct::in_range(c, 'a', 'z') & (c - 'a' + 26)) |
                           (ct::in_range(c, '0', '9') & (c - '0' + 52)) |
                           (ct::equals(c, '-') & 62) | (ct::equals(c, '_') & 63);
    // Two digits in the last group carry 12 bits for one byte, leaving 4 over; three carry 18 bits
    // for two bytes, leaving 2. "AQ" ends in the value 16 and decodes to the byte 1. "AR" ends in
    // 17, would give the same byte, and is refused for its set low bit.
    const unsigned spare = s.size() % 4 == 2 ? 0x0f : 0x03;
    if ((value & spare) != 0) return false;
  }
  // Handed over only after the last check, so a refused text leaves `out` as it was.
  out.buf = std::move(buf);
  out.len = *len;
  return true;
}

enum class Need : uint8_t { required, optional };

// A base64url member of min to max bytes. Absent and optional leaves `out`
// empty.
bool number(yyjson_val *obj, const char *name, Need need, size_t min, size_t max, Number &out,
            Outcome &read, Message &err) {
  yyjson_val *v = yyjson_obj_get(obj, name);
  if (!v) {
    if (need == Need::optional) return true;
    missing(err, name);
    return false;
  }
  if (!yyjson_is_str(v)) {
    say(err, "JWK member \"%.*s\" not a string", name);
    return false;
  }
  if (!strict_decode(text_of(v), out, read)) {
    // strict_decode returns false both for bad text and for want of memory; `read` tells the two
    // apart here and later in choose_kid.
    if (read.no_memory())
      say(err, "out of memory");
    else
      say(err, "JWK member \"%.*s\" not base64url", name);
    return false;
  }
  // The limits count decoded bytes: 43 digits make 32 bytes. `out` is already filled when the
  // length is refused, so callers must go by the return value.
  if (out.len < min || out.len > max) {
    say(err, "JWK member \"%.*s\" has the wrong length", name);
    return false;
  }
  return true;
}

// RFC 7518 writes public integers in their shortest form.
bool shortest(const Number &num, const char *name, Message &err) {
  // 65537 is "AQAB", the bytes 01 00 01; "AAEAAQ" is the same number with a zero byte in front and
  // is refused.
  if (num.len > 0 && num.buf.data()[0] == 0) {
    say(err, "JWK member \"%.*s\" has a leading zero", name);
    return false;
  }
  return true;
}

// An absent member leaves has_ops false, which fits takes as no restriction. An empty array sets
// has_ops with neither flag, so such a key serves neither use. Other operation names are passed
// over.
bool key_ops(yyjson_val *obj, Jwk &out, Message &err) {
  yyjson_val *ops = yyjson_obj_get(obj, "key_ops");
  if (!ops) return true;
  // For a value that is not an array this is already false and the loop below does not run.
  bool strings = yyjson_is_arr(ops);
  size_t i, max;
  yyjson_val *op;
  yyjson_arr_foreach(ops, i, max, op) {
    strings = strings && yyjson_is_str(op);
    if (yyjson_equals_str(op, "verify")) out.op_verify = true;
    if (yyjson_equals_str(op, "sign")) out.op_sign = true;
  }
  if (!strings) {
    say(err, "JWK member \"key_ops\" not an array of strings");
    return false;
  }
  out.has_ops = true;
  return true;
}

// ---------------------------------------------------------------- by kty

bool read_oct(yyjson_val *obj, Jwk &out, Message &err) {
  // The one secret both signs and verifies, so the key counts as private from the start, as the
  // signing check in fits requires.
  out.is_private = true;
  return number(obj, "k", Need::required, 1, SECRET_MAX, out.k, out.read, err);
}

bool read_rsa(yyjson_val *obj, Jwk &out, Message &err) {
  // Refused, not skipped: it describes primes beyond p and q, and nothing below would take them
  // into account.
  if (yyjson_obj_get(obj, "oth")) {
    say(err, "JWK member \"oth\" unsupported");
    return false;
  }
  // The modulus comes first because its length bounds the private numbers below.
  if (!number(obj, "n", Need::required, RSA_MIN_BYTES, RSA_MAX_BYTES, out.n, out.read, err) ||
      !shortest(out.n, "n", err) ||
      !number(obj, "e", Need::required, 1, RSA_E_MAX_BYTES, out.e, out.read, err) ||
      !shortest(out.e, "e", err))
    return false;
  // Private numbers are at most as long as the modulus; whether they fit it
  // is the seam's check.
  const size_t max = out.n.len;
  struct Member {
    const char *name;
    Number *num;
  };
  // The entries point at the fields of `out`, so one loop fills all six. With a 256-byte modulus
  // each may take 1 to 256 bytes. Leading zeros are accepted in these; only n and e go through
  // `shortest`.
  const Member priv[] = {{"d", &out.d},   {"p", &out.p},   {"q", &out.q},
                         {"dp", &out.dp}, {"dq", &out.dq}, {"qi", &out.qi}};
  for (const Member &m : priv)
    if (!number(obj, m.name, Need::optional, 1, max, *m.num, out.read, err)) return false;
  const bool crt = out.p.present() || out.q.present() || out.dp.present() || out.dq.present() ||
                   out.qi.present();
  // Without this, a key carrying p or dp but no d would pass as public, since is_private below is
  // taken from d alone.
  if (crt && !out.d.present()) {
    missing(err, "d");
    return false;
  }
  // The primes come as a pair, or not at all (then they are derived).
  if (out.p.present() != out.q.present()) {
    missing(err, out.p.present() ? "q" : "p");
    return false;
  }
  out.is_private = out.d.present();
  return true;
}

bool read_curve(yyjson_val *obj, Kty kty, Jwk &out, Message &err) {
  yyjson_val *crv = yyjson_obj_get(obj, "crv");
  if (!crv) {
    missing(err, "crv");
    return false;
  }
  if (!yyjson_is_str(crv)) {
    say(err, "JWK member \"crv\" not a string");
    return false;
  }
  struct Name {
    const char *name;
    Kty kty;
    Curve crv;
  };
  constexpr Name CURVES[] = {{"P-256", Kty::ec, Curve::p256},
                             {"P-384", Kty::ec, Curve::p384},
                             {"P-521", Kty::ec, Curve::p521},
                             {"secp256k1", Kty::ec, Curve::secp256k1},
                             {"Ed25519", Kty::okp, Curve::ed25519}};
  // Both the kty and the name must match, so "Ed25519" under EC, or "P-256" under OKP, ends at the
  // unsupported message.
  for (const Name &c : CURVES)
    if (c.kty == kty && yyjson_equals_str(crv, c.name)) {
      out.crv = c.crv;
      return true;
    }
  say(err, "unsupported JWK crv \"%.*s\"", text_of(crv));
  return false;
}

// EC and OKP: the curve fixes every length.
bool read_curve_key(yyjson_val *obj, Kty kty, Jwk &out, Message &err) {
  if (!read_curve(obj, kty, out, err)) return false;
  // Serves as minimum and maximum alike, so coordinates keep their leading zeros, unlike the RSA
  // integers: a P-521 x is 66 bytes even when its number is small.
  const size_t n = curve_bytes(out.crv);
  if (!number(obj, "x", Need::required, n, n, out.x, out.read, err)) return false;
  if (kty == Kty::ec && !number(obj, "y", Need::required, n, n, out.y, out.read, err)) return false;
  if (!number(obj, "d", Need::optional, n, n, out.d, out.read, err)) return false;
  out.is_private = out.d.present();
  return true;
}

}  // namespace

// The size of a coordinate or private number, rounded up to whole bytes: 521 bits need 66, as 65
// hold only 520.
size_t curve_bytes(Curve c) {
  switch (c) {
    case Curve::p256:
    case Curve::secp256k1:
    case Curve::ed25519:
      return 32;
    case Curve::p384:
      return 48;
    case Curve::p521:
      return 66;
    case Curve::none:
      break;
  }
  return 0;
}

// Any value without a case of its own, ed25519 and none included, comes out as p256. Callers must
// therefore know that the key is EC, as kind_fits does by testing kty first.
crypto::Curve ec_curve(Curve c) {
  return c == Curve::p384        ? crypto::Curve::p384
         : c == Curve::p521      ? crypto::Curve::p521
         : c == Curve::secp256k1 ? crypto::Curve::k256
                                 : crypto::Curve::p256;
}

// `out` should be a fresh Jwk: absent members leave their fields alone, and a refusal partway
// leaves the fields already read in place.
bool parse_jwk(yyjson_val *obj, Jwk &out, Message &err) {
  if (!yyjson_is_obj(obj)) {
    say(err, "JWK not an object");
    return false;
  }
  if (!unique_members(obj, err)) return false;
  yyjson_val *kty = yyjson_obj_get(obj, "kty");
  if (!kty) {
    missing(err, "kty");
    return false;
  }
  if (!yyjson_is_str(kty)) {
    say(err, "JWK member \"kty\" not a string");
    return false;
  }
  if (!string_member(obj, "kid", out.kid, err) || !string_member(obj, "alg", out.alg, err) ||
      !string_member(obj, "use", out.use, err) || !key_ops(obj, out, err))
    return false;

  // kty names compare exactly, so "rsa" ends at the unsupported message.
  if (yyjson_equals_str(kty, "oct")) {
    out.kty = Kty::oct;
    return read_oct(obj, out, err);
  }
  if (yyjson_equals_str(kty, "RSA")) {
    out.kty = Kty::rsa;
    return read_rsa(obj, out, err);
  }
  if (yyjson_equals_str(kty, "EC")) {
    out.kty = Kty::ec;
    return read_curve_key(obj, Kty::ec, out, err);
  }
  if (yyjson_equals_str(kty, "OKP")) {
    out.kty = Kty::okp;
    return read_curve_key(obj, Kty::okp, out, err);
  }
  say(err, "unsupported JWK kty \"%.*s\"", text_of(kty));
  return false;
}

// ---------------------------------------------------------------- key texts

bool ParsedText::read(const char *text, size_t len) {
  // False means want of memory alone. A syntax error returns true without a document, which
  // read_key_text sees as a null root.
  yyjson_read_err err;
  // With no flags set yyjson does not write to its input, which makes the const_cast sound. Its
  // own copy of the text holds key material, hence the wiping allocator.
  doc_ = yyjson_read_opts(const_cast<char *>(text), len, 0, &WIPING_ALLOCATOR, &err);
  return doc_ || err.code != YYJSON_READ_ERROR_MEMORY_ALLOCATION;
}

// A null text, or one that does not open with '{' after the byte order mark and blanks, leaves
// `out` untouched.
void read_key_text(const char *key_text, KeyText &out) {
  if (!key_text) return;
  constexpr std::string_view BOM = "\xef\xbb\xbf";
  const size_t bom = std::string_view(key_text).starts_with(BOM) ? BOM.size() : 0;
  // strchr also finds the terminating NUL, so the second test in the loop is what stops it at the
  // end of the text.
  size_t start = bom;
  while (std::strchr(" \t\r\n", key_text[start]) && key_text[start] != '\0') ++start;
  if (key_text[start] != '{') return;
  // A byte order mark counts as well: with a mark and no blanks, start is 3.
  out.leading_blank = start > 0;
  // Stands until a later step proves better, so the early returns for a text too long, out of
  // memory or an unusable "keys" all report it.
  out.form = Form::bad;

  // Looking one byte past the limit is enough to tell that a text is too long, without measuring
  // the rest. The view leaves out the mark but keeps the blanks.
  const std::string_view json(key_text + bom, strnlen(key_text + bom, TEXT_MAX + 1));
  if (json.size() > TEXT_MAX) return;
  out.json = json;
  if (!out.doc.read(json.data(), json.size())) {
    out.read = NO_MEMORY;
    return;
  }
  out.root = out.doc.root();
  if (!out.root) {
    out.form = Form::not_json;
    return;
  }
  if (!yyjson_is_obj(out.root)) {
    out.root = nullptr;
    return;
  }
  // Tested before "keys", so an object with both is read as a single key.
  if (yyjson_obj_get(out.root, "kty")) {
    out.form = Form::jwk;
    return;
  }
  yyjson_val *keys = yyjson_obj_get(out.root, "keys");
  if (!keys) return;
  bool objects = yyjson_is_arr(keys);
  size_t i, max;
  yyjson_val *entry;
  yyjson_arr_foreach(keys, i, max, entry) objects = objects && yyjson_is_obj(entry);
  // An empty array passes, as a set without entries.
  if (!objects || count_members(out.root, "keys") > 1) return;
  out.keys = keys;
  out.form = Form::set;
}

// Zero for a single JWK too, since `keys` is set only together with Form::set; loops over the
// entries then do nothing.
size_t set_size(const KeyText &t) { return t.keys ? yyjson_arr_size(t.keys) : 0; }

yyjson_val *set_entry(const KeyText &t, size_t i) { return yyjson_arr_get(t.keys, i); }

// A kid that is not a string counts as none here, whereas parse_jwk refuses the entry for it.
std::optional<std::string_view> entry_kid(yyjson_val *entry) {
  yyjson_val *kid = yyjson_obj_get(entry, "kid");
  if (!yyjson_is_str(kid)) return std::nullopt;
  return text_of(kid);
}

// Entries without a string kty count on neither side; any string but "oct", even an unknown one,
// counts as the other side.
bool mixes_secret_and_public(const KeyText &t) {
  bool secret = false, other = false;
  for (size_t i = 0; i < set_size(t); ++i) {
    yyjson_val *kty = yyjson_obj_get(set_entry(t, i), "kty");
    if (!yyjson_is_str(kty)) continue;
    const bool oct = yyjson_equals_str(kty, "oct");
    secret = secret || oct;
    other = other || !oct;
  }
  return secret && other;
}

// Goes by the presence of a member, not its type or value, so "d": null counts, and so does an
// entry that parse_jwk would refuse.
bool holds_private_member(const KeyText &t) {
  auto is_private = [](yyjson_val *key) {
    if (yyjson_equals_str(yyjson_obj_get(key, "kty"), "oct")) return true;
    for (const char *name : {"d", "p", "q", "dp", "dq", "qi", "k"})
      if (yyjson_obj_get(key, name)) return true;
    return false;
  };
  if (t.form == Form::jwk) return is_private(t.root);
  for (size_t i = 0; i < set_size(t); ++i)
    if (is_private(set_entry(t, i))) return true;
  return false;
}

void say_ambiguous(Message &err, std::string_view kid) {
  say(err, "JWK Set has two keys with kid \"%.*s\"", kid);
}

std::optional<std::string_view> header_kid(yyjson_val *header) {
  yyjson_val *kid = yyjson_obj_get(header, "kid");
  if (!yyjson_is_str(kid)) return std::nullopt;
  return text_of(kid);
}

// ---------------------------------------------------------------- binding

namespace {

bool kind_fits(const Jwk &key, const Alg &alg) {
  switch (alg.family) {
    case Family::hmac:
      return key.kty == Kty::oct;
    case Family::ed25519:
      return key.kty == Kty::okp && key.crv == Curve::ed25519;
    case Family::rsa:
    case Family::rsa_pss:
    case Family::refused:
      return key.kty == Kty::rsa;
    // The curve is compared as well as the kty, because P-256 and secp256k1 keys have the same
    // lengths and would otherwise stand in for each other.
    case Family::ecdsa:
      return key.kty == Kty::ec && ec_curve(key.crv) == alg.curve;
    case Family::unsecured:
      break;
  }
  return false;
}

// The JWK's "alg" names the same algorithm (names compare ignoring case, as
// everywhere in this library): "RS256" never serves PS256, nor the reverse.
bool same_alg(std::string_view name, const Alg &alg) {
  if (name.find('\0') != std::string_view::npos) return false;
  return ascii_ieq(name.data(), alg.name);  // yyjson strings end in a NUL
}

}  // namespace

// Stops at the first refusal, which is the one `err` names. The members alg, use and key_ops bind
// only a key that carries them; the other checks hold regardless.
bool fits(const Jwk &key, const Alg &alg, Use use, Message &err) {
  if (!kind_fits(key, alg)) {
    say(err, "key does not match algorithm");
    return false;
  }
  // RFC 7518 3.2: an HMAC key at least as long as the hash's output.
  if (key.kty == Kty::oct && key.k.len < crypto::hash_size(alg.hash)) {
    // HS256 needs 32 bytes: a secret of 31 is refused.
    say(err, "JWK \"oct\" key shorter than the hash");
    return false;
  }
  if (key.alg && !same_alg(*key.alg, alg)) {
    say(err, "JWK alg \"%.*s\" does not match algorithm", *key.alg);
    return false;
  }
  // Compared exactly, unlike alg: "SIG" is refused.
  if (key.use && *key.use != "sig") {
    say(err, "JWK use \"%.*s\" is not \"sig\"", *key.use);
    return false;
  }
  const char *op = use == Use::sign ? "sign" : "verify";
  if (key.has_ops && !(use == Use::sign ? key.op_sign : key.op_verify)) {
    say(err, "JWK key_ops lacks \"%.*s\"", op);
    return false;
  }
  // Naming "d" is right for each key that gets here, as read_oct marks every oct key private.
  if (use == Use::sign && !key.is_private) {
    missing(err, "d");
    return false;
  }
  return true;
}

// Prefers an entry that fits over one that merely carries the kid. With the kid on an RSA key at 0
// and a P-256 key at 2, ES256 moves `at` from 0 to 2. When none fits, `at` stays on the first
// entry with the kid; when no entry carries it, `at` stays empty.
KidChoice choose_kid(const KeyText &t, std::string_view kid, const Alg &alg, Use use) {
  KidChoice c;
  std::optional<size_t> fitting;
  for (size_t i = 0; i < set_size(t); ++i) {
    yyjson_val *entry = set_entry(t, i);
    // An entry without a kid differs from every text, even the empty one.
    if (entry_kid(entry) != kid) continue;
    if (!c.at) c.at = i;
    Jwk key;
    Message ignored;
    if (!parse_jwk(entry, key, ignored)) {
      // An entry that does not parse is passed over, but want of memory ends the search: the entry
      // lost might have been the fitting one, or a second that makes the choice ambiguous.
      if (!key.read.no_memory()) continue;
      c.read = NO_MEMORY;
      return c;
    }
    if (!fits(key, alg, use, ignored)) continue;
    // Only entries that fit can clash, so one kid may be shared by keys for different algorithms.
    if (fitting) {
      c.ambiguous = true;
      return c;
    }
    fitting = i;
  }
  if (fitting) c.at = fitting;
  return c;
}

}  // namespace jwtlens::jwk
