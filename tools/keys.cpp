// Where the tool gets keys: the key options of verify and encode, and the
// key-information command. Every key text lives in a wiping owner.
#include <cstdlib>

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

Expected<Wiped> read_key_file(std::string_view path) {
  Expected<Wiped> key = read_input(path, "key file '" + std::string(path) + "'");
  if (key.ok()) drop_line_break(*key);
  return key;
}

// The text of key option `a`, whose value args holds.
Expected<Wiped> key_text(std::string_view a, Args &args) {
  if (a == "--secret") return args.secret_value();
  const Expected<std::string_view> v = args.value();
  if (!v.ok()) return v.error();
  if (a == "--secret-file") {
    // The name may be a mistyped secret: messages name the option instead.
    Expected<Wiped> got = read_input(*v, "the file given to --secret-file");
    if (got.ok()) drop_line_break(*got);
    return got;
  }
  if (a == "--secret-env") {
    const std::string name(*v);
    const char *value = std::getenv(name.c_str());
    if (!value) return UsageError{"environment variable " + name + " is not set"};
    if (!*value) return UsageError{"environment variable " + name + " is empty"};
    return Wiped(value);
  }
  if (a == "--jwks" && fetch::is_url(*v)) return Wiped(*v);
  Expected<Wiped> got = read_key_file(*v);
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
  if (a == "--jwks" && fetch::is_url(got->view()))
    jwks_url = got->view();  // fetched once every option is known
  else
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
  const Expected<Wiped> key = read_key_file(*c->operand);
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
    note("the key in '" + std::string(*c->operand) + "' could not be loaded");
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
