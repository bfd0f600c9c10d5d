// One heap object per thread, made at the thread's first use and deleted when
// the thread exits; one slot per type T. Declared `constinit thread_local
// ThreadSlot<T>`, a slot is a single pointer in static TLS, so threads that
// never use it pay nothing, and reaching it runs no initialiser. Deletion
// rides on a thread key, whose registration allocates nothing: a thread_local
// with a destructor would allocate at first use and abort the process when
// that fails.
#ifndef JWTLENS_THREAD_SLOT_H
#define JWTLENS_THREAD_SLOT_H

#include <pthread.h>

#include <new>

namespace jwtlens {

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
      T *made = key(k) ? new (std::nothrow) T : nullptr;
      if (made && pthread_setspecific(k, this) == 0) {
        obj_ = made;
      } else {
        delete made;
      }
    }
    return obj_;
  }

 private:
  // Runs in the exiting thread, whose TLS, and so the slot, still exists. A
  // call made later in the exit makes a new object and registers it again.
  static void release(void *slot) {
    ThreadSlot *s = static_cast<ThreadSlot *>(slot);
    delete s->obj_;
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
