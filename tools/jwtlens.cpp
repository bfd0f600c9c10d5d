// jwtlens: decode, verify and sign JSON Web Tokens from a terminal.
// A host of the library built on its public header alone; yyjson only
// pretty-prints the result documents.
#include <jwtlens.h>
#include <yyjson.h>

#include "serve.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int EXIT_NO = 1;     // decoded badly, or not verified
constexpr int EXIT_USAGE = 2;  // the command line or an input file is wrong

// ---------------------------------------------------------------- help texts

constexpr const char *MAIN_HELP =
    "usage: jwtlens <command> [options]\n"
    "\n"
    "commands:\n"
    "  decode   show a token's header, payload and claims (no key needed)\n"
    "  verify   check a token's signature and its exp/nbf claims\n"
    "  encode   build and sign a token\n"
    "  inspect  tell what kind of key a file holds\n"
    "  example  print a signed example token and its secret\n"
    "  version  print the library version\n"
    "  serve    show the debugger page in a browser, served on this machine\n"
    "\n"
    "'jwtlens <command> --help' describes each command. TOKEN, FILE and\n"
    "KEYFILE may be '-' for standard input.\n";

constexpr const char *DECODE_HELP =
    "usage: jwtlens decode [--json] [TOKEN|-]\n"
    "\n"
    "Prints the header and payload, one line per claim (times with their UTC\n"
    "date and how far away they are), then warnings. Reads the token from\n"
    "standard input when TOKEN is '-' or missing. No signature is checked.\n"
    "  --json   print the library's result document as it is\n"
    "Exit status: 0 when the token could be read, 1 when not.\n";

constexpr const char *VERIFY_HELP =
    "usage: jwtlens verify [TOKEN|-] (--secret TEXT | --secret-file FILE | --key FILE)\n"
    "                      [--kind KIND] [--alg ALG] [--json]\n"
    "\n"
    "Checks the signature under the key, then the exp and nbf claims.\n"
    "  --secret TEXT       HMAC secret\n"
    "  --secret-file FILE  HMAC secret read from FILE\n"
    "  --key FILE          PEM, base64url DER or raw Ed25519 public key\n"
    "  --kind KIND         key kind, e.g. b64url, der_b64url, pem_private\n"
    "  --alg ALG           verify as ALG whatever the header says\n"
    "  --json              print the library's result document as it is\n"
    "Exit status: 0 when verified, 1 when not, 2 for a usage error.\n";

constexpr const char *ENCODE_HELP =
    "usage: jwtlens encode (--header JSON | --alg ALG) [--payload JSON]\n"
    "                      [--claim NAME=VALUE]... [--iat] [--exp DUR] [--nbf DUR]\n"
    "                      [--secret TEXT | --secret-file FILE | --key FILE] [--kind KIND]\n"
    "\n"
    "Prints the token alone on standard output.\n"
    "  --header JSON       the header as written (its \"alg\" picks the algorithm)\n"
    "  --alg ALG           shorthand for the header {\"alg\":ALG,\"typ\":\"JWT\"}\n"
    "  --payload JSON      the payload object (default {})\n"
    "  --claim NAME=VALUE  add a claim; VALUE is JSON if it parses, else a string\n"
    "  --iat               add \"iat\" with the current time\n"
    "  --exp DUR, --nbf DUR  add the claim at now + DUR (30s, 15m, 2h, 7d; may be\n"
    "                      negative)\n"
    "  --secret, --secret-file, --key, --kind  the signing key, as for verify;\n"
    "                      --key takes a private key or an Ed25519 seed\n"
    "  --json              print the library's result document as it is\n";

constexpr const char *INSPECT_HELP =
    "usage: jwtlens inspect [--json] KEYFILE|-\n"
    "\n"
    "Tells whether a key text is an HMAC secret or an RSA, EC or Ed25519 key,\n"
    "public or private, its size and a suitable algorithm.\n";

