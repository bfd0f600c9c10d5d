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
    "usage: jwtlens completion bash\n"
    "\n"
    "Prints a bash completion script for jwtlens; load it with\n"
    "  source <(jwtlens completion bash)\n";

Expected<int> cmd_example(Args &args);
Expected<int> cmd_version(Args &args);
Expected<int> cmd_help(Args &args);
Expected<int> cmd_completion(Args &args);
Expected<int> cmd_serve(Args &args) { return run_serve(args.rest_count(), args.rest()); }

struct Command {
  const char *name;
  Expected<int> (*run)(Args &);
  const char *summary;
  const char *help;
  const char *options;  // for completion
};

// Every command is one row here.
constexpr Command COMMANDS[] = {
    {"decode", cmd_decode, "show a token's header, payload and claims (no key needed)", DECODE_HELP,
     "--json --color --date"},
    {"verify", cmd_verify, "check a token's signature and its exp/nbf claims", VERIFY_HELP,
     "--secret --secret-file --secret-env --key --kind --alg --iss --sub --aud --leeway "
     "--require --json --color"},
    {"encode", cmd_encode, "build and sign a token", ENCODE_HELP,
     "--header --alg --kid --payload --claim --iss --sub --aud --jti --iat --exp --nbf "
     "--secret --secret-file --secret-env --key --kind --json"},
    {"inspect", cmd_key_info, "tell what kind of key a file holds", INSPECT_HELP, "--json"},
    {"example", cmd_example, "print a signed example token and its secret", EXAMPLE_HELP, "--json"},
    {"serve", cmd_serve, "show the debugger page in a browser, served on this machine", SERVE_HELP,
     "--port --host --open"},
    {"version", cmd_version, "print the library version", VERSION_HELP, ""},
    {"help", cmd_help, "describe a command", HELP_HELP, ""},
    {"completion", cmd_completion, "print a bash completion script", COMPLETION_HELP, ""},
};

const Command *find_command(std::string_view name) {
  for (const auto &c : COMMANDS)
    if (name == c.name) return &c;
  return nullptr;
}

std::string main_help() {
  std::string text =
      "usage: jwtlens <command> [options]\n"
      "\n"
      "commands:\n";
  for (const auto &c : COMMANDS) {
    const std::string name = c.name;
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
  if (c->json) return outf("%s\n", result), 0;
  Doc doc = parse(result);
  yyjson_val *root = root_of(doc);
  const std::string secret = member_str(root, "secret");
  outf("%s\n", member_str(root, "token").c_str());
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

Expected<int> cmd_help(Args &args) {
  const Expected<Common> c = walk(args, "help", "command", NO_OPTIONS);
  if (!c.ok()) return c.error();
  if (c->help) return 0;
  if (!c->operand) return out(main_help()), 0;
  const Command *cmd = find_command(*c->operand);
  if (!cmd) return UsageError{"unknown command " + shown(*c->operand)};
  out(cmd->help);
  return 0;
}

// The script completes command names, each command's options, the words of
// --color, --date and --alg, and file names.
std::string bash_completion() {
  std::string names, cases;
  for (const auto &c : COMMANDS) {
    names += std::string(names.empty() ? "" : " ") + c.name;
    cases += std::string("    ") + c.name + ") opts=\"" + c.options + " --help\";;\n";
  }
  return "# bash completion for jwtlens; load it with: source <(jwtlens completion bash)\n"
         "_jwtlens() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} opts\n"
         "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
         "    COMPREPLY=($(compgen -W \"" +
         names +
         " --help --version\" -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  case $prev in\n"
         "    --color|--colour) COMPREPLY=($(compgen -W \"auto always never\" -- \"$cur\"));"
         " return;;\n"
         "    --date) COMPREPLY=($(compgen -W \"utc local\" -- \"$cur\")); return;;\n"
         "    --alg) COMPREPLY=($(compgen -W \"HS256 HS384 HS512 RS256 RS384 RS512 ES256 "
         "ES384 ES512 EdDSA Ed25519 none\" -- \"$cur\")); return;;\n"
         "  esac\n"
         "  case ${COMP_WORDS[1]} in\n"
         "    help) COMPREPLY=($(compgen -W \"" +
         names +
         "\" -- \"$cur\")); return;;\n"
         "    completion) COMPREPLY=($(compgen -W \"bash\" -- \"$cur\")); return;;\n" +
         cases +
         "    *) return;;\n"
         "  esac\n"
         "  if [[ $cur == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
         "  else\n"
         "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "  fi\n"
         "}\n"
         "complete -o filenames -F _jwtlens jwtlens\n";
}

Expected<int> cmd_completion(Args &args) {
  const Expected<Common> c = walk(args, "completion", "shell", NO_OPTIONS);
  if (!c.ok()) return c.error();
  if (c->help) return 0;
  if (!c->operand || *c->operand != "bash") return UsageError{"completion knows the shell bash"};
  out(bash_completion());
  return 0;
}

// The command being run, for the message of a failed allocation.
const char *g_command = "";

// Without exceptions a failed allocation cannot be answered where it
// happened: the tool ends as it does for a usage error, exit status 2.
[[noreturn]] void out_of_memory() {
  std::fflush(stdout);
  std::fprintf(stderr, "jwtlens%s%s: out of memory\n", *g_command ? " " : "", g_command);
  std::_Exit(EXIT_USAGE);
}

}  // namespace

}  // namespace cli

int main(int argc, char **argv) {
  using namespace cli;
  std::set_new_handler(out_of_memory);
  if (argc < 2) {
    std::fputs(main_help().c_str(), stderr);
    return EXIT_USAGE;
  }
  std::string_view name = argv[1];
  if (name == "--help" || name == "-h") name = "help";
  if (name == "--version" || name == "-V") name = "version";
  const Command *cmd = find_command(name);
  if (!cmd) {
    std::fprintf(stderr, "jwtlens: unknown command %s (see 'jwtlens --help')\n",
                 shown(name).c_str());
    return EXIT_USAGE;
  }
  g_command = cmd->name;
  Args args(argc, argv, 2, cmd->help);
  const Expected<int> code = cmd->run(args);
  if (code.ok()) return finish_output(*code);
  std::fprintf(stderr, "jwtlens %s: %s\n", cmd->name, code.error().message.c_str());
  return finish_output(EXIT_USAGE);
}
