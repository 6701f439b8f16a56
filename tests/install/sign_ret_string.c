/* A consumer of the installed library that calls the program's own digest signing.
   The installed header declares no such function for it, so this file must not
   compile (run.sh checks that it does not, and why). */
#include <Zelkora_SDK.h>

int main(void) {
  char sign[ZELKORA_SIGN_SIZE];
  return SignRetString("", "00", 2, sign);
}
