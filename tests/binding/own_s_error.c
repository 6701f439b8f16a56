/* A C consumer of the shared library, linked with -rdynamic, with a global array of
   its own under the name of the library's per-thread error text. The library must
   keep writing its own text, and leave the consumer's array alone. */
#include <Zelkora_SDK.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

char s_error[64];

int main(void) {
  static const char zero[sizeof s_error];
  /* The error text carries errno's word when errno is set; none is wanted here. */
  errno = 0;
  int rc = SetCharset("utf8");
  printf("SetCharset(utf8): %d %s\n", rc, GetErrorStr());
  rc = SetCharset("UTF-8");
  printf("SetCharset(UTF-8): %d [%s]\n", rc, GetErrorStr());
  printf("own s_error: %s\n", memcmp(s_error, zero, sizeof s_error) == 0 ? "untouched" : "written");
  return 0;
}
