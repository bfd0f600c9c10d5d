// jwtlens: decode, verify and sign JSON Web Tokens from a terminal. The
// command table, the commands that need no token, and main.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "cli.h"
#include "serve.h"

namespace cli {

namespace {

const char EXAMPLE_HELP[] =
    "usage: jwtlens example [--json]\n"
    "\n"
    "Prints a signed HS256 example token on standard output (so 'jwtlens example |\n"
    "jwtlens decode' works) and its published demo secret with a hint on standard\n"
    "error; with --json the whole example document, secret included.\n";

const char VERSION_HELP[] =
    "usage: jwtlens version\n"
    "\n"
    "Prints the library version; 'jwtlens --version' does the same.\n";

const char HELP_HELP[] =
    "usage: jwtlens help [COMMAND]\n"
    "\n"
    "Lists the commands, or describes one as 'jwtlens COMMAND --help' does.\n";

const char COMPLETION_HELP[] =
    "usage: jwtlens completion bash|zsh|fish\n"
    "\n"
    "Prints the completion script of jwtlens for the shell: its commands, every\n"
    "option of each and the words they take. Load it for the running shell with\n"
    "  source <(jwtlens completion bash)\n"
    "  source <(jwtlens completion zsh)      (after compinit)\n"
    "  jwtlens completion fish | source\n"
    "'cmake --install' puts all three where the shells find them.\n";

// The table below stores the address of each handler, while cmd_help and cmd_completion read the
// table, so the handlers are declared before it and defined after it.
Expected<int> cmd_example(Args &args);
Expected<int> cmd_version(Args &args);
Expected<int> cmd_help(Args &args);
Expected<int> cmd_completion(Args &args);
// Unlike the other commands here, this one does not go through walk: run_serve parses the
// remaining arguments itself, prints its own messages and returns the exit status. A bad --port
// therefore reaches main as the value 2, not as a UsageError.
Expected<int> cmd_serve(Args &args) { return run_serve(args.rest_count(), args.rest()); }

// ---------------------------------------------------------------- the table

constexpr const char *ALGS =
    "HS256 HS384 HS512 RS256 RS384 RS512 PS256 PS384 PS512 ES256 ES384 ES512 ES256K EdDSA "
    "Ed25519 none";

// An option row holds the name, the word shown for its value (null for a flag), the values it
// accepts separated by spaces (null when there is no fixed list) and a description. Options are
// grouped so that several commands can share one array.
constexpr Option JSON[] = {{"--json", nullptr, nullptr, "print the library's result document"}};
constexpr Option SHOWN[] = {
    {"--color", "WHEN", "auto always never", "colours: auto, always or never"},
    {"--date", "ZONE", "utc local", "dates of time claims in UTC or local time"},
};
// KeyInput::take in keys.cpp compares against these same names, so a new or renamed key option has
// to change in both places. The first five are alternatives, and giving two of them is a usage
// error; --kind may accompany whichever is used.
constexpr Option KEY[] = {
    {"--secret", "TEXT", nullptr, "HMAC secret (visible to other local users)"},
    {"--secret-file", "FILE", nullptr, "HMAC secret read from a file"},
    {"--secret-env", "NAME", nullptr, "HMAC secret read from an environment variable"},
    {"--key", "FILE", nullptr, "PEM, DER, JWK, JWK Set or raw key, or its text"},
    {"--jwks", "FILE", nullptr, "a JWK Set, its text, or its https:// URL (verify)"},
    {"--kind", "KIND", "b64url der_b64url private", "how the library reads the key"},
};
// Options that verify shares with other commands are left out here; its table row adds KEY, SHOWN
// and JSON. --alg is listed both here and in ENCODE because its description differs, though the
// accepted names come from the same ALGS.
constexpr Option VERIFY[] = {
    {"--alg", "ALG", ALGS, "verify as ALG and accept only ALG"},
    {"--iss", "ISS", nullptr, "the issuer the token must name"},
    {"--sub", "SUB", nullptr, "the subject the token must name"},
    {"--aud", "AUD", nullptr, "an audience the token must name"},
    {"--typ", "TYP", nullptr, "the media type the header's typ must name"},
    {"--leeway", "DUR", nullptr, "clock skew allowed for exp and nbf"},
    {"--require", "NAME", nullptr, "a claim that must be present"},
    {"--quiet", nullptr, nullptr, "print the verdict alone"},
    {"--oidc", nullptr, nullptr, "the keys of the issuer (ISSUER, --iss or the token's)"},
    {"--cacert", "FILE", nullptr, "a CA trusted for fetches besides the system's"},
    {"--timeout", "DUR", nullptr, "how long a fetch may take (10 s)"},
    {"--no-cache", nullptr, nullptr, "neither read nor keep fetched keys"},
    {"--refresh", nullptr, nullptr, "fetch the keys again"},
    {"--insecure-http", nullptr, nullptr, "allow http:// to this machine"},
};
constexpr Option ENCODE[] = {
    {"--header", "JSON", nullptr, "the header as written"},
    {"--alg", "ALG", ALGS, "the algorithm (else the key's)"},
    {"--kid", "KID", nullptr, "the header's key id"},
    {"--payload", "JSON", nullptr, "the payload object"},
    {"--claim", "NAME=VALUE", nullptr, "set a claim"},
    {"--iss", "ISS", nullptr, "the issuer claim"},
    {"--sub", "SUB", nullptr, "the subject claim"},
    {"--aud", "AUD", nullptr, "an audience (twice or more: an array)"},
    {"--jti", "JTI", nullptr, "the token id, or random"},
    {"--iat", nullptr, nullptr, "issued now"},
    {"--exp", "TIME", nullptr, "expiry: 1h30m, 2027-01-01T00:00:00Z or @UNIX"},
    {"--nbf", "TIME", nullptr, "not before: 1h30m, 2027-01-01T00:00:00Z or @UNIX"},
};
// parse_options in serve.cpp has its own chain of comparisons for these names. A row added only
// here would be listed, yet the command would still answer "unknown argument".
constexpr Option SERVE[] = {
    {"--port", "N", nullptr, "the port to listen on (0: a free one)"},
    {"--host", "ADDR", nullptr, "the address to listen on"},
    {"--open", nullptr, nullptr, "open the page in the browser"},
    {"--cacert", "FILE", nullptr, "a CA trusted for the page's key fetches"},
    {"--insecure-http", nullptr, nullptr, "let the page fetch keys over http:// locally"},
};

// Every command is one row here: what runs it, its help, the options it
// takes (for "did you mean" and completion) and what its operand is.
constexpr Command COMMANDS[] = {
    {"decode",
     cmd_decode,
     "show a token's header, payload and claims (no key needed)",
     DECODE_HELP,
     {SHOWN, JSON},
     "file"},
    {"verify",
     cmd_verify,
     "check a token's signature, its exp/nbf and the claims asked for",
     VERIFY_HELP,
     {VERIFY, KEY, SHOWN, JSON},
     "file"},
    {"encode", cmd_encode, "build and sign a token", ENCODE_HELP, {ENCODE, KEY, JSON}, nullptr},
    {"inspect", cmd_key_info, "tell what kind of key a file holds", INSPECT_HELP, {JSON}, "file"},
    {"example",
     cmd_example,
     "print a signed example token and its secret",
     EXAMPLE_HELP,
     {JSON},
     nullptr},
    {"serve",
     cmd_serve,
     "show the debugger page in a browser, served on this machine",
     SERVE_HELP,
     {SERVE},
     nullptr},
    {"version", cmd_version, "print the library version", VERSION_HELP, {}, nullptr},
    {"help", cmd_help, "describe a command", HELP_HELP, {}, "command"},
    {"completion",
     cmd_completion,
     "print the completion script for bash, zsh or fish",
     COMPLETION_HELP,
     {},
     "shell"},
};

// The views point at the string literals of the table, so they stay valid after the vector is
// gone.
std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const auto &c : COMMANDS) names.push_back(c.name);
  return names;
}

