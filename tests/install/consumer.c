/* A ten-line host built against an installed jwtlens. */
#include <jwtlens.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  const char *doc = jwt_decode("e30.e30.");
  printf("jwtlens %s: %s\n", jwt_version(), doc);
  return strstr(doc, "\"valid\":1") ? 0 : 1;
}