constexpr const char *EXAMPLE_HELP =
    "usage: jwtlens example [--json]\n"
    "\n"
    "Prints a signed HS256 example token (so 'jwtlens example | jwtlens decode'\n"
    "works); with --json the whole example document with its demo secret.\n";

constexpr const char *VERSION_HELP = "usage: jwtlens version\n";

// ---------------------------------------------------------------- small helpers

struct UsageError {
  // Shown by main() after "jwtlens <command>: ", so the text carries no such prefix itself.
  // Throwing it from a helper ends the command with EXIT_USAGE, which keeps status 1 for what the
  // library said about a token or key.
  std::string message;
};

// Values read from a document live inside it, so a Doc must stay in scope as long as a yyjson_val
// pointer taken from it is in use. root() is null when the text did not parse; yyjson's getters
// accept null, so the commands read members without testing the root first.
struct Doc {
  std::unique_ptr<yyjson_doc, decltype(&yyjson_doc_free)> doc{nullptr, yyjson_doc_free};
  yyjson_val *root() const { return doc ? yyjson_doc_get_root(doc.get()) : nullptr; }
};

// Strict JSON (flag 0). yyjson_read works on its own copy of the text, so `text` may go away
// afterwards, and cmd_encode can parse a payload and then overwrite the string it came from.
Doc parse(std::string_view text) {
  Doc d;
  d.doc.reset(yyjson_read(text.data(), text.size(), 0));
  return d;
}

// With no allocator given, yyjson allocates the text with malloc, hence std::free and not delete.
// A null `v`, such as a member that is not there, cannot be written and shows as "?".
std::string pretty(yyjson_val *v) {
  char *out = yyjson_val_write(v, YYJSON_WRITE_PRETTY_TWO_SPACES, nullptr);
  if (!out) return "?";
  std::string s(out);
  std::free(out);
  return s;
}

std::string compact(yyjson_val *v) {
  char *out = yyjson_val_write(v, 0, nullptr);
  if (!out) return "?";
  std::string s(out);
  std::free(out);
  return s;
}

// Absent, null and non-string members all read as "". cmd_decode relies on this when it takes an
// empty "signature_b64" to mean that there is no signature.
std::string member_str(yyjson_val *obj, const char *name) {
  const char *s = yyjson_get_str(yyjson_obj_get(obj, name));
  return s ? s : "";
}

// Gives 0 for a missing or non-integer member and for a null `obj`. The flags of the result
// documents are therefore tested with == 1: a result that did not parse counts as not valid, not
// verified or not ok, and not as a success.
int64_t member_int(yyjson_val *obj, const char *name) {
  return yyjson_get_sint(yyjson_obj_get(obj, name));
}

// Removes a single line break, LF or CRLF, as an editor or echo leaves at the end of a file:
// "abc\r\n" becomes "abc", while "abc\n\n" keeps one "\n". Blanks stay, since they may belong to a
// secret.
void chomp(std::string &s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  if (!s.empty() && s.back() == '\r') s.pop_back();
}

// Reads a whole file, or standard input for "-". `what` names it in errors.
std::string read_input(const std::string &path, const char *what) {
  // Binary mode keeps the bytes as they are in the file. On failure errno must be read before
  // other library calls can change it.
  std::FILE *f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!f)
    throw UsageError{std::string("cannot open ") + what + " '" + path +
                     "': " + std::strerror(errno)};
  std::string data;
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  // fread returns 0 at the end of the file and on an error alike, so only ferror tells a short
  // read from a complete one. It has to be asked before fclose, after which the stream is gone.
  const bool failed = std::ferror(f);
  if (f != stdin) std::fclose(f);
  if (failed) throw UsageError{std::string("cannot read ") + what + " '" + path + "'"};
  // The library is handed C strings, which end at the first NUL. Without this check a key with a
  // NUL inside would be cut short and used as a different, shorter key with no message.
  if (data.find('\0') != std::string::npos)
    throw UsageError{std::string(what) + " '" + path + "' holds a NUL byte"};
  chomp(data);
  return data;
}

