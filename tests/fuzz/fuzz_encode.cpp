// jwt_encode of any header, payload, key text and descriptor (the input's
// first four NUL-separated texts; missing ones are null). Besides the frame's
// invariants and the shape of the answer, a token it makes must carry the
// header and payload as JSON objects and the header's algorithm; HMAC and
// Ed25519 signatures must equal OpenSSL's, and RSA and ECDSA ones must pass
// jwt_verify under the same key.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <strings.h>

#include <memory>

#include "fuzz_support.h"
#include "jwt/jwk.h"
#include "jwt/key_reader.h"
#include "jwt/keys.h"

using namespace jwtlens::fuzz;

namespace {

constexpr char TOO_LARGE[] = "{\"ok\":0,\"error\":\"header or payload too large\"}";
constexpr char FALLBACK_FAILED[] = "{\"ok\":0}";
constexpr char FALLBACK_SIGNED[] = "{\"ok\":0,\"error\":\"serialize\"}";
constexpr size_t INPUT_MAX = 16383;

bool is_one_of(const std::string &alg, std::initializer_list<const char *> names) {
  for (const char *n : names)
    if (strcasecmp(alg.c_str(), n) == 0) return true;
  return false;
}

struct Parts {
  std::string header, payload, signature;
};

Parts cut_token(const std::string &token) {
  const size_t dot1 = token.find('.');
  const size_t dot2 = dot1 == std::string::npos ? dot1 : token.find('.', dot1 + 1);
  require(dot2 != std::string::npos && token.find('.', dot2 + 1) == std::string::npos,
          "token without exactly three parts", token);
  return {token.substr(0, dot1), token.substr(dot1 + 1, dot2 - dot1 - 1), token.substr(dot2 + 1)};
}

// A part must decode to a JSON object; returns the parsed object's document.
jwtlens::JsonDoc part_object(const std::string &part, const std::string &token) {
  const std::optional<std::string> json = unb64u(part);
  require(json.has_value(), "token part is not base64url", token);
  jwtlens::JsonDoc doc = jwtlens::parse_json(json->data(), json->size());
  require(jwtlens::object_root(doc) != nullptr, "token part is not a JSON object", token);
  return doc;
}

std::string hmac_peer(const std::string &alg, std::string_view secret, const std::string &input) {
  const EVP_MD *md = is_one_of(alg, {"HS256"})   ? EVP_sha256()
                     : is_one_of(alg, {"HS384"}) ? EVP_sha384()
                                                 : EVP_sha512();
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac;
  unsigned len = 0;
  require(HMAC(md, secret.data(), static_cast<int>(secret.size()),
               reinterpret_cast<const unsigned char *>(input.data()), input.size(), mac.data(),
               &len) != nullptr,
          "OpenSSL HMAC failed");
  return std::string(reinterpret_cast<const char *>(mac.data()), len);
}

std::optional<std::string> ed25519_peer(std::string_view seed, const std::string &input) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                   reinterpret_cast<const unsigned char *>(seed.data()), 32),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string sig(64, '\0');
  size_t len = sig.size();
  require(
      key && ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
          EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(sig.data()), &len,
                         reinterpret_cast<const unsigned char *>(input.data()), input.size()) == 1,
      "OpenSSL could not sign");
  return sig;
}