// Shared by main, which prints the message itself, and by cmd_help, which returns it as its error.
UsageError unknown_command(std::string_view name) {
  return {"unknown command " + word_shown(name) + did_you_mean(name, command_names())};
}

// The match is exact and case-sensitive: "verify" is found, "Verify" and an empty name give null.
// The pointer refers to the constant table, so nobody frees it.
const Command *find_command(std::string_view name) {
  for (const auto &c : COMMANDS)
    if (name == c.name) return &c;
  return nullptr;
}

// Built from the table, so a new row shows up here without further edits.
std::string main_help() {
  std::string text =
      "usage: jwtlens <command> [options]\n"
      "\n"
      "commands:\n";
  for (const auto &c : COMMANDS) {
    const std::string name = c.name;
    // Pads the name to 12 characters so the summaries line up: "decode" (6) gets 6 spaces,
    // "completion" (10) gets 2. A name of 12 or more still gets one space, and the test keeps the
    // unsigned subtraction from wrapping.
    text +=
        "  " + name + std::string(name.size() < 12 ? 12 - name.size() : 1, ' ') + c.summary + "\n";
  }
  text +=
      "\n"
      "'jwtlens help <command>' or 'jwtlens <command> --help' describes each\n"
      "command; 'jwtlens --version' prints the version. TOKEN, FILE and KEYFILE may\n"
      "be '-' for standard input. Exit status: 0 done, 1 the token or key was\n"
      "refused, 2 a usage, input or output error.\n";
  return text;
}