// A JSON string literal holding `text`.
std::string json_string(std::string_view text) {
  // yyjson does the quoting and escaping, so a quote or backslash in `text` cannot end the literal
  // early: a"b becomes "a\"b" with its outer quotes. The result is a complete JSON value that
  // cmd_encode can splice into a larger text.
  yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
  yyjson_mut_doc_set_root(doc, yyjson_mut_strncpy(doc, text.data(), text.size()));
  char *out = yyjson_mut_write(doc, 0, nullptr);
  std::string s = out ? out : "\"\"";
  std::free(out);
  yyjson_mut_doc_free(doc);
  return s;
}

// A JSON text of an object with one or two string members, for descriptors.
std::string descriptor_json(const std::string &kind, const std::string &alg) {
  // No option given means no descriptor: callers test for "" and hand the library a null pointer
  // instead. With both set the text is, for example, {"kind":"b64url","alg_override":"HS256"}.
  if (kind.empty() && alg.empty()) return "";
  yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
  yyjson_mut_val *root = yyjson_mut_obj(doc);
  yyjson_mut_doc_set_root(doc, root);
  if (!kind.empty()) yyjson_mut_obj_add_strncpy(doc, root, "kind", kind.data(), kind.size());
  if (!alg.empty()) yyjson_mut_obj_add_strncpy(doc, root, "alg_override", alg.data(), alg.size());
  char *out = yyjson_mut_write(doc, 0, nullptr);
  std::string s = out ? out : "";
  std::free(out);
  yyjson_mut_doc_free(doc);
  return s;
}

// Arguments after the command: options with values, flags, positionals.
class Args {
 public:
  Args(int argc, char **argv, int first) {
    for (int i = first; i < argc; i++) items_.emplace_back(argv[i]);
  }
  bool empty() const { return pos_ >= items_.size(); }
  // Must not be called when empty() is true, as it does not check. The position only moves
  // forward, so an option's value is gone from the list by the time walk() asks for the next
  // argument.
  std::string next() { return items_[pos_++]; }
  // The next argument is taken whatever it looks like, even with a leading dash. That is what lets
  // "--exp -5m" and a secret starting with "-" work; it also means that "--secret --json" makes
  // "--json" the secret.
  std::string value(const std::string &opt) {
    if (empty()) throw UsageError{"option " + opt + " needs a value"};
    return next();
  }

 private:
  std::vector<std::string> items_;
  size_t pos_ = 0;
};

[[noreturn]] void unknown_option(const std::string &arg) {
  throw UsageError{"unknown option '" + arg + "'"};
}

// A lone "-" is no option: it stands for standard input and has to reach walk() as an operand.
bool is_option(const std::string &a) { return a.size() > 1 && a[0] == '-'; }

// The key given by --secret, --secret-file or --key; at most one of them.
struct KeyArgs {
  // Unset means that no key option was given, which differs from an empty key: --secret "" sets it
  // to an empty string. verify refuses to run without it, while encode passes a null key on.
  std::optional<std::string> key;
  std::string kind;

  // Tries one argument and, if it is a key option, consumes its value from `args` too. On false
  // nothing has been consumed, so the caller can go on to its own options. A repeated --kind keeps
  // the last value, unlike the key itself, which may be given once.
  bool take(const std::string &a, Args &args) {
    if (a == "--secret") {
      set(args.value(a));
    } else if (a == "--secret-file") {
      set(read_input(args.value(a), "secret file"));
    } else if (a == "--key") {
      set(read_input(args.value(a), "key file"));
    } else if (a == "--kind") {
      kind = args.value(a);
    } else {
      return false;
    }
    return true;
  }

 private:
  void set(std::string k) {
    // Refuses the same option twice as well as two different ones, so that it is never unclear
    // which key was used.
    if (key) throw UsageError{"give only one of --secret, --secret-file and --key"};
    key = std::move(k);
  }
};

