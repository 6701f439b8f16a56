// Symmetric ciphers over caller memory.
//
// crypto::symmetry_crypto runs one cipher operation over four views on caller
// memory (plain text, cipher text, additional data, tag); the cipher classes fix
// the OpenSSL cipher. evp_encrypt and evp_decrypt do the work through EVP, each
// with a cipher context of its own that is freed on every path. Every failure is
// a standard exception with an errfmt text.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

#include "crypto.h"

namespace crypto {

// The EVP_CIPHER of AES-128 and of three-key triple DES, both ECB, for evp_encrypt
// and evp_decrypt: fetched once per process (fetch_once), OpenSSL's built-in object
// while there is none. Private to the library.
__attribute__((visibility("hidden"))) const void* evp_aes_128_ecb();
__attribute__((visibility("hidden"))) const void* evp_des_ede3_ecb();

// Encrypts `plainsize` bytes at `plain` with the EVP cipher `evp_cipher` into
// `cipher`. `ciphersize` is the capacity on entry and the produced length on
// return; `tagsize` is the tag length to fetch into `tag` (AEAD ciphers; a null
// tag or size 0 fetches none). IV and additional data are optional. The produced
// bytes reach `cipher` only once they are known to fit. Returns true or throws.
bool evp_encrypt(const void* evp_cipher, const void* key, size_t keysize, const void* iv, size_t ivsize,
                 const void* aad, size_t aadsize, void* tag, size_t& tagsize, const void* plain, size_t plainsize,
                 void* cipher, size_t& ciphersize);

// Decrypts `ciphersize` bytes at `cipher` into `plain`; `plainsize` is the
// capacity on entry and the produced length on return. Answers whether the final
// step (padding check, or tag check against `tag`) succeeded; a failed final step
// still delivers the bytes produced before it. Throws on every other failure.
bool evp_decrypt(const void* evp_cipher, const void* key, size_t keysize, const void* iv, size_t ivsize,
                 const void* aad, size_t aadsize, const void* tag, size_t tagsize, const void* cipher,
                 size_t ciphersize, void* plain, size_t& plainsize);

// One cipher operation over caller memory. The views are set by the caller before
// each operation; the output view's size is the capacity on entry and the produced
// length on return. The object owns only its key and IV, and clears them when it
// goes. Not for two threads at once.
class symmetry_crypto {
 public:
  data_ptr plain;   // input of encrypt, output of decrypt
  data_ptr cipher;  // output of encrypt, input of decrypt
  data_ptr aad;     // additional authenticated data (AEAD only; empty = none)
  data_ptr tag;     // written by encrypt, checked by decrypt (AEAD only; empty = none)

  // `evp` is an OpenSSL EVP_CIPHER that lives as long as the process (a built-in
  // object of OpenSSL, or one fetched for the process); never freed here.
  explicit symmetry_crypto(const void* evp);
  symmetry_crypto(const symmetry_crypto& other) = default;
  symmetry_crypto& operator=(const symmetry_crypto& other);
  ~symmetry_crypto();

  size_t key_len() const;
  size_t iv_len() const;

  bool encrypt();
  // False when the padding or tag check fails; `plain` then holds the bytes
  // produced before the last step.
  bool decrypt();

  // Adds `add` to the IV read as a big-endian number, wrapping around: the next
  // nonce for the next message under the same key.
  void addiv(size_t add);

  // Labels and hex dumps of IV, plain text, cipher text, additional data and tag;
  // never the key.
  void dump(std::ostream& ostr) const;

 protected:
  // Key and IV, each cut to the cipher's length (never padded).
  void set_key(std::string&& key);
  void set_iv(std::string&& iv);

  const void* m_evp;
  std::string m_key;
  std::string m_iv;
};

class chacha20_poly1305 : public symmetry_crypto {
 public:
  chacha20_poly1305(std::string key, std::string iv);
};

class aes_256_gcm : public symmetry_crypto {
 public:
  aes_256_gcm(std::string key, std::string iv);
};

// ECB with PKCS#7 padding; no IV.
class aes_128_ecb : public symmetry_crypto {
 public:
  explicit aes_128_ecb(std::string key);
};

// Three-key triple DES (encrypt, decrypt, encrypt) in ECB with PKCS#7 padding.
class des_ede3_ecb : public symmetry_crypto {
 public:
  explicit des_ede3_ecb(std::string key);
};

}  // namespace crypto
