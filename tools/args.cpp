// The argument walker shared by every command.
#include <cstring>

#include "cli.h"

namespace cli {

bool is_option(std::string_view a) { return a.size() > 1 && a[0] == '-'; }

std::string shown(std::string_view arg) {
  constexpr size_t WORD_MAX = 32;  // a 43-character base64url secret is no word
  const bool word = !arg.empty() && arg.size() <= WORD_MAX &&
                    arg.find_first_not_of(
                        "abcdefghijklmnopqrstuvwxyz"
                        "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") == std::string_view::npos;
  if (word) return "'" + std::string(arg) + "'";
  return "(" + std::to_string(arg.size()) + " bytes, not shown)";
}

UsageError unknown_option(std::string_view name) { return {"unknown option " + shown(name)}; }

bool Args::empty() {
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
    if (char *eq = std::strchr(item, '=')) {
      current_ = std::string_view(item, static_cast<size_t>(eq - item));
      inline_value_ = eq + 1;
    }
  }
  return current_;
}

Expected<std::string_view> Args::value() {
  if (inline_value_) {
    const std::string_view v = inline_value_;
    inline_value_ = nullptr;
    return v;
  }
  if (pos_ >= argc_) return UsageError{"option " + std::string(current_) + " needs a value"};
  return std::string_view(argv_[pos_++]);
}

Expected<Wiped> Args::secret_value() {
  const Expected<std::string_view> v = value();
  if (!v.ok()) return v.error();
  Wiped copy(*v);
  explicit_bzero(const_cast<char *>(v->data()), v->size());
  return copy;
}

Status Args::no_value() {
  if (!inline_value_) return {};
  inline_value_ = nullptr;
  return UsageError{"option " + std::string(current_) + " takes no value"};
}

}  // namespace cli
