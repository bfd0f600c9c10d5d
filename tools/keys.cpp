// Where the tool gets keys: the key options of verify and encode, and the
// key-information command. Every key text lives in a wiping owner.
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "fetch.h"

namespace cli {

namespace {

// Key and secret files usually end in a line break that is not part of them.
void drop_line_break(Wiped &text) {
  size_t n = text.size();
  if (n && text.view()[n - 1] == '\n') n--;
  if (n && text.view()[n - 1] == '\r') n--;
  text.keep(0, n);
}

// --key and --jwks take the key text itself when it begins like one: a file
// is rarely named so, and a key text is never shown as a file name.
bool is_key_text(std::string_view v) {
  const size_t first = v.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return false;
  v.remove_prefix(first);
  return v.substr(0, 10) == "-----BEGIN" || v[0] == '{';
}

// The text of secret option `a`, whose value args holds.
Expected<Wiped> secret_text(std::string_view a, Args &args) {
  if (a == "--secret") return args.secret_value();
  const Expected<std::string_view> v = args.value();
  if (!v.ok()) return v.error();
  if (a == "--secret-file") {
    // The name may be a mistyped secret: messages name the option instead.
    Expected<Wiped> got = read_input(*v, "the file given to --secret-file");
    if (got.ok()) drop_line_break(*got);
    return got;
  }
  const std::string name(*v);
  const char *value = std::getenv(name.c_str());
  // The name may be the secret itself, given by mistake.
  if (!value) return UsageError{"environment variable " + word_shown(name) + " is not set"};
  if (!*value) return UsageError{"environment variable " + word_shown(name) + " is empty"};
  return Wiped(value);
}

}  // namespace

namespace {

// A file holding a control byte other than a blank is binary: every DER key
// has some (its tags), no key text has any. Read without a branch per byte.
bool is_binary(std::string_view bytes) {
  unsigned control = 0;
  for (const char ch : bytes) {
    const unsigned c = static_cast<unsigned char>(ch);
    control |= (c < 0x20) & (c != '\t') & (c != '\n') & (c != '\r');
  }
  return control != 0;
}

}  // namespace

Status KeyInput::load_file(std::string_view path) {
  // A name that is no file may be a key text given in its place.
  const std::string what =
      "key file " + (is_file(path) ? "'" + std::string(path) + "'" : file_name_shown(path));
  Expected<Wiped> got = read_input(path, what, true);
  if (!got.ok()) return got.error();
  const bool binary = is_binary(got->view());
  der = binary ? der_form(got->view()) : std::nullopt;
  if (der) {
    text = pem(got->view(), der->label);  // the form every reader of the library takes
  } else if (binary) {
    return UsageError{what + " is binary but not a DER key or certificate"};
  } else {
    text = std::move(*got);
    drop_line_break(text);
  }
  return {};
}

Expected<bool> KeyInput::take(std::string_view a, Args &args) {
  if (a == "--kind") {
    const Expected<std::string_view> v = args.value();
    if (!v.ok()) return v.error();
    kind = *v;
    return true;
  }
  const bool secret = a == "--secret" || a == "--secret-file" || a == "--secret-env";
  if (!secret && a != "--key" && a != "--jwks") return false;
  if (source != Source::none)
    return UsageError{"give only one of --secret, --secret-file, --secret-env, --key and --jwks"};
  if (secret) {
    Expected<Wiped> got = secret_text(a, args);
    if (!got.ok()) return got.error();
    text = std::move(*got);
    source = Source::secret;
    return true;
  }
  const Expected<std::string_view> v = args.value();
  if (!v.ok()) return v.error();
  source = Source::key_file;
  if (a == "--jwks" && fetch::is_url(*v)) {
    jwks_url = *v;  // fetched once every option is known
    return true;
  }
  if (is_key_text(*v)) {
    text = Args::keep_secret(*v);
  } else if (const Status loaded = load_file(*v); !loaded.ok()) {
    return loaded.error();
  }
  if (a == "--jwks" && !json())
    return UsageError{"--jwks takes a JWK Set, a JSON object with \"keys\" (or its file)"};
  return true;
}

bool KeyInput::json() const {
  const std::string_view t = text.view();
  const size_t first = t.find_first_not_of(" \t\r\n");
  return source == Source::key_file && first != std::string_view::npos && t[first] == '{';
}

std::optional<std::string> KeyInput::jwk_kid() const {
  if (!json()) return std::nullopt;
  // The parsed copy of a private JWK holds its numbers: it lives in a pool
  // that is wiped with its owner.
  const size_t need = yyjson_read_max_memory_usage(text.size(), 0);
  Wiped pool;
  char *room = pool.tail(need);
  pool.commit(need);
  yyjson_alc alc;
  if (!yyjson_alc_pool_init(&alc, room, need)) return std::nullopt;
  yyjson_doc *doc =
      yyjson_read_opts(const_cast<char *>(text.c_str()), text.size(), 0, &alc, nullptr);
  yyjson_val *root = doc ? yyjson_doc_get_root(doc) : nullptr;
  yyjson_val *kid = yyjson_obj_get(root, "kid");
  std::optional<std::string> out;
  if (yyjson_obj_get(root, "kty") && yyjson_is_str(kid))
    out.emplace(yyjson_get_str(kid), yyjson_get_len(kid));
  yyjson_doc_free(doc);
  return out;
}

void KeyInput::warn_short_secret(std::string_view alg) const {
  // RFC 7518 asks for a key as long as the hash; 32 random bytes suit every HS name.
  constexpr size_t SHORT = 32;
  const bool hmac = alg.size() > 2 && (alg[0] | 0x20) == 'h' && (alg[1] | 0x20) == 's';
  if (source != Source::secret || !hmac) return;
  // Base64url gives six bits a digit; "=" gives none.
  const std::string_view t = text.view();
  const size_t digits = t.substr(0, t.find('=')).size();
  const size_t n = kind.find("b64url") != std::string::npos ? digits * 6 / 8 : t.size();
  if (n < SHORT)
    note("warning: the HMAC secret is " + std::to_string(n) + (n == 1 ? " byte" : " bytes") +
         " long; use at least 32 random bytes (openssl rand -hex 32 makes a secret)");
}

Doc KeyInput::inspect() const { return parse(jwt_key_inspect(text.c_str(), nullptr)); }

namespace {

// PKCS#8 of an Ed25519 key: these 16 bytes, then the 32-byte seed.
constexpr std::string_view ED25519_PKCS8_PREFIX(
    "\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20", 16);

// The public key of an Ed25519 private key text, in hexadecimal.
std::optional<std::string> ed25519_public_hex(std::string_view text) {
  const std::optional<Wiped> der = pem_der(text, "PRIVATE KEY");
  if (!der || der->size() != ED25519_PKCS8_PREFIX.size() + JWTLENS_ED25519_SEED_BYTES ||
      der->view().substr(0, ED25519_PKCS8_PREFIX.size()) != ED25519_PKCS8_PREFIX)
    return std::nullopt;
  std::array<uint8_t, JWTLENS_ED25519_PUBLIC_KEY_BYTES> pk;
  const auto *seed = reinterpret_cast<const uint8_t *>(der->c_str()) + ED25519_PKCS8_PREFIX.size();
  if (ed25519_public_key(seed, pk.data()) != 0) return std::nullopt;
  static constexpr char HEX[] = "0123456789abcdef";  // of the public key only
  std::string hex;
  for (const uint8_t b : pk) hex += {HEX[b >> 4], HEX[b & 15]};
  return hex;
}

}  // namespace

std::string KeyInput::verify_kind() {
  if (source != Source::key_file || json()) return kind;  // a JWK serves its own way
  const Doc inspected = inspect();
  const std::string type = member_str(root_of(inspected), "type");
  const bool private_key =
      der ? der->private_key : type.size() > 8 && type.compare(type.size() - 8, 8, "_private") == 0;
  if (!private_key) return kind;
  note("note: the key is a private key; verifying with its public half");
  // The library would take the seed for the public key.
  if (type == "ed25519_private") {
    if (const std::optional<std::string> pk = ed25519_public_hex(text.view())) {
      text = Wiped(*pk);
      return kind;
    }
  }
  return kind.find("private") == std::string::npos ? kind + (kind.empty() ? "" : " ") + "private"
                                                   : kind;
}

namespace {

// One key document: type, bits when known, the suggested algorithm.
void print_key(yyjson_val *doc, const char *indent) {
  outf("%stype: %s\n", indent, member_str(doc, "type").c_str());
  if (yyjson_obj_get(doc, "bits"))
    outf("%sbits: %lld\n", indent, static_cast<long long>(member_int(doc, "bits")));
  if (member_str(doc, "type") != "jwk_set")
    outf("%salg:  %s\n", indent, member_str(doc, "alg_hint").c_str());
}

}  // namespace

const char INSPECT_HELP[] =
    "usage: jwtlens inspect [--json] KEYFILE|-\n"
    "\n"
    "Tells whether a key text is an HMAC secret or an RSA, EC or Ed25519 key,\n"
    "public or private, its size and a suitable algorithm. PEM keys, JWKs and\n"
    "certificates are read, as PEM or binary DER; a JWK Set is told key by key.\n"
    "Key files are read up to 1 MiB.\n"
    "  --json   print the library's result document as it is\n"
    "Exit status: 0 when the key could be loaded, 1 when not, 2 for a usage error.\n";

Expected<int> cmd_key_info(Args &args) {
  const Expected<Common> c = walk(args, "inspect", "key file", NO_OPTIONS);
  if (!c.ok()) return c.error();
  if (c->help) return 0;
  if (!c->operand) return UsageError{"inspect needs a key file (or - for standard input)"};
  KeyInput key;
  if (const Status loaded = key.load_file(*c->operand); !loaded.ok()) return loaded.error();
  const Doc doc = key.inspect();
  yyjson_val *root = root_of(doc);
  const bool ok = member_int(root, "ok") == 1;
  if (c->json) {
    outf("%s\n", write(root).c_str());
    return ok ? 0 : EXIT_NO;
  }
  if (!ok) {
    const std::string why = member_str(root, "error");  // a JWK Set's refusal
    note(why.empty() ? "the key in " + file_name_shown(*c->operand) + " could not be loaded" : why);
    return EXIT_NO;
  }
  print_key(root, "");
  yyjson_val *keys = yyjson_obj_get(root, "keys");
  size_t i, max;
  yyjson_val *entry;
  yyjson_arr_foreach(keys, i, max, entry) {
    const std::string kid = member_str(entry, "kid");
    outf("key %zu%s%s:\n", i + 1, kid.empty() ? "" : ", kid ", kid.c_str());
    print_key(entry, "  ");
  }
  return 0;
}

}  // namespace cli
