// Input and output of the tool: the wiping owner, bounded reads, the token
// clean-up, checked writes and colours.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "cli.h"

namespace cli {

// ---------------------------------------------------------------- Wiped

namespace {

// A wiping block that cannot be had ends the tool as a failed `new` does:
// through the new-handler main() sets.
[[noreturn]] void no_block_left() {
  if (const std::new_handler handler = std::get_new_handler()) handler();
  std::abort();
}

}  // namespace

void Wiped::swap(Wiped &other) noexcept {
  std::swap(block_, other.block_);
  std::swap(size_, other.size_);
}

// Invariant: the block is larger than size_ whenever there is one, so the NUL
// always fits.
void Wiped::reserve(size_t capacity) {
  const size_t room = block_.span().size();
  if (capacity <= room) return;
  size_t grown = room ? room : 256;
  while (grown < capacity) grown *= 2;
  jwtlens::WipedHeap fresh(grown);
  if (!fresh) no_block_left();
  char *to = reinterpret_cast<char *>(fresh.data());
  if (block_)
    std::memcpy(to, text(), size_ + 1);
  else
    to[0] = '\0';
  block_ = std::move(fresh);  // the old block is wiped as it goes
}

void Wiped::append(std::string_view text) {
  std::memcpy(tail(text.size()), text.data(), text.size());
  commit(text.size());
}

char *Wiped::tail(size_t n) {
  reserve(size_ + n + 1);
  return text() + size_;
}

void Wiped::commit(size_t k) {
  size_ += k;
  text()[size_] = '\0';
}

void Wiped::keep(size_t from, size_t len) {
  if (!block_) return;
  std::memmove(text(), text() + from, len);
  jwtlens::wipe(text() + len, block_.span().size() - len);
  size_ = len;
}

// ---------------------------------------------------------------- input

namespace {

// Who read standard input already: it can feed only one input.
std::string g_stdin_reader;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd > STDIN_FILENO) ::close(fd);
  }
};

}  // namespace

bool is_file(std::string_view path) {
  struct stat st;
  const std::string p(path);
  return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

Expected<Wiped> read_input(std::string_view path, const std::string &what, bool binary) {
  Fd f;
  if (path == "-") {
    if (!g_stdin_reader.empty())
      return UsageError{"standard input was already read for " + g_stdin_reader + "; give " + what +
                        " another way"};
    g_stdin_reader = what;
    f.fd = STDIN_FILENO;
  } else {
    f.fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) return UsageError{"cannot open " + what + ": " + std::strerror(errno)};
  }
  const std::string name = path == "-" ? "standard input" : what;
  Wiped data;
  for (;;) {
    char *room = data.tail(64 * 1024);
    const ssize_t n = ::read(f.fd, room, 64 * 1024);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return UsageError{"cannot read " + name + ": " + std::strerror(errno)};
    if (n == 0) break;
    data.commit(static_cast<size_t>(n));
    if (data.size() > INPUT_LIMIT) return UsageError{name + " is larger than 1 MiB"};
  }
  if (!binary && std::memchr(data.c_str(), '\0', data.size()))
    return UsageError{name + " holds a NUL byte"};
  return data;
}

// ---------------------------------------------------------------- tokens

namespace {

constexpr std::string_view WORD_CHARACTERS =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";

// Whether `arg` is 1 to `max` characters, all of `allowed`.
bool made_of(std::string_view arg, size_t max, std::string_view allowed) {
  return !arg.empty() && arg.size() <= max &&
         arg.find_first_not_of(allowed) == std::string_view::npos;
}

// `arg` quoted when it looks like what belongs there, else only its length:
// it may be a key or a secret given in the wrong place.
std::string quoted_or_length(std::string_view arg, bool looks_right) {
  if (looks_right) return "'" + std::string(arg) + "'";
  return "(the argument of " + std::to_string(arg.size()) + " characters, not shown)";
}

}  // namespace

std::string file_name_shown(std::string_view arg) {
  constexpr size_t NAME_MAX_SHOWN = 40;  // a key or secret is longer
  const std::string allowed = std::string(WORD_CHARACTERS) + "./~+";
  return quoted_or_length(arg, made_of(arg, NAME_MAX_SHOWN, allowed) &&
                                   arg.find_first_of("./") != std::string_view::npos);
}

