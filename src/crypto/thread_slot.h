// One object per thread, made at the thread's first use and destroyed when
// the thread exits; one slot per type T. Declared `constinit thread_local
// ThreadSlot<T>`, a slot is a single pointer in static TLS, so threads that
// never use it pay nothing, and reaching it runs no initialiser. Destruction
// rides on a thread key, whose registration allocates nothing: a thread_local
// with a destructor would allocate at first use and abort the process when
// that fails.
//
// A large object (a result buffer, key tables: MAPPED_BYTES or more) lives
// in pages mapped for it alone and unmapped when the thread ends: from
// malloc, blocks this large stay resident in glibc's per-thread arenas after
// their threads are gone, and pages never touched cost nothing. Small ones
// come from the heap, where leak checkers see the blocks they point to.
#ifndef JWTLENS_THREAD_SLOT_H
#define JWTLENS_THREAD_SLOT_H

#include <pthread.h>
#include <sys/mman.h>

#include <cstddef>
#include <new>

namespace jwtlens {

inline constexpr size_t MAPPED_BYTES = 16384;

template <class T>
class ThreadSlot {
 public:
  constexpr ThreadSlot() = default;
  ThreadSlot(const ThreadSlot &) = delete;
  ThreadSlot &operator=(const ThreadSlot &) = delete;

  // This thread's object, made now if it has none; null when there is no
  // memory for it (a later call tries again).
  T *get() {
    if (!obj_) {
      pthread_key_t k;
      T *made = key(k) ? make() : nullptr;
      if (made && pthread_setspecific(k, this) == 0) {
        obj_ = made;
      } else {
        destroy(made);
      }
    }
    return obj_;
  }

 private:
  static constexpr bool MAPPED = sizeof(T) >= MAPPED_BYTES;

  static T *make() {
    if constexpr (!MAPPED) return new (std::nothrow) T;
    void *p = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : new (p) T;
  }

  static void destroy(T *obj) {
    if constexpr (!MAPPED) {
      delete obj;
    } else if (obj) {
      obj->~T();
      munmap(obj, sizeof(T));
    }
  }

  // Runs in the exiting thread, whose TLS, and so the slot, still exists. A
  // call made later in the exit makes a new object and registers it again.
  static void release(void *slot) {
    ThreadSlot *s = static_cast<ThreadSlot *>(slot);
    destroy(s->obj_);
    s->obj_ = nullptr;
  }

  // One key per type, created once; false when none can be had.
  static bool key(pthread_key_t &out) {
    static pthread_key_t k;
    static const bool ok = pthread_key_create(&k, release) == 0;
    out = k;
    return ok;
  }

  T *obj_ = nullptr;
};

}  // namespace jwtlens

#endif