// What every command's arguments share: --help, --json and at most one
// operand. `extra` takes the command's own options and says whether it did.
struct Common {
  bool help = false;
  bool json = false;
  std::optional<std::string> operand;
};

// `operand_name` is null for a command without operands, else it names the operand in the error.
// `extra` is called with each argument that is not a help option and may pull values from the same
// `args`, which is why the lambdas passed in capture it by reference.
template <class Extra>
Common walk(Args &args, const char *command, const char *operand_name, Extra &&extra) {
  Common c;
  while (!args.empty()) {
    std::string a = args.next();
    if (a == "--help" || a == "-h") {
      c.help = true;
      // Stops at once, leaving later arguments unread and unchecked. Callers must test `help`
      // before they complain about missing options, or "verify --help" would end in an error.
      return c;
    }
    // Comes before the checks for unknown options and operands, since anything `extra` does not
    // claim and that starts with a dash is refused below.
    if (extra(a)) continue;
    if (a == "--json") {
      c.json = true;
    } else if (is_option(a)) {
      unknown_option(a);
    } else if (!operand_name) {
      throw UsageError{"unexpected argument '" + a + "'"};
    } else if (c.operand) {
      throw UsageError{std::string(command) + " takes one " + operand_name};
    } else {
      c.operand = a;
    }
  }
  return c;
}

constexpr auto NO_OPTIONS = [](const std::string &) { return false; };

// Returns the exit status, so a command can end with "return help(...)". Help that was asked for
// goes to standard output and counts as success.
int help(const char *text) {
  std::fputs(text, stdout);
  return 0;
}

// The operand is the token itself, not a file name; only "-" or no operand reads input. Text read
// this way has lost its final line break, so the output of "jwtlens example" can be piped in.
std::string token_from(const std::optional<std::string> &arg) {
  if (!arg || *arg == "-") return read_input("-", "token");
  return *arg;
}

// ---------------------------------------------------------------- decode

void print_claim(yyjson_val *claim) {
  const std::string name = member_str(claim, "name");
  const std::string type = member_str(claim, "type");
  yyjson_val *value = yyjson_obj_get(claim, "value");
  // When the claim carries no "value", its type in parentheses stands in for it, so the line still
  // says what kind of claim it is.
  std::string shown = value ? compact(value) : "(" + type + ")";
  std::printf("  %-12s %s", name.c_str(), shown.c_str());
  if (type == "time") std::printf("  %s", member_str(claim, "human").c_str());
  std::printf("\n");
}

int cmd_decode(Args &args) {
  const Common c = walk(args, "decode", "token", NO_OPTIONS);
  if (c.help) return help(DECODE_HELP);
  const bool json = c.json;
  const std::string text = token_from(c.operand);
  const char *result = jwt_decode(text.c_str());
  Doc doc = parse(result);
  yyjson_val *root = doc.root();
  const bool valid = member_int(root, "valid") == 1;
  // The document is printed unchanged for an unreadable token too, so a script finds the error in
  // the JSON and still gets status 1.
  if (json) {
    std::printf("%s\n", result);
    return valid ? 0 : EXIT_NO;
  }
  if (!valid) {
    std::fprintf(stderr, "jwtlens: %s\n", member_str(root, "error").c_str());
    return EXIT_NO;
  }
  std::printf("Header:\n%s\n", pretty(yyjson_obj_get(root, "header")).c_str());
  std::printf("Payload:\n%s\n", pretty(yyjson_obj_get(root, "payload")).c_str());
  yyjson_val *claims = yyjson_obj_get(root, "claims");
  if (yyjson_arr_size(claims) > 0) {
    std::printf("Claims:\n");
    size_t i, n;
    yyjson_val *claim;
    yyjson_arr_foreach(claims, i, n, claim) print_claim(claim);
  }
  // Warnings do not change the exit status: an expired or unsigned token that could be read still
  // gives 0. Judging the token is left to verify.
  std::vector<std::string> warnings;
  if (member_int(root, "alg_none_warning") == 1)
    warnings.push_back("alg is \"none\": the token is not signed");
  if (member_int(root, "expired") == 1) warnings.push_back("expired (exp is in the past)");
  if (member_int(root, "not_yet_valid") == 1)
    warnings.push_back("not yet valid (nbf is in the future)");
  if (!warnings.empty()) {
    std::printf("Warnings:\n");
    for (const auto &w : warnings) std::printf("  %s\n", w.c_str());
  }
  std::printf("Signature: %s\n", member_str(root, "signature_b64").empty()
                                     ? "(none)"
                                     : "present, not checked (use 'jwtlens verify')");
  return 0;
}

