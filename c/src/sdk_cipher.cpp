// The exported cipher functions: triple DES and AES-128 in ECB with PKCS#7
// padding, over a raw key and caller buffers whose capacity the caller states.
#include <cstring>
#include <stdexcept>
#include <string>

#include "crypto.h"
#include "sdk_frame.h"

namespace {

// Lengths cross the interface as int; a negative one would reach the cipher as
// a huge size, so it is refused before anything is read or written.
void check_lengths(const char* func, int nLen, const int* nOut) {
  if (nOut == nullptr) throw std::invalid_argument(std::string(func) + ": the length pointer nOut is null");
  if (nLen < 0) throw std::invalid_argument(std::string(func) + ": nLen(" + std::to_string(nLen) + ") is negative");
  if (*nOut < 0) {
    throw std::invalid_argument(std::string(func) + ": the capacity *nOut(" + std::to_string(*nOut) + ") is negative");
  }
}

// The work of the four functions: one cipher operation of crypto's cipher code
// over the caller's buffers. The key is exactly the first `keysize` bytes at
// pKey, zero bytes included, read in place: a copy would cost an allocation per
// call and one more secret to clear.
struct ecb_cipher {
  const char* encrypt_name;
  const char* decrypt_name;
  const void* (*evp)();
  size_t keysize;
};

int encrypt_with(const ecb_cipher& c, const char* pKey, const char* pPlain, int nLen, char* pCipher, int* nOut) {
  return sdk::boundary([&] {
    check_lengths(c.encrypt_name, nLen, nOut);
    size_t tagsize = 0;
    size_t produced = static_cast<size_t>(*nOut);
    crypto::evp_encrypt(c.evp(), pKey, c.keysize, nullptr, 0, nullptr, 0, nullptr, tagsize, pPlain,
                        static_cast<size_t>(nLen), pCipher, produced);
    *nOut = static_cast<int>(produced);
    return 0;
  });
}

int decrypt_with(const ecb_cipher& c, const char* pKey, const char* pCipher, int nLen, char* pPlain, int* nOut) {
  return sdk::boundary([&] {
    check_lengths(c.decrypt_name, nLen, nOut);
    size_t produced = static_cast<size_t>(*nOut);
    if (!crypto::evp_decrypt(c.evp(), pKey, c.keysize, nullptr, 0, nullptr, 0, nullptr, 0, pCipher,
                             static_cast<size_t>(nLen), pPlain, produced)) {
      // A wrong key or a corrupted or cut cipher text: what came out is no plain
      // text, so none of it is handed over.
      std::memset(pPlain, 0, produced);
      throw std::runtime_error(std::string(c.decrypt_name) +
                               ": the padding check failed (wrong key, or corrupted or cut cipher text)");
    }
    *nOut = static_cast<int>(produced);
    return 0;
  });
}

// Three-key triple DES (keys at bytes 0-7, 8-15, 16-23; encrypt, decrypt,
// encrypt) and AES-128, both ECB with PKCS#7 padding.
const ecb_cipher s_des3 = {"EncryptDES3", "DecryptDES3", crypto::evp_des_ede3_ecb, 24};
const ecb_cipher s_aes128 = {"EncryptAES128", "DecryptAES128", crypto::evp_aes_128_ecb, 16};

}  // namespace

extern "C" {

int EncryptDES3(const char* pKey, const char* pPlain, int nLen, char* pCipher, int* nOut) {
  return encrypt_with(s_des3, pKey, pPlain, nLen, pCipher, nOut);
}

int DecryptDES3(const char* pKey, const char* pCipher, int nLen, char* pPlain, int* nOut) {
  return decrypt_with(s_des3, pKey, pCipher, nLen, pPlain, nOut);
}

int EncryptAES128(const char* pKey, const char* pPlain, int nLen, char* pCipher, int* nOut) {
  return encrypt_with(s_aes128, pKey, pPlain, nLen, pCipher, nOut);
}

int DecryptAES128(const char* pKey, const char* pCipher, int nLen, char* pPlain, int* nOut) {
  return decrypt_with(s_aes128, pKey, pCipher, nLen, pPlain, nOut);
}

}  // extern "C"
