// The argument walker shared by every command.
#include <cstring>

#include "cli.h"

namespace cli {

bool is_option(std::string_view a) { return a.size() > 1 && a[0] == '-'; }

void unknown_option(std::string_view name) {
  throw UsageError{"unknown option '" + std::string(name) + "'"};
}

bool Args::empty() {
  if (!ended_ && pos_ < argc_ && std::strcmp(argv_[pos_], "--") == 0) {
    ended_ = true;
    pos_++;
  }
  return pos_ >= argc_;
}

std::string_view Args::next() {
  no_value();  // a flag's handler left "=value" behind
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

std::string_view Args::value() {
  if (inline_value_) {
    const std::string_view v = inline_value_;
    inline_value_ = nullptr;
    return v;
  }
  if (pos_ >= argc_) throw UsageError{"option " + std::string(current_) + " needs a value"};
  return argv_[pos_++];
}

Wiped Args::secret_value() {
  const std::string_view v = value();
  Wiped copy(v);
  explicit_bzero(const_cast<char *>(v.data()), v.size());
  return copy;
}

void Args::no_value() {
  if (!inline_value_) return;
  inline_value_ = nullptr;
  throw UsageError{"option " + std::string(current_) + " takes no value"};
}

}  // namespace cli