// ---------------------------------------------------------------- verify

int cmd_verify(Args &args) {
  std::string alg;
  KeyArgs key;
  const Common c = walk(args, "verify", "token", [&](const std::string &a) {
    // The comma expression stores the value first and then returns true, telling walk() that the
    // option was taken.
    if (a == "--alg") return alg = args.value(a), true;
    return key.take(a, args);
  });
  if (c.help) return help(VERIFY_HELP);
  // Checked before the token is read, so a forgotten key is reported at once and does not first
  // wait for standard input.
  if (!key.key) throw UsageError{"verify needs --secret, --secret-file or --key"};
  const std::string token = token_from(c.operand);
  const std::string descriptor = descriptor_json(key.kind, alg);
  // A null descriptor is passed when neither --kind nor --alg was given. With --alg the
  // descriptor's "alg_override" is set, and the algorithm is then not left to the token's header.
  const char *result = jwt_verify(token.c_str(), key.key->c_str(),
                                  descriptor.empty() ? nullptr : descriptor.c_str(), nullptr);
  Doc doc = parse(result);
  yyjson_val *root = doc.root();
  const bool verified = member_int(root, "verified") == 1;
  if (c.json) {
    std::printf("%s\n", result);
  } else if (verified) {
    std::printf("verified (%s)\n", member_str(root, "alg").c_str());
  } else {
    std::printf("not verified: %s: %s\n", member_str(root, "reason").c_str(),
                member_str(root, "detail").c_str());
  }
  // The status is the same with and without --json. The refusal above goes to standard output
  // because it is the command's answer, not a failure to run.
  return verified ? 0 : EXIT_NO;
}

// ---------------------------------------------------------------- encode

// "90", "30s", "15m", "2h", "7d", with an optional sign, in seconds.
int64_t parse_duration(const std::string &opt, const std::string &text) {
  char *end = nullptr;
  errno = 0;
  // Reads the sign and digits and leaves `end` at the first character after them: for "-15m" n is
  // -15 and `end` points at 'm', giving -900 seconds.
  const long long n = std::strtoll(text.c_str(), &end, 10);
  int64_t unit = 1;
  // A unit of 0 marks a text to refuse. `end` still at the start means there were no digits, as in
  // "h"; ERANGE means the number does not fit in a long long.
  if (end == text.c_str() || errno == ERANGE)
    unit = 0;
  else if (*end == 's' || *end == '\0')
    unit = 1;
  else if (*end == 'm')
    unit = 60;
  else if (*end == 'h')
    unit = 3600;
  else if (*end == 'd')
    unit = 86400;
  else
    unit = 0;
  // Nothing may follow the unit letter. "1h30m" stops at 'h' with a '3' behind it and is refused,
  // not read as one hour.
  if (unit && *end != '\0' && end[1] != '\0') unit = 0;
  // The bound keeps the product far inside int64_t: 2147483647 days are about 1.9e14 seconds, so
  // neither the multiplication here nor adding the current time overflows.
  if (!unit || n > INT32_MAX || n < -INT32_MAX)
    throw UsageError{opt + " takes a duration like 30s, 15m, 2h or 7d"};
  return n * unit;
}

