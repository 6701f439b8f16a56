// Fuzz target: DecryptAES128 and DecryptDES3 on arbitrary cipher texts and
// capacities. A failure returns -1 with an error text and leaves the output
// zero; a success fits the capacity and enciphers back to the same cipher text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Zelkora_SDK.h"

namespace {

typedef int (*ecb_f)(const char* pKey, const char* pIn, int nLen, char* pOut, int* nOut);

struct ecb_pair {
  ecb_f encrypt;
  ecb_f decrypt;
  size_t keysize;
};

const ecb_pair s_pairs[] = {
    {EncryptAES128, DecryptAES128, 16},
    {EncryptDES3, DecryptDES3, 24},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // First byte: cipher; next two: the output capacity; then the key; the rest is
  // the cipher text.
  if (size < 3) return 0;
  const ecb_pair& pair = s_pairs[data[0] & 1];
  const int capacity = (data[1] << 8 | data[2]) % 1024;
  if (size < 3 + pair.keysize) return 0;
  const char* key = reinterpret_cast<const char*>(data) + 3;
  const char* cipher = key + pair.keysize;
  const int length = static_cast<int>(size - 3 - pair.keysize);

  // Exactly the stated capacity, so that a write past it is seen.
  std::unique_ptr<char[]> plain(new char[static_cast<size_t>(capacity)]());
  int produced = capacity;
  const int rc = pair.decrypt(key, cipher, length, plain.get(), &produced);
  if (rc == -1) {
    if (GetErrorStr()[0] == '\0') std::abort();
    for (int i = 0; i < capacity; ++i) {
      if (plain[i] != 0) std::abort();
    }
    return 0;
  }
  if (rc != 0 || produced < 0 || produced > capacity) std::abort();
  // A block of padding alone gives an empty plain text, which cannot be
  // enciphered again (empty input is refused).
  if (produced == 0) return 0;

  std::vector<char> again(static_cast<size_t>(length) + 1);
  int againsize = length;
  if (pair.encrypt(key, plain.get(), produced, again.data(), &againsize) != 0) std::abort();
  if (againsize != length || std::memcmp(again.data(), cipher, static_cast<size_t>(length)) != 0) std::abort();
  return 0;
}
