// What the fault hosts share: counting failures, reading fixtures, and the
// sweep that makes each allocation of one call fail in turn.
#ifndef JWTLENS_FAULT_CHECK_H
#define JWTLENS_FAULT_CHECK_H

#include <cstdio>
#include <set>
#include <string>

#include "failing_alloc.h"
#include "host_util.h"

namespace faults {

inline int g_failures = 0;

inline void fail(const std::string &what) {
  std::fprintf(stderr, "FAIL: %s\n", what.c_str());
  ++g_failures;
}

inline std::string read_file(const std::string &path) {
  bool ok = false;
  std::string text = host::read_file(path, ok);
  if (!ok) fail("cannot read " + path);
  return text;
}

// The distinct answers of `call` with the n-th allocation failing (once, or
// from there on), for n = 0, 1, ... until a run has no failed allocation.
// Every answer must satisfy `allowed`.
// `before`, run unarmed ahead of each call, sets the stage (e.g. empties a
// cache the call would otherwise hit).
template <class Call, class Allowed, class Before>
std::set<std::string> sweep(const std::string &name, bool once, Call call, Allowed allowed,
                            Before before) {
  std::set<std::string> seen;
  for (long n = 0;; ++n) {
    before();
    alloc_fail_after(n, once ? 1 : 0);
    const char *out = call();  // nothing of ours may allocate while armed
    const bool failed = alloc_disarm();
    const std::string got = out;
    seen.insert(got);
    if (!allowed(got))
      fail(name + (once ? " once@" : " from@") + std::to_string(n) + ": " + got.substr(0, 200));
    if (!failed) break;
    if (n > 200000) {
      fail(name + ": no end");
      break;
    }
  }
  return seen;
}

template <class Call, class Allowed>
std::set<std::string> sweep(const std::string &name, bool once, Call call, Allowed allowed) {
  return sweep(name, once, call, allowed, [] {});
}

template <class Call>
std::set<std::string> sweep(const std::string &name, bool once, Call call) {
  return sweep(name, once, call, [](const std::string &) { return true; });
}

}  // namespace faults

#endif