int cmd_encode(Args &args) {
  std::optional<std::string> header, payload, alg;
  // Kept in command-line order, which is also their order in the token. The second part must be
  // valid JSON text already, since it is spliced in without quoting.
  std::vector<std::pair<std::string, std::string>> claims;  // name, JSON value
  KeyArgs key;
  // Read once, so the time claims agree: with now at 1000, "--iat --exp 15m" gives iat 1000 and
  // exp 1900, even if the clock ticks while the arguments are read.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  auto add_time = [&](const char *name, int64_t t) {
    claims.emplace_back(name, std::to_string(t));
  };
  const Common c = walk(args, "encode", nullptr, [&](const std::string &a) {
    if (key.take(a, args)) return true;
    if (a == "--header") {
      header = args.value(a);
    } else if (a == "--payload") {
      payload = args.value(a);
    } else if (a == "--alg") {
      alg = args.value(a);
    } else if (a == "--claim") {
      const std::string claim = args.value(a);
      const size_t eq = claim.find('=');
      // Splitting at the first "=" leaves later ones in the value: "q=a=b" is the claim q with the
      // value a=b. An empty name is refused.
      if (eq == std::string::npos || eq == 0) throw UsageError{"--claim takes NAME=VALUE"};
      std::string value = claim.substr(eq + 1);
      // admin=true becomes the boolean and n=42 a number, while sub=alice does not parse and
      // becomes the string "alice". To get a string of digits the value needs its own quotes, as
      // in 'n="42"'.
      if (!parse(value).root()) value = json_string(value);
      claims.emplace_back(claim.substr(0, eq), value);
    } else if (a == "--iat") {
      add_time("iat", now);
    } else if (a == "--exp") {
      add_time("exp", now + parse_duration(a, args.value(a)));
    } else if (a == "--nbf") {
      add_time("nbf", now + parse_duration(a, args.value(a)));
    } else {
      return false;
    }
    return true;
  });
  if (c.help) return help(ENCODE_HELP);
  if (header && alg) throw UsageError{"give --header or --alg, not both"};
  if (!header && !alg) throw UsageError{"encode needs --header or --alg"};
  // Exactly one of the two is set by now. --alg is quoted by json_string, so an odd value stays
  // inside its string; --header goes to the library as written.
  const std::string header_text =
      alg ? "{\"alg\":" + json_string(*alg) + ",\"typ\":\"JWT\"}" : *header;

  // Claims are spliced into the payload text; the library parses it strictly.
  std::string payload_text = payload ? *payload : "{}";
  // Without added claims the payload is passed on exactly as typed, its spacing included, and the
  // library alone judges it. With claims it is parsed and rewritten here, so it has to be an
  // object.
  if (!claims.empty()) {
    Doc p = parse(payload_text);
    if (!yyjson_is_obj(p.root())) throw UsageError{"--payload must be a JSON object"};
    std::string body = compact(p.root());
    body.pop_back();  // the closing brace
    for (const auto &[name, value] : claims) {
      // An empty object has shrunk to "{", whose size is 1, so its first claim gets no comma.
      // {"sub":"x"} with iat 5 becomes {"sub":"x","iat":5}. Names are not compared: a claim that
      // the payload already has is appended as a second member.
      if (body.size() > 1) body += ',';
      body += json_string(name) + ":" + value;
    }
    payload_text = body + "}";
  }

  const std::string descriptor = descriptor_json(key.kind, "");
  const char *result =
      jwt_encode(header_text.c_str(), payload_text.c_str(), key.key ? key.key->c_str() : nullptr,
                 descriptor.empty() ? nullptr : descriptor.c_str());
  Doc doc = parse(result);
  yyjson_val *root = doc.root();
  const bool ok = member_int(root, "ok") == 1;
  if (c.json) {
    std::printf("%s\n", result);
  } else if (ok) {
    std::printf("%s\n", member_str(root, "token").c_str());
  } else {
    // Sent to standard error so that standard output holds a token or nothing, and a script
    // capturing it cannot mistake the message for one.
    std::fprintf(stderr, "jwtlens: %s\n", member_str(root, "error").c_str());
  }
  return ok ? 0 : EXIT_NO;
}

