// The jwtlens tool's shared parts: errors, the wiping owner, bounded input,
// checked output, JSON owners, colours, the command table and the argument
// walker, decoded claims, binary keys and the key options. The tool is a
// host of the library's public header alone.
#ifndef JWTLENS_TOOLS_CLI_H
#define JWTLENS_TOOLS_CLI_H

#include <jwtlens.h>
#include <yyjson.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/wipe.h"

namespace cli {

constexpr int EXIT_NO = 1;     // decoded badly, or not verified
constexpr int EXIT_USAGE = 2;  // the command line, an input or the output is wrong

// Token, key and secret inputs larger than this are refused.
constexpr size_t INPUT_LIMIT = size_t{1} << 20;

// ---------------------------------------------------------------- results

// A wrong command line or input: main prints it and exits 2. Its text never
// holds a secret or the name given to --secret-file.
struct UsageError {
  std::string message;
};

// What a step that can meet a usage error gives: its value, or the error. The
// tool is built without exceptions; a caller checks ok() and hands error() on
// to its own caller, up to main.
template <class T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : value_(std::move(value)) {}
  Expected(UsageError error) : error_(std::move(error)) {}
  bool ok() const { return value_.has_value(); }
  T &operator*() { return *value_; }
  const T &operator*() const { return *value_; }
  T *operator->() { return &*value_; }
  const T *operator->() const { return &*value_; }
  const UsageError &error() const { return error_; }

 private:
  std::optional<T> value_;  // set exactly when there is no error
  UsageError error_;
};

// A step that gives nothing but can fail; `return {};` is success.
struct Done {};
template <>
class [[nodiscard]] Expected<Done> {
 public:
  Expected() = default;
  Expected(UsageError error) : failed_(true), error_(std::move(error)) {}
  bool ok() const { return !failed_; }
  const UsageError &error() const { return error_; }

 private:
  bool failed_ = false;
  UsageError error_;
};
using Status = Expected<Done>;

// ---------------------------------------------------------------- wiping owner

// Owns bytes that may be secret (key texts, secrets, read buffers) as a text
// that grows: its room is one of the library's wiping blocks, so every byte
// is wiped before its memory is freed, also when growing. Always
// NUL-terminated; running out of memory ends the tool (exit status 2).
class Wiped {
 public:
  Wiped() = default;
  explicit Wiped(std::string_view text) { append(text); }
  Wiped(Wiped &&other) noexcept { swap(other); }
  Wiped &operator=(Wiped &&other) noexcept {
    Wiped(std::move(other)).swap(*this);
    return *this;
  }
  Wiped(const Wiped &) = delete;
  Wiped &operator=(const Wiped &) = delete;

  void append(std::string_view text);
  // Room for `n` more bytes at tail(); commit(k) then counts k of them in.
  char *tail(size_t n);
  void commit(size_t k);
  // Keeps only the bytes [from, from + len), wiping the rest.
  void keep(size_t from, size_t len);

  std::string_view view() const { return {size_ ? text() : "", size_}; }
  const char *c_str() const { return block_ ? text() : ""; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  char *text() const { return reinterpret_cast<char *>(block_.data()); }
  void swap(Wiped &other) noexcept;
  void reserve(size_t capacity);
  jwtlens::WipedHeap block_;  // size_ bytes, a NUL, then unused room
  size_t size_ = 0;
};

// ---------------------------------------------------------------- input

// Reads a whole file, or standard input for "-", at most INPUT_LIMIT bytes.
// `what` names the input in messages ("token file '...'", "the file given to
// --secret-file"), so a caller decides whether the path may be shown. A text
// holding a NUL byte is refused unless `binary`.
Expected<Wiped> read_input(std::string_view path, const std::string &what, bool binary = false);

// True when `path` names something readable that is not a folder.
bool is_file(std::string_view path);

// The token a command works on: the operand as text, a file it names, or
// standard input for "-" or no operand; blanks around it and a "Bearer " or
// "Authorization: Bearer " prefix are dropped, with a note on standard error.
// An operand that is neither a file nor a token is a usage error.
Expected<Wiped> read_token(const std::optional<std::string_view> &operand);

// An operand that names no file, as a message may repeat it: quoted when it
// looks like a file name (short, with a "." or "/"), else only its length,
// as it may be a key or secret given in the wrong place.
std::string file_name_shown(std::string_view arg);

// An option, command or operand that the tool cannot place, as a message may
// repeat it: quoted when it is a short word of letters, digits, "-" and "_"
// (as names are), else only its length, as it may be a key or secret.
std::string word_shown(std::string_view arg);

// Why the library cannot read `token` when the tool can say it better than
// the library's own "Not enough parts": an encrypted token (five parts), or
// a part longer than the library reads. Nothing for any other token.
std::optional<std::string> unreadable_token(std::string_view token);

// ---------------------------------------------------------------- output

// Standard output goes through these; main checks the stream once at the
// end, so every failed write or flush ends in exit status 2.
void out(std::string_view text);
void outf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// "jwtlens: " and the text on standard error.
void note(std::string_view text);
// Flushes standard output; answers `code`, or EXIT_USAGE after a failed write.
int finish_output(int code);

class Args;

// ANSI colours for standard output, when it is a terminal and NO_COLOR is
// not set, or when --color=always asks for them.
class Palette {
 public:
  enum class When { auto_, always, never };
  // Takes --color (or --colour) WHEN into `when`; false for other options.
  static Expected<bool> take(std::string_view a, Args &args, When &when);
  void choose(When when);
  bool on() const { return on_; }
  // `text` between the SGR code and a reset; as it is when colour is off or
  // there is nothing to colour.
  std::string paint(const char *sgr, std::string_view text) const;

