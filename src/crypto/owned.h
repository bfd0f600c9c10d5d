// The resource owner: a unique owner of a pointer that a plain function
// releases, so that "released on every path" holds by construction. Every
// layer names its library handles through it.
#ifndef JWTLENS_CRYPTO_OWNED_H
#define JWTLENS_CRYPTO_OWNED_H

#include <utility>

namespace jwtlens {

template <class T, void (*Release)(T *)>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T *p) : p_(p) {}
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;
  Owned(Owned &&o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Owned &operator=(Owned &&o) noexcept {
    if (this != &o) reset(std::exchange(o.p_, nullptr));
    return *this;
  }
  ~Owned() { reset(); }

  T *get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset(T *p = nullptr) {
    if (p_) Release(p_);
    p_ = p;
  }

 private:
  T *p_ = nullptr;
};

}  // namespace jwtlens

#endif