// ---------------------------------------------------------------- inspect, example, version

int cmd_inspect(Args &args) {
  const Common c = walk(args, "inspect", "key file", NO_OPTIONS);
  if (c.help) return help(INSPECT_HELP);
  const std::optional<std::string> &file = c.operand;
  // Unlike the token commands, a missing operand is an error here and does not fall back to
  // standard input.
  if (!file) throw UsageError{"inspect needs a key file (or - for standard input)"};
  const std::string key = read_input(*file, "key file");
  const char *result = jwt_key_inspect(key.c_str(), nullptr);
  if (c.json) return std::printf("%s\n", result), 0;
  Doc doc = parse(result);
  yyjson_val *root = doc.root();
  if (member_int(root, "ok") != 1) {
    // Names the file and not its content, since the text that failed to load may still be a
    // secret.
    std::fprintf(stderr, "jwtlens: the key in '%s' could not be loaded\n", file->c_str());
    return EXIT_NO;
  }
  std::printf("type: %s\n", member_str(root, "type").c_str());
  // Printed only when the result has the member; member_int alone would show a missing size as 0.
  if (yyjson_obj_get(root, "bits"))
    std::printf("bits: %lld\n", static_cast<long long>(member_int(root, "bits")));
  std::printf("alg:  %s\n", member_str(root, "alg_hint").c_str());
  return 0;
}

int cmd_example(Args &args) {
  const Common c = walk(args, "example", nullptr, NO_OPTIONS);
  if (c.help) return help(EXAMPLE_HELP);
  const char *result = jwt_example();
  if (c.json) return std::printf("%s\n", result), 0;
  Doc doc = parse(result);
  std::printf("%s\n", member_str(doc.root(), "token").c_str());
  return 0;
}

int cmd_version(Args &args) {
  if (walk(args, "version", nullptr, NO_OPTIONS).help) return help(VERSION_HELP);
  std::printf("jwtlens %s\n", jwt_version());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // Without a command the help is an error message: it goes to standard error with status 2,
  // whereas "jwtlens help" prints it to standard output with status 0.
  if (argc < 2) {
    std::fputs(MAIN_HELP, stderr);
    return EXIT_USAGE;
  }
  const std::string cmd = argv[1];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") return std::fputs(MAIN_HELP, stdout), 0;
  // Gets the arguments after the command as they are, not through Args, and runs outside the try
  // block below, so a UsageError thrown there would not be caught here.
  if (cmd == "serve") return run_serve(argc - 2, argv + 2);
  struct {
    const char *name;
    int (*run)(Args &);
  } const commands[] = {{"decode", cmd_decode},   {"verify", cmd_verify},
                        {"encode", cmd_encode},   {"inspect", cmd_inspect},
                        {"example", cmd_example}, {"version", cmd_version}};
  // A new command needs an entry in this table and a line in MAIN_HELP. The entry's name also
  // prefixes the command's usage errors.
  for (const auto &c : commands) {
    if (cmd != c.name) continue;
    Args args(argc, argv, 2);
    // The one place where UsageError is caught. Args has copied the arguments, and each command
    // returns its own status, so what arrives here is a mistake in the command line or an input
    // that could not be used.
    try {
      return c.run(args);
    } catch (const UsageError &e) {
      std::fprintf(stderr, "jwtlens %s: %s\n", c.name, e.message.c_str());
      return EXIT_USAGE;
    }
  }
  std::fprintf(stderr, "jwtlens: unknown command '%s' (see 'jwtlens --help')\n", cmd.c_str());
  return EXIT_USAGE;
}