 private:
  bool on_ = false;
};

namespace sgr {
constexpr const char *HEADER = "31";     // red
constexpr const char *PAYLOAD = "35";    // magenta
constexpr const char *SIGNATURE = "36";  // cyan
constexpr const char *WARN = "33";       // yellow
constexpr const char *BAD = "1;31";      // bold red
constexpr const char *GOOD = "32";       // green
constexpr const char *DIM = "2";
}  // namespace sgr

// ---------------------------------------------------------------- JSON owners

struct DocFree {
  void operator()(yyjson_doc *d) const { yyjson_doc_free(d); }
};
struct MutDocFree {
  void operator()(yyjson_mut_doc *d) const { yyjson_mut_doc_free(d); }
};
struct TextFree {
  void operator()(char *p) const { std::free(p); }
};
using Doc = std::unique_ptr<yyjson_doc, DocFree>;
using MutDoc = std::unique_ptr<yyjson_mut_doc, MutDocFree>;
using Text = std::unique_ptr<char, TextFree>;

Doc parse(std::string_view text);
inline yyjson_val *root_of(const Doc &d) { return d ? yyjson_doc_get_root(d.get()) : nullptr; }
Expected<MutDoc> new_mut_doc();
std::string write(yyjson_val *v, yyjson_write_flag flags = 0);
Expected<std::string> write(yyjson_mut_doc *d);
std::string member_str(yyjson_val *obj, const char *name);
int64_t member_int(yyjson_val *obj, const char *name);
// A JSON string literal holding `text`; an error when it is not UTF-8.
Expected<std::string> json_string(std::string_view text);
// Sets obj[name] = value: the first member of that name takes the value in
// place and later ones go; without one, the member is appended.
Status set_member(yyjson_mut_doc *doc, yyjson_mut_val *obj, std::string_view name,
                  yyjson_mut_val *value);

// ---------------------------------------------------------------- command table

// One option of a command, as "did you mean" and the completion scripts
// know it.
struct Option {
  const char *name;   // "--color"
  const char *value;  // what its value is ("FILE", "WHEN", ...), or null for a flag
  const char *words;  // the values it takes, separated by spaces, or null for any
  const char *about;  // a few words for completion menus
};
using Options = std::span<const Option>;

// One command of the tool: a row of main's table.
struct Command {
  const char *name;
  Expected<int> (*run)(Args &);
  const char *summary;
  const char *help;
  std::array<Options, 4> options;  // groups: its own, then those it shares
  const char *operand;             // "file", "command" or "shell", or null for none
};

// The completion script for `shell` (bash, zsh or fish), from the table;
// empty for another shell.
std::string completion_script(std::string_view shell, std::span<const Command> commands);

// "; did you mean 'decode'?" when one of `names` is a likely typo of
// `typed`, else "".
std::string did_you_mean(std::string_view typed, const std::vector<std::string_view> &names);

// ---------------------------------------------------------------- arguments

// The arguments after the command. "--name=value" is one option with its
// value; "--" ends the options.
class Args {
 public:
  Args(int argc, char **argv, int first, const char *help)
      : argc_(argc), argv_(argv), pos_(first), help_(help) {}
  Args(int argc, char **argv, int first, const Command &command)
      : argc_(argc), argv_(argv), pos_(first), help_(command.help), command_(&command) {}
  // Also steps over a first "--", after which nothing is an option.
  bool empty();
  // The next argument; for "--name=value" the name, the value kept for value().
  Expected<std::string_view> next();
  // The value of the option next() just gave.
  Expected<std::string_view> value();
  // The value as a secret: copied into a wiping owner, and the argument
  // itself blanked so it does not linger in the process's memory.
  Expected<Wiped> secret_value();
  // `v` (an argument) copied into a wiping owner, and blanked in place.
  static Wiped keep_secret(std::string_view v);
  // For flags: refuses "--flag=value".
  Status no_value();
  // Whether the option next() just gave came as "--name=value".
  bool has_inline_value() const { return inline_value_ != nullptr; }
  bool options_ended() const { return ended_; }
  const char *help() const { return help_; }
  // An option the command does not know, with the likeliest it meant.
  UsageError unknown_option(std::string_view name) const;
  std::string_view current() const { return current_; }
  // The arguments not yet walked, for a command that reads its own.
  int rest_count() const { return argc_ - pos_; }
  char **rest() const { return argv_ + pos_; }