Expected<int> cmd_example(Args &args) {
  const Expected<Common> c = walk(args, "example", nullptr, NO_OPTIONS);
  if (!c.ok()) return c.error();
  if (c->help) return 0;
  const char *result = jwt_example();
  // The comma operator prints first and then yields 0 as the exit status.
  if (c->json) return outf("%s\n", result), 0;
  Doc doc = parse(result);
  yyjson_val *root = root_of(doc);
  const std::string secret = member_str(root, "secret");
  outf("%s\n", member_str(root, "token").c_str());
  // The secret and hint go to standard error so that a pipe receives the token alone. The hinted
  // command discards this stream when it runs the example again.
  std::fprintf(stderr,
               "secret: %s (a published demo secret)\n"
               "hint:   jwtlens example 2>/dev/null | jwtlens verify - --secret %s\n",
               secret.c_str(), secret.c_str());
  return 0;
}

Expected<int> cmd_version(Args &args) {
  const Expected<Common> c = walk(args, "version", nullptr, NO_OPTIONS);
  if (!c.ok()) return c.error();
  if (c->help) return 0;
  outf("jwtlens %s\n", jwt_version());
  return 0;
}

// Without an operand it prints the command list; with one, that command's help text. An unknown
// name is a usage error, so "help foo" ends with status 2.
Expected<int> cmd_help(Args &args) {
  const Expected<Common> c = walk(args, "help", "command", NO_OPTIONS);
  if (!c.ok()) return c.error();
  if (c->help) return 0;
  if (!c->operand) return out(main_help()), 0;
  const Command *cmd = find_command(*c->operand);
  if (!cmd) return unknown_command(*c->operand);
  out(cmd->help);
  return 0;
}

Expected<int> cmd_completion(Args &args) {
  const Expected<Common> c = walk(args, "completion", "shell", NO_OPTIONS);
  if (!c.ok()) return c.error();
  if (c->help) return 0;
  // No operand and a shell that completion_script answers with empty text both leave the script
  // empty, so one test below catches both and only the message differs.
  const std::string script = c->operand ? completion_script(*c->operand, COMMANDS) : "";
  if (script.empty())
    return UsageError{c->operand ? "completion knows the shells bash, zsh and fish"
                                 : "completion needs a shell: bash, zsh or fish"};
  out(script);
  return 0;
}

// The command being run, for the message of a failed allocation.
const char *g_command = "";

// Without exceptions a failed allocation cannot be answered where it
// happened: the tool ends as it does for a usage error, exit status 2.
[[noreturn]] void out_of_memory() {
  // _Exit runs no exit handlers and flushes no stdio buffers, so output still held for stdout is
  // written here. The handler must not return: operator new would call it again for as long as the
  // allocation failed.
  std::fflush(stdout);
  std::fprintf(stderr, "jwtlens%s%s: out of memory\n", *g_command ? " " : "", g_command);
  std::_Exit(EXIT_USAGE);
}

}  // namespace

}  // namespace cli

int main(int argc, char **argv) {
  using namespace cli;
  // Installed before anything else, since even building the help text allocates.
  std::set_new_handler(out_of_memory);
  // With no arguments argv[1] is null and must not become a string_view. The help goes to standard
  // error with status 2, whereas an explicit --help succeeds.
  if (argc < 2) {
    std::fputs(main_help().c_str(), stderr);
    return EXIT_USAGE;
  }
  std::string_view name = argv[1];
  // The flag forms become command names, so they take the same path through the table: "jwtlens -h
  // verify" runs help with "verify" as its operand.
  if (name == "--help" || name == "-h") name = "help";
  if (name == "--version" || name == "-V") name = "version";
  const Command *cmd = find_command(name);
  if (!cmd) {
    note(unknown_command(name).message + " (see 'jwtlens --help')");
    return EXIT_USAGE;
  }
  // Set before the command runs, so a failed allocation inside it is reported as, say, "jwtlens
  // decode: out of memory"; until then the name is left out.
  g_command = cmd->name;
  // Index 2 is the first argument after the program and command names.
  Args args(argc, argv, 2, *cmd);
  const Expected<int> code = cmd->run(args);
  // A value is the status the command chose and need not be 0: inspect returns EXIT_NO for a key
  // that cannot be loaded. An error carries a message not yet printed, and ends as EXIT_USAGE.
  if (code.ok()) return finish_output(*code);
  std::fprintf(stderr, "jwtlens %s: %s\n", cmd->name, code.error().message.c_str());
  return finish_output(EXIT_USAGE);
}