// The seed that an Ed25519 key text stands for, when it is hex or base64url.
std::optional<std::string> raw_seed(const char *key) {
  const std::string_view k(key);
  if (k.size() == 64) {
    if (k.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
      return std::nullopt;
    std::string seed;
    for (size_t i = 0; i < 64; i += 2)
      seed += static_cast<char>(std::stoi(std::string(k.substr(i, 2)), nullptr, 16));
    return seed;
  }
  if (k.empty() || k.find("BEGIN") != std::string_view::npos) return std::nullopt;
  std::optional<std::string> seed = unb64u(k);
  if (!seed || seed->size() != 32) return std::nullopt;
  return seed;
}

// jwt_verify of the token under the key it was signed with, read by the same
// kind: whatever else it says, the signature itself must hold.
void check_verifies(const std::string &token, const char *key, const std::string &kind) {
  jwtlens::MutDoc doc(yyjson_mut_doc_new(nullptr));
  yyjson_mut_val *root = yyjson_mut_obj(doc.get());
  yyjson_mut_doc_set_root(doc.get(), root);
  yyjson_mut_obj_add_strcpy(doc.get(), root, "kind", kind.c_str());
  jwtlens::HeapText descriptor(yyjson_mut_write(doc.get(), 0, nullptr));
  if (!descriptor) return;  // a kind cut inside a UTF-8 character
  const std::string answer = run_op(
      [&] { return jwt_verify(token.c_str(), key, descriptor.get(), nullptr); }, "jwt_verify");
  const jwtlens::JsonDoc a = parse_result(answer);
  const std::string detail = str_member(a, "detail");
  require(
      detail != "RSA verify failed" && detail != "ECDSA verify failed" && detail != "HMAC mismatch",
      "jwt_verify refuses a signature jwt_encode made", token + "\n" + answer);
}

// The secret of an "oct" JWK text: its "k", decoded.
std::optional<std::string> jwk_secret(const jwtlens::jwk::KeyText &text) {
  if (text.form != jwtlens::jwk::Form::jwk) return std::nullopt;
  yyjson_val *k = yyjson_obj_get(text.root, "k");
  if (!yyjson_is_str(k)) return std::nullopt;
  return unb64u(std::string_view(yyjson_get_str(k), yyjson_get_len(k)));
}

// A kind text with the same words as `kind`.
std::string kind_text(const jwtlens::KeyKind &kind) {
  std::string text = kind.private_key ? "private_" : "";
  if (kind.der_b64url) {
    text += "der_b64url";
  } else if (kind.b64url_secret) {
    text += "b64url";
  }
  return text.empty() && kind.named ? "named" : text;
}

// A private key text carries its public point or modulus beside the secret,
// and the loader does not compare them: a damaged text can sign with one key
// and verify with another. Only a consistent pair must round-trip.
bool key_pair_consistent(const char *key, const jwtlens::KeyKind &kind) {
  jwtlens::keys::ReadKey read;
  jwtlens::crypto::Key pk;
  return jwtlens::keys::read_key(key, {kind.private_key, kind.der_b64url}, read).ok() &&
         read.num.form != jwtlens::keys::KeyForm::ed25519 &&
         jwtlens::keys::load_numbers(read.num, pk).ok() && jwtlens::crypto::is_pair(pk, pk);
}

void check_signed(const Fields &f, const std::string &text) {
  const jwtlens::JsonDoc doc = parse_result(text);
  require(member_names(doc) == "ok,token,alg", "success members", text);
  const std::string token = str_member(doc, "token");
  const std::string alg = str_member(doc, "alg");
  const Parts p = cut_token(token);
  const jwtlens::JsonDoc header = part_object(p.header, token);
  part_object(p.payload, token);
  yyjson_val *header_alg = yyjson_obj_get(jwtlens::object_root(header), "alg");
  // Cut at 31 bytes, and as a C string at a NUL that an escape put inside.
  require(yyjson_is_str(header_alg) && std::string(yyjson_get_str(header_alg)).substr(0, 31) == alg,
          "\"alg\" is not the header's own", text);

  const std::string input = p.header + "." + p.payload;
  const std::optional<std::string> sig = unb64u(p.signature);
  require(sig.has_value(), "signature part is not base64url", token);
  if (is_one_of(alg, {"none"})) {
    require(sig->empty(), "an unsigned token with a signature", token);
    return;
  }
  require(!sig->empty(), "a signed token without a signature", token);

  const char *key = f.arg(2);
  const jwtlens::KeyKind kind = jwtlens::parse_key_format(f.arg(3)).kind;
  jwtlens::jwk::KeyText json_key;
  jwtlens::jwk::read_key_text(key, json_key);
  if (jwtlens::jwk::is_json_key(json_key)) {
    // A JWK's pair was checked when it was read, so whatever signed verifies.
    if (is_one_of(alg, {"HS256", "HS384", "HS512"}) && json_key.form == jwtlens::jwk::Form::jwk) {
      const std::optional<std::string> secret = jwk_secret(json_key);
      require(secret.has_value(), "HMAC under a JWK without a readable \"k\"", text);
      require(*sig == hmac_peer(alg, *secret, input), "HMAC differs from OpenSSL's", token);
    }
    check_verifies(token, key, "");
    return;
  }
  if (is_one_of(alg, {"HS256", "HS384", "HS512"})) {
    require(key != nullptr, "HMAC without a key", text);
    const std::optional<std::string> secret = kind.b64url_secret ? unb64u(key) : std::string(key);
    require(secret.has_value(), "HMAC under a secret that does not decode", text);
    require(*sig == hmac_peer(alg, *secret, input), "HMAC differs from OpenSSL's", token);
    check_verifies(token, key, kind_text(kind));
  } else if (is_one_of(alg, {"EdDSA", "Ed25519"})) {
    if (const std::optional<std::string> seed = raw_seed(key))
      require(*sig == ed25519_peer(*seed, input), "Ed25519 signature differs from OpenSSL's",
              token);
  } else {
    const jwtlens::KeyKind load_kind = kind.named ? kind : jwtlens::PEM_PRIVATE;
    if (key_pair_consistent(key, load_kind)) check_verifies(token, key, kind_text(load_kind));
  }
}

void check_answer(const Fields &f, const std::string &text) {
  const size_t header_len = f.text(0) ? f.text(0)->size() : 0;
  const size_t payload_len = f.text(1) ? f.text(1)->size() : 0;
  const bool too_large = header_len > INPUT_MAX || payload_len > INPUT_MAX;
  require((text == TOO_LARGE) == too_large, "the too-large answer", text);
  if (too_large || text == FALLBACK_FAILED || text == FALLBACK_SIGNED) return;
  const jwtlens::JsonDoc doc = parse_result(text);
  if (int_member(doc, "ok") == 1) return check_signed(f, text);
  require(member_names(doc) == "ok,error" && int_member(doc, "ok") == 0 &&
              !str_member(doc, "error").empty(),
          "failure shape", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Fields f(data, size, 4);
  const auto encode = [&] { return jwt_encode(f.arg(0), f.arg(1), f.arg(2), f.arg(3)); };
  const std::string first = run_op(encode, "jwt_encode");
  const std::string second = run_op(encode, "jwt_encode");
  check_answer(f, first);
  if (first != second) {
    // Only ECDSA draws a fresh nonce: the same token but for its signature.
    const jwtlens::JsonDoc a = parse_result(first), b = parse_result(second);
    const std::string alg = str_member(a, "alg");
    require(is_one_of(alg, {"ES256", "ES384", "ES512"}) && int_member(a, "ok") == 1 &&
                int_member(b, "ok") == 1 && str_member(b, "alg") == alg,
            "same input, different answer", first + "\n" + second);
    const Parts pa = cut_token(str_member(a, "token")), pb = cut_token(str_member(b, "token"));
    require(pa.header == pb.header && pa.payload == pb.payload,
            "two ECDSA tokens of one input differ before the signature", first + "\n" + second);
    check_answer(f, second);
  }
  return 0;
}
