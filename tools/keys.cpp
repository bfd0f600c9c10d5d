// Where the tool gets keys: the key options of verify and encode, and the
// key-information command. Every key text lives in a wiping owner.
#include <cstdlib>

#include "cli.h"

namespace cli {

namespace {

// Key and secret files usually end in a line break that is not part of them.
void drop_line_break(Wiped &text) {
  size_t n = text.size();
  if (n && text.view()[n - 1] == '\n') n--;
  if (n && text.view()[n - 1] == '\r') n--;
  text.keep(0, n);
}

// The name may be a key text given in its place: messages name the option
// (`what`) instead.
Expected<Wiped> read_key_file(std::string_view path, const std::string &what) {
  Expected<Wiped> key = read_input(path, what);
  if (key.ok()) drop_line_break(*key);
  return key;
}

// The text of key option `a`, whose value args holds.
Expected<Wiped> key_text(std::string_view a, Args &args) {
  if (a == "--secret") return args.secret_value();
  const Expected<std::string_view> v = args.value();
  if (!v.ok()) return v.error();
  if (a == "--secret-file") return read_key_file(*v, "the file given to --secret-file");
  if (a == "--secret-env") {
    // The name may be the secret itself, given by mistake.
    const std::string name(*v);
    const char *value = std::getenv(name.c_str());
    if (!value) return UsageError{"environment variable " + shown(name) + " is not set"};
    if (!*value) return UsageError{"environment variable " + shown(name) + " is empty"};
    return Wiped(value);
  }
  Expected<Wiped> got = read_key_file(*v, "the file given to " + std::string(a));
  if (!got.ok() || a != "--jwks") return got;
  const std::string_view t = got->view();
  const size_t first = t.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || t[first] != '{')
    return UsageError{"--jwks takes a JWK Set file, a JSON object with \"keys\""};
  return got;
}

}  // namespace

Expected<bool> KeyInput::take(std::string_view a, Args &args) {
  if (a == "--kind") {
    const Expected<std::string_view> v = args.value();
    if (!v.ok()) return v.error();
    kind = *v;
    return true;
  }
  const bool secret = a == "--secret" || a == "--secret-file" || a == "--secret-env";
  if (!secret && a != "--key" && a != "--jwks") return false;
  Expected<Wiped> got = key_text(a, args);
  if (!got.ok()) return got.error();
  if (source != Source::none)
    return UsageError{"give only one of --secret, --secret-file, --secret-env, --key and --jwks"};
  source = secret ? Source::secret : Source::key_file;
  text = std::move(*got);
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
  constexpr size_t SHORT = 32;
  const bool hmac =
      alg.size() > 2 && (alg[0] == 'H' || alg[0] == 'h') && (alg[1] == 'S' || alg[1] == 's');
  if (source != Source::secret || !hmac) return;
  // Base64url gives three bytes for four characters; "=" gives none.
  const std::string_view t = text.view();
  const size_t digits = t.substr(0, t.find('=')).size();
  const size_t bytes = kind.find("b64url") != std::string::npos ? digits * 3 / 4 : t.size();
  if (bytes < SHORT)
    note("warning: the HMAC secret has " + std::to_string(bytes) +
         " bytes; use at least 32 (e.g. openssl rand -hex 32)");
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
    "certificates are read; a JWK Set is told key by key. Key files are read\n"
    "up to 1 MiB.\n"
    "  --json   print the library's result document as it is\n"
    "Exit status: 0 when the key could be loaded, 1 when not, 2 for a usage error.\n";

Expected<int> cmd_key_info(Args &args) {
  const Expected<Common> c = walk(args, "inspect", "key file", NO_OPTIONS);
  if (!c.ok()) return c.error();
  if (c->help) return 0;
  if (!c->operand) return UsageError{"inspect needs a key file (or - for standard input)"};
  const Expected<Wiped> key = read_key_file(*c->operand, "the key file");
  if (!key.ok()) return key.error();
  const char *result = jwt_key_inspect(key->c_str(), nullptr);
  Doc doc = parse(result);
  yyjson_val *root = root_of(doc);
  const bool ok = member_int(root, "ok") == 1;
  if (c->json) {
    outf("%s\n", result);
    return ok ? 0 : EXIT_NO;
  }
  if (!ok) {
    const std::string why = member_str(root, "error");  // a JWK Set's refusal
    note(why.empty() ? "the key could not be loaded" : why);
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
