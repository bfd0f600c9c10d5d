// The argument walker shared by every command.
#include <algorithm>
#include <cstring>

#include "cli.h"

namespace cli {

// Walks the arguments in place and words the errors for those it cannot place. The caller
// alternates empty() and next(), as next() reads argv_[pos_] without a bound check. An "=value"
// that next() splits off waits in inline_value_ until value() or no_value() clears it, otherwise
// the following next() reports it. For an unknown option, the edit distance to each known name
// picks the suggestion.
bool is_option(std::string_view a) { return a.size() > 1 && a[0] == '-'; }

namespace {

// Edits (insertions, deletions, changes, swaps of neighbours) between a and b.
size_t distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    for (size_t j = 1; j <= b.size(); j++) {
      const size_t change = d[i - 1][j - 1] + (a[i - 1] != b[j - 1]);
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, change});
      // A swap of neighbours costs one edit: "--josn" is 1 from "--json", within the short-word
      // limit, where two changes would miss it.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string did_you_mean(std::string_view typed, const std::vector<std::string_view> &names) {
  // One edit in a short word, two in a longer one: more would suggest
  // unrelated names.
  size_t best = typed.size() < 7 ? 2 : 3;
  std::string_view pick;
  for (const std::string_view name : names) {
    const size_t d = distance(typed, name);
    // Strictly less, so on a tie the earlier name stays.
    if (d < best) best = d, pick = name;
  }
  return pick.empty() ? "" : "; did you mean '" + std::string(pick) + "'?";
}

UsageError Args::unknown_option(std::string_view name) const {
  std::vector<std::string_view> names = {"--help", "--json"};
  if (command_)
    for (const Options group : command_->options)
      for (const Option &o : group) names.push_back(o.name);
  return {"unknown option " + word_shown(name) + did_you_mean(name, names)};
}

bool Args::empty() {
  // Only the first "--" is skipped; a later one is an ordinary argument.
  if (!ended_ && pos_ < argc_ && std::strcmp(argv_[pos_], "--") == 0) {
    ended_ = true;
    pos_++;
  }
  return pos_ >= argc_;
}

Expected<std::string_view> Args::next() {
  if (const Status flag = no_value(); !flag.ok()) return flag.error();  // a flag left "=value"
  char *item = argv_[pos_++];
  current_ = item;
  if (!ended_ && current_.size() > 2 && current_.substr(0, 2) == "--") {
    // The first "=" splits, so "--key=a=b" keeps "a=b" as its value.
    if (char *eq = std::strchr(item, '=')) {
      current_ = std::string_view(item, static_cast<size_t>(eq - item));
      inline_value_ = eq + 1;
    }
  }
  return current_;
}

Expected<std::string_view> Args::value() {
  // Tests the pointer, not the text: "--name=" gives an empty value and leaves the next argument
  // alone.
  if (inline_value_) {
    const std::string_view v = inline_value_;
    inline_value_ = nullptr;
    return v;
  }
  if (pos_ >= argc_) return UsageError{"option " + std::string(current_) + " needs a value"};
  return std::string_view(argv_[pos_++]);
}

Wiped Args::keep_secret(std::string_view v) {
  Wiped copy(v);
  // Comes after the copy, and writes through `v`, which must therefore view writable memory.
  explicit_bzero(const_cast<char *>(v.data()), v.size());
  return copy;
}

Expected<Wiped> Args::secret_value() {
  const Expected<std::string_view> v = value();
  if (!v.ok()) return v.error();
  return keep_secret(*v);
}

Status Args::no_value() {
  if (!inline_value_) return {};
  inline_value_ = nullptr;
  return UsageError{"option " + std::string(current_) + " takes no value"};
}

}  // namespace cli
