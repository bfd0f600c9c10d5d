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

Wiped read_key_file(std::string_view path) {
  Wiped key = read_input(path, "key file '" + std::string(path) + "'");
  drop_line_break(key);
  return key;
}

}  // namespace

bool KeyInput::take(std::string_view a, Args &args) {
  Source from = Source::secret;
  Wiped got;
  if (a == "--secret") {
    got = args.secret_value();
  } else if (a == "--secret-file") {
    // The name may be a mistyped secret: messages name the option instead.
    got = read_input(args.value(), "the file given to --secret-file");
    drop_line_break(got);
  } else if (a == "--secret-env") {
    const std::string name(args.value());
    const char *value = std::getenv(name.c_str());
    if (!value) throw UsageError{"environment variable " + name + " is not set"};
    if (!*value) throw UsageError{"environment variable " + name + " is empty"};
    got.append(value);
  } else if (a == "--key") {
    from = Source::key_file;
    got = read_key_file(args.value());
  } else if (a == "--kind") {
    kind = args.value();
    return true;
  } else {
    return false;
  }
  if (source != Source::none)
    throw UsageError{"give only one of --secret, --secret-file, --secret-env and --key"};
  source = from;
  text = std::move(got);
  return true;
}

const char INSPECT_HELP[] =
    "usage: jwtlens inspect [--json] KEYFILE|-\n"
    "\n"
    "Tells whether a key text is an HMAC secret or an RSA, EC or Ed25519 key,\n"
    "public or private, its size and a suitable algorithm. Key files are read\n"
    "up to 1 MiB.\n"
    "  --json   print the library's result document as it is\n"
    "Exit status: 0 when the key could be loaded, 1 when not, 2 for a usage error.\n";

int cmd_key_info(Args &args) {
  const Common c = walk(args, "inspect", "key file", NO_OPTIONS);
  if (c.help) return 0;
  if (!c.operand) throw UsageError{"inspect needs a key file (or - for standard input)"};
  const Wiped key = read_key_file(*c.operand);
  const char *result = jwt_key_inspect(key.c_str(), nullptr);
  Doc doc = parse(result);
  yyjson_val *root = root_of(doc);
  const bool ok = member_int(root, "ok") == 1;
  if (c.json) {
    outf("%s\n", result);
    return ok ? 0 : EXIT_NO;
  }
  if (!ok) {
    note("the key in '" + std::string(*c.operand) + "' could not be loaded");
    return EXIT_NO;
  }
  outf("type: %s\n", member_str(root, "type").c_str());
  if (yyjson_obj_get(root, "bits"))
    outf("bits: %lld\n", static_cast<long long>(member_int(root, "bits")));
  outf("alg:  %s\n", member_str(root, "alg_hint").c_str());
  return 0;
}

}  // namespace cli