 private:
  int argc_;
  char **argv_;
  int pos_;
  const char *help_;
  const Command *command_ = nullptr;
  std::string_view current_;
  char *inline_value_ = nullptr;  // the text after "=" of the current option
  bool ended_ = false;
};

bool is_option(std::string_view a);

// What every command's arguments share: --help, --json and at most one
// operand. `extra` takes the command's own options and says whether it did.
struct Common {
  bool help = false;
  bool json = false;
  std::optional<std::string_view> operand;
};

// `extra(a)` answers Expected<bool>: whether it took option `a`.
template <class Extra>
Expected<Common> walk(Args &args, const char *command, const char *operand_name, Extra &&extra) {
  Common c;
  while (!args.empty()) {
    const Expected<std::string_view> next = args.next();
    if (!next.ok()) return next.error();
    const std::string_view a = *next;
    if (!args.options_ended() && is_option(a)) {
      if (a == "--help" || a == "-h" || a == "--json") {
        if (const Status flag = args.no_value(); !flag.ok()) return flag.error();
        if (a == "--json") {
          c.json = true;
          continue;
        }
        out(args.help());
        c.help = true;
        return c;
      }
      const Expected<bool> took = extra(a);
      if (!took.ok()) return took.error();
      if (!*took) return args.unknown_option(a);
    } else if (!operand_name) {
      return UsageError{"unexpected argument " + word_shown(a)};
    } else if (c.operand) {
      return UsageError{std::string(command) + " takes one " + operand_name};
    } else {
      c.operand = a;
    }
  }
  return c;
}

constexpr auto NO_OPTIONS = [](std::string_view) { return Expected<bool>(false); };

// ---------------------------------------------------------------- decoded tokens

enum class Zone { utc, local };
// Takes --date utc|local into `zone`; false for other options.
Expected<bool> take_date(std::string_view a, Args &args, Zone &zone);
// The "Claims:" section for the root of a jwt_decode document: one line per
// claim, times with their date in `zone` and their phrase.
void print_claims(yyjson_val *decoded, Zone zone);

// ---------------------------------------------------------------- binary keys

// A DER key or certificate: the PEM label of its form, and whether it is
// private.
struct DerForm {
  const char *label;
  bool private_key;
};
// The form of `bytes` when they are one whole DER element of a key form.
std::optional<DerForm> der_form(std::string_view bytes);
// `der` as a PEM block with `label`.
Wiped pem(std::string_view der, const char *label);
// The DER bytes of the first PEM block with `label` in `text`; nullopt when
// there is none or its base64 is not.
std::optional<Wiped> pem_der(std::string_view text, const char *label);

// ---------------------------------------------------------------- keys

// The key of verify and encode, from --secret, --secret-file, --secret-env,
// --key or --jwks (one of them), with --kind for the descriptor. --key and
// --jwks take a file, or the key text itself when it begins with
// "-----BEGIN" or "{"; a binary DER file goes to the library as PEM.
struct KeyInput {
  enum class Source { none, secret, key_file };
  Source source = Source::none;
  Wiped text;
  std::string kind;
  std::optional<DerForm> der;  // the form of a DER key file
  std::string jwks_url;        // --jwks URL: the set is fetched later, into text

  // Takes one key option; false when `a` is not one.
  Expected<bool> take(std::string_view a, Args &args);
  // Reads a key file (--key, --jwks and inspect).
  Status load_file(std::string_view path);
  // A JWK or JWK Set: the text's first non-blank character is "{".
  bool json() const;
  // The "kid" of a single JWK, when it has one.
  std::optional<std::string> jwk_kid() const;
  // A warning when a secret served the HMAC algorithm `alg` with fewer than
  // 32 bytes.
  void warn_short_secret(std::string_view alg) const;
  // What jwt_key_inspect tells of the key.
  Doc inspect() const;
  // The descriptor's "kind" for verification: --kind's words, and a private
  // key used through its public half ("private" for RSA and EC; an Ed25519
  // key is replaced by its public key), with a note.
  std::string verify_kind();
};

// ---------------------------------------------------------------- commands

// Each answers its exit status, or the usage error main prints.
Expected<int> cmd_decode(Args &args);
Expected<int> cmd_verify(Args &args);
Expected<int> cmd_encode(Args &args);
Expected<int> cmd_key_info(Args &args);

extern const char DECODE_HELP[];
extern const char VERIFY_HELP[];
extern const char ENCODE_HELP[];
extern const char INSPECT_HELP[];

// Seconds from an option's text: durations for encode's times and --leeway.
Expected<int64_t> parse_duration(std::string_view opt, std::string_view text);
// The time an encode option names: now + duration, an RFC 3339 time, or @UNIX.
Expected<int64_t> parse_time(std::string_view opt, std::string_view text, int64_t now);

}  // namespace cli

#endif  // JWTLENS_TOOLS_CLI_H
