/* A plain C application of the installed library. */
#include <Zelkora_SDK.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  char addr[ZELKORA_ADDR_SIZE];
  if (strcmp(GetVersionStr(), "Zelkora_SDK_V1.1") != 0) return 1;
  if (GenerateAddrByPubkey(" ", addr) != 0) return 2;
  printf("%s %s\n", GetVersionStr(), addr);
  return strcmp(addr, "1HT7xU2Ngenf7D4yocz2SAcnNLW7rK8d4E") == 0 ? 0 : 3;
}
