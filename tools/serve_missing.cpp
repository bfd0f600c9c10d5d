// `jwtlens serve` in a tool built without cpp-httplib.
#include <cstdio>

#include "serve.h"

int run_serve(int, char **) {
  std::fputs(
      "jwtlens serve: this jwtlens was built without the debugger page "
      "(cpp-httplib was not found when it was configured)\n",
      stderr);
  return 2;
}
