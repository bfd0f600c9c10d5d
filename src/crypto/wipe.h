// Wiping of secret bytes before their memory is given back.
#ifndef JWTLENS_WIPE_H
#define JWTLENS_WIPE_H

#include <string.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>

namespace jwtlens {

// Zeroes n bytes in a way the compiler may not drop as a dead store.
inline void wipe(void *p, size_t n) { explicit_bzero(p, n); }

// A buffer of secret bytes, fixed capacity N on the stack or, with N == 0, a
// heap block whose size is chosen at run time; wiped on every path out.
template <size_t N>
struct Wiped {
  std::array<uint8_t, N> bytes{};
  Wiped() = default;
  Wiped(const Wiped &) = delete;
  Wiped &operator=(const Wiped &) = delete;
  ~Wiped() { wipe(bytes.data(), bytes.size()); }
  uint8_t *data() { return bytes.data(); }
  std::span<uint8_t> span() { return bytes; }
};

template <>
class Wiped<0> {
 public:
  Wiped() = default;
  // Allocates n bytes (at least one); empty when no memory is left.
  explicit Wiped(size_t n) : p_(static_cast<uint8_t *>(std::malloc(n ? n : 1))), n_(p_ ? n : 0) {}
  Wiped(const Wiped &) = delete;
  Wiped &operator=(const Wiped &) = delete;
  Wiped(Wiped &&o) noexcept : p_(std::exchange(o.p_, nullptr)), n_(std::exchange(o.n_, 0)) {}
  Wiped &operator=(Wiped &&o) noexcept {
    if (this != &o) {
      release();
      p_ = std::exchange(o.p_, nullptr);
      n_ = std::exchange(o.n_, 0);
    }
    return *this;
  }
  ~Wiped() { release(); }

  explicit operator bool() const { return p_ != nullptr; }
  uint8_t *data() const { return p_; }
  std::span<uint8_t> span() const { return {p_, n_}; }
  void release() {
    if (p_) {
      wipe(p_, n_);
      std::free(p_);
    }
    p_ = nullptr;
    n_ = 0;
  }

 private:
  uint8_t *p_ = nullptr;
  size_t n_ = 0;
};

using WipedHeap = Wiped<0>;

// How deep the crypto library's frames go below the call that handed it a
// secret, with room to spare. Measured on x86-64 by painting the stack:
// signing and private-key reading at most about 13 KB (RSA and ECDSA on
// OpenSSL); HMAC with SHA-256 at most about 1.4 KB, with SHA-384 and SHA-512
// about 4.2 KB (OpenSSL). tests/stack_scrub_test.cpp measures the HMACs.
inline constexpr size_t SIGNING_STACK = 16384;
inline constexpr size_t HMAC_SHA256_STACK = 2048;
inline constexpr size_t HMAC_STACK = 8192;

// Zeroes N bytes of the stack just below the caller's frame, where the calls
// it has made kept their locals: the crypto library leaves intermediate
// values of a key there (a private scalar, an HMAC pad) that no destructor
// of ours reaches. Call it from the frame that made the call, after it
// returned.
template <size_t N>
[[gnu::noinline]] void scrub_stack() {
  std::array<uint8_t, N> area;
  wipe(area.data(), area.size());
  asm volatile("" : : "r"(area.data()) : "memory");  // the stores stay
}

}  // namespace jwtlens

#endif