std::string word_shown(std::string_view arg) {
  constexpr size_t WORD_MAX = 32;  // a 43-character base64url secret is no word
  return quoted_or_length(arg, made_of(arg, WORD_MAX, WORD_CHARACTERS));
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether `t` begins with `word` in any case; drops it and the blanks after.
bool drop_word(std::string_view &t, std::string_view word) {
  if (t.size() <= word.size() || strncasecmp(t.data(), word.data(), word.size()) != 0) return false;
  t.remove_prefix(word.size());
  while (!t.empty() && is_blank(t.front())) t.remove_prefix(1);
  return true;
}

// The text of an Authorization header line: "Authorization:" (any case) then
// "Bearer", each followed by blanks.
size_t bearer_prefix(std::string_view t, bool &authorization) {
  std::string_view rest = t;
  authorization = drop_word(rest, "authorization:");
  const size_t before = rest.size();
  if (!drop_word(rest, "bearer") || rest.size() + 6 == before) {  // "bearer" alone: no blank
    authorization = false;
    return 0;
  }
  return t.size() - rest.size();
}

// Drops blanks around the token and a "Bearer " or "Authorization: Bearer "
// prefix, as pasted from a request. `from_text` is false for files and
// standard input, whose final line break is expected and not worth a note.
void clean_token(Wiped &token, bool from_text) {
  std::string_view t = token.view();
  while (!t.empty() && is_blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_blank(t.back())) t.remove_suffix(1);
  bool authorization = false;
  const size_t prefix = bearer_prefix(t, authorization);
  const size_t trimmed = t.size();
  t.remove_prefix(prefix);
  std::string_view rest = token.view();
  if (!from_text) {  // a final line break is the file's, not the token's
    if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  }
  const bool blanks = rest.size() != trimmed;
  const char *what = authorization ? "\"Authorization: Bearer \" prefix" : "\"Bearer \" prefix";
  if (prefix && blanks)
    note(std::string("note: dropped the ") + what + " and the blanks around the token");
  else if (prefix)
    note(std::string("note: dropped the ") + what);
  else if (blanks)
    note("note: dropped the blanks around the token");
  token.keep(static_cast<size_t>(t.data() - token.c_str()), t.size());
}

// A text given as the token operand is taken as a token when, prefix and
// blanks aside, it has the two dots of one and no "/" of a path.
bool looks_like_token(std::string_view t) {
  bool authorization = false;
  while (!t.empty() && is_blank(t.front())) t.remove_prefix(1);
  t.remove_prefix(bearer_prefix(t, authorization));
  size_t dots = 0;
  for (const char c : t) dots += c == '.';
  return dots >= 2 && t.find('/') == std::string_view::npos;
}

UsageError not_a_token(std::string_view operand) {
  struct stat st;
  const std::string name(operand);
  const bool folder = ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return {(folder ? "'" + name + "' is a folder" : "no such file " + file_name_shown(name)) +
          ", and not a token either (a token is three base64url parts joined by dots)"};
}

// The token as given: standard input, the file the operand names, or the
// operand itself.
Expected<Wiped> token_text(const std::optional<std::string_view> &operand, bool from_text) {
  if (from_text) return Wiped(*operand);
  if (!operand || *operand == "-") return read_input("-", "the token");
  return read_input(*operand, "token file '" + std::string(*operand) + "'");
}

}  // namespace

Expected<Wiped> read_token(const std::optional<std::string_view> &operand) {
  const bool from_text = operand && *operand != "-" && !is_file(*operand);
  if (from_text && !looks_like_token(*operand)) return not_a_token(*operand);
  Expected<Wiped> token = token_text(operand, from_text);
  if (token.ok()) clean_token(*token, from_text);
  return token;
}

namespace {

// What part `name` of `length` characters is wrong with, against the most
// the library reads.
std::optional<std::string> part_too_long(const char *name, size_t length, size_t most) {
  if (length <= most) return std::nullopt;
  static_assert(JWTLENS_PAYLOAD_PART_MAX == JWTLENS_SIGNATURE_PART_MAX, "one figure for both");
  return std::string("token too large: its ") + name + " part has " + std::to_string(length) +
         " characters, more than the " + std::to_string(most) + " the library reads (header " +
         std::to_string(JWTLENS_HEADER_PART_MAX) + ", payload and signature " +
         std::to_string(JWTLENS_PAYLOAD_PART_MAX) + " each)";
}

}  // namespace

std::optional<std::string> unreadable_token(std::string_view token) {
  size_t dots = 0;
  for (const char c : token) dots += c == '.';
  if (dots == 4)
    return std::string(
        "this is an encrypted token (JWE, five parts); jwtlens reads signed tokens (JWS)");
  const size_t first = token.find('.');
  const size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;  // the library says what is missing
  if (auto p = part_too_long("header", first, JWTLENS_HEADER_PART_MAX)) return p;
  if (auto p = part_too_long("payload", second - first - 1, JWTLENS_PAYLOAD_PART_MAX)) return p;
  return part_too_long("signature", token.size() - second - 1, JWTLENS_SIGNATURE_PART_MAX);
}

// ---------------------------------------------------------------- output

void out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void outf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stdout, format, ap);
  va_end(ap);
}

void note(std::string_view text) {
  std::fprintf(stderr, "jwtlens: %.*s\n", static_cast<int>(text.size()), text.data());
}

// A failed write sets the stream's error flag, which stays; the last flush
// catches what is still buffered (a full disk, a closed descriptor).
int finish_output(int code) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int flush_errno = errno;
  if (flushed && !std::ferror(stdout)) return code;
  note(std::string("cannot write to standard output: ") +
       (flush_errno ? std::strerror(flush_errno) : "write failed"));
  return EXIT_USAGE;
}

// ---------------------------------------------------------------- colours

Expected<bool> Palette::take(std::string_view a, Args &args, When &when) {
  if (a != "--color" && a != "--colour") return false;
  const Expected<std::string_view> text = args.value();
  if (!text.ok()) return text.error();
  if (*text == "auto")
    when = When::auto_;
  else if (*text == "always")
    when = When::always;
  else if (*text == "never")
    when = When::never;
  else
    return UsageError{"--color takes auto, always or never"};
  return true;
}

void Palette::choose(When when) {
  if (when != When::auto_) {
    on_ = when == When::always;
    return;
  }
  const char *no_color = std::getenv("NO_COLOR");
  const char *term = std::getenv("TERM");
  on_ = ::isatty(STDOUT_FILENO) && !(no_color && *no_color) &&
        !(term && std::strcmp(term, "dumb") == 0);
}

std::string Palette::paint(const char *code, std::string_view text) const {
  if (!on_ || text.empty()) return std::string(text);
  return std::string("\x1b[") + code + "m" + std::string(text) + "\x1b[0m";
}

}  // namespace cli
