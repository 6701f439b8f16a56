// A C++ consumer of the shared library with a digest function of its own under the
// name and signature of the library's crypto::sha256 (crypto.h). Its own calls reach
// its own function; the library's addresses must still come from the library's.
#include <Zelkora_SDK.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace crypto {

// The consumer's digest: 32 zero bytes, whatever the input.
void sha256(const void*, size_t, std::string& hash) { hash.assign(32, '\0'); }

}  // namespace crypto

int main() {
  std::string own;
  crypto::sha256("abc", 3, own);
  std::printf("own sha256: %s\n", own == std::string(32, '\0') ? "32 zero bytes" : "other bytes");

  char addr[ZELKORA_ADDR_SIZE];
  const int rc = GenerateAddrByPubkey("AiMJueS7loZGH3Gya4rvw9UTX03ZpUplvajx8iFDk7am", addr);
  std::printf("GenerateAddrByPubkey: %d %s\n", rc, rc == 0 ? addr : GetErrorStr());
  return 0;
}
