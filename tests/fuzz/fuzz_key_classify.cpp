// jwt_key_inspect of any text: the frame's invariants, result_out, and one of
// the documented classifications; and the certificate reader on the same
// bytes.
#include "fuzz_support.h"
#include "jwt/jwk.h"
#include "jwt/key_reader.h"

using namespace jwtlens::fuzz;

// The certificate reader on the bare bytes: a key it takes is the tail of a
// 44-byte Ed25519 SubjectPublicKeyInfo inside them.
void check_certificate_reader(const uint8_t *data, size_t size) {
  jwtlens::keys::KeyNumbers num;
  // A refusal or a key of another form ends the check here, so only accepted Ed25519 keys are
  // compared with the input.
  if (!jwtlens::keys::read_certificate(std::span(data, size), num).ok() ||
      num.form != jwtlens::keys::KeyForm::ed25519)
    return;
  const std::span<const uint8_t> key = num.ed25519;
  static constexpr std::array<uint8_t, 12> prefix = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                                     0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
  std::vector<uint8_t> spki(prefix.begin(), prefix.end());
  spki.insert(spki.end(), key.begin(), key.end());
  // The size test comes first so that data[0] is not read from an empty input. std::search returns
  // data + size when the sequence is absent, so prefix and key must lie next to each other in the
  // input.
  require(size > 2 && data[0] == 0x30 &&
              std::search(data, data + size, spki.begin(), spki.end()) != data + size,
          "certificate key not from a SubjectPublicKeyInfo of the input");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // This call gets the whole input, including bytes after a NUL, whereas the text check below
  // stops at the first NUL.
  check_certificate_reader(data, size);
  // With one field the key is never null: an empty input, or one that starts with a NUL, gives the
  // empty string.
  const Fields f(data, size, 1);
  const char *key = f.arg(0);
  const char *stored = nullptr;
  const std::string first =
      run_op([&] { return jwt_key_inspect(key, &stored); }, "jwt_key_inspect");
  require(stored == jwtlens::g_out.data(), "result_out does not receive g_out");
  // The second call passes null for result_out, which must not change the answer. Both results are
  // copies made by run_op, because each call publishes in the same g_out.
  const std::string second =
      run_op([&] { return jwt_key_inspect(key, nullptr); }, "jwt_key_inspect");
  require(first == second, "same key, different answer", first + "\n" + second);

  const jwtlens::JsonDoc doc = parse_result(first);
  const std::string type = str_member(doc, "type");
  const std::string hint = str_member(doc, "alg_hint");
  const std::string names = member_names(doc);
  namespace jwk = jwtlens::jwk;
  // The key text is read again here, and its form selects which shape the answer must have.
  jwk::KeyText json_key;
  jwk::read_key_text(key, json_key);
  if (json_key.form == jwk::Form::set) {
    // A set that mixes secret and public keys says so, with "ok" 0.
    const bool mixed = jwk::mixes_secret_and_public(json_key);
    require(names == (mixed ? "ok,type,error,keys" : "ok,type,keys") && type == "jwk_set" &&
                int_member(doc, "ok") == (mixed ? 0 : 1),
            "set shape", first);
    return 0;
  }
  // A bad form after a leading blank, such as a space before {"a":1}, is left out here and goes on
  // to the secret and PEM checks.
  if (json_key.form == jwk::Form::jwk || json_key.form == jwk::Form::not_json ||
      (json_key.form == jwk::Form::bad && !json_key.leading_blank)) {
    // Even a text of form jwk may be answered as invalid, but not_json and bad must be.
    if (type == "invalid") {
      require(names == "ok,type,alg_hint" && hint == "HS256" && int_member(doc, "ok") == 0,
              "invalid JSON key shape", first);
    } else {
      require(json_key.form == jwk::Form::jwk && names == "ok,type,bits,alg_hint" &&
                  int_member(doc, "ok") == 1 && int_member(doc, "bits") > 0,
              "JWK shape", first);
    }
    return 0;
  }
  // Any PEM armour is a key or invalid, never a secret.
  const bool pem =
      key && (std::strstr(key, "BEGIN PUBLIC KEY") || std::strstr(key, "BEGIN PRIVATE KEY") ||
              std::strstr(key, "-----BEGIN "));
  if (type == "secret" || type == "invalid") {
    require(names == "ok,type,alg_hint" && hint == "HS256", "secret or invalid shape", first);
    require((type == "secret") == !pem, "only texts without the markers are secrets", first);
    require(int_member(doc, "ok") == (type == "secret" ? 1 : 0), "ok flag", first);
    return 0;
  }
  require(pem, "a key type without a PEM marker", first);
  require(names == "ok,type,bits,alg_hint" && int_member(doc, "ok") == 1, "key shape", first);
  // The check above has aborted unless pem is true, so key is not null here.
  const bool priv = std::strstr(key, "BEGIN PRIVATE KEY") || jwtlens::keys::has_private_block(key);
  const std::string suffix = priv ? "_private" : "_public";
  const int64_t bits = int_member(doc, "bits");
  if (type == "ed25519" + suffix) {
    require(bits == 256 && hint == "EdDSA", "Ed25519 size and hint", first);
  } else if (type == "rsa" + suffix) {
    require(bits > 0 && hint == "RS256", "RSA size and hint", first);
  } else {
    require(type == "ec" + suffix && bits > 0 && (hint == "ES256" || hint.empty()),
            "EC type, size and hint", first);
  }
  return 0;
}
