#include "crypto_cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "exceptx.h"

namespace crypto {

namespace {

struct ctx_free {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
typedef std::unique_ptr<EVP_CIPHER_CTX, ctx_free> ctx_ptr;

inline bool is_aead(const EVP_CIPHER* evp) { return (EVP_CIPHER_flags(evp) & EVP_CIPH_FLAG_AEAD_CIPHER) != 0; }

// Lengths that EVP takes as int.
inline bool fits_int(size_t size) { return size <= static_cast<size_t>(INT_MAX); }

// The messages of the steps that encryption and decryption share.
struct step_texts {
  const char* func;
  const char* args;
  const char* ctx;
  const char* cipher;
  const char* keysize;
  const char* ivsize;
  const char* key_iv;
  const char* aad;
};

const step_texts s_encrypt_texts = {
    "evp_encrypt",
    "[crypto:%s:988][invalid_argument]:evp_cipher(0x%p):key(0x%p):keysize(%zu):iv(0x%p):ivsize(%zu)"
    ":plain(0x%p):plainsize(%zu):cipher(0x%p):ciphersize(%zu)",
    "[crypto:%s:995][crypto_error]:ctx(0x%p)",
    "[crypto:%s:1001][crypto_error]:evp_cipher(0x%p)",
    "[crypto:%s:1004][crypto_error]:keysize(%zu)",
    "[crypto:%s:1010][crypto_error]:ivsize(%zu)",
    "[crypto:%s:1014][crypto_error]:key(0x%p):iv(0x%p)",
    "[crypto:%s:1020][crypto_error]:aad(0x%p):aadsize(%zu):",
};

const step_texts s_decrypt_texts = {
    "evp_decrypt",
    "[crypto:%s:1052][invalid_argument]:evp_cipher(0x%p):key(0x%p):keysize(%zu):iv(0x%p):ivsize(%zu)"
    ":plain(0x%p):plainsize(%zu):cipher(0x%p):ciphersize(%zu)",
    "[crypto:%s:1059][crypto_error]:ctx(0x%p)",
    "[crypto:%s:1065][crypto_error]:evp_cipher(0x%p)",
    "[crypto:%s:1068][crypto_error]:keysize(%zu)",
    "[crypto:%s:1074][crypto_error]:ivsize(%zu)",
    "[crypto:%s:1078][crypto_error]:key(0x%p):iv(0x%p)",
    "[crypto:%s:1084][crypto_error]:aad(0x%p):aadsize(%zu):",
};

// A new cipher context (one retry), set up for `enc` (1 encrypt, 0 decrypt) with
// cipher, key length, IV length, key and IV, and fed the additional data.
// EVP_CIPHER_CTX_new gives a context in the reset state already. Inlined into both
// callers: passing its nine arguments is a noticeable part of a 16-byte operation.
inline __attribute__((always_inline)) ctx_ptr setup(const step_texts& t, int enc, const EVP_CIPHER* evp,
                                                    const void* key, size_t keysize, const void* iv, size_t ivsize,
                                                    const void* aad, size_t aadsize) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  if (c == nullptr) c = EVP_CIPHER_CTX_new();
  if (c == nullptr) errthrow<std::runtime_error>(crypto_errstr, t.func, t.ctx, static_cast<void*>(c));
  ctx_ptr ctx(c);

  const unsigned char* k = static_cast<const unsigned char*>(key);
  const unsigned char* v = ivsize != 0 ? static_cast<const unsigned char*>(iv) : nullptr;
  const bool set_ivlen = ivsize != 0 && iv != nullptr;
  if (!set_ivlen && keysize == static_cast<size_t>(EVP_CIPHER_key_length(evp))) {
    // Nothing to set between choosing the cipher and keying it (the cipher takes
    // its own key length unchanged), so one call does both; only a failure needs
    // the second look that tells which half was refused.
    if (EVP_CipherInit_ex(c, evp, nullptr, k, v, enc) != 1) {
      if (EVP_CipherInit_ex(c, evp, nullptr, nullptr, nullptr, enc) != 1) {
        errthrow<std::runtime_error>(crypto_errstr, t.func, t.cipher, static_cast<const void*>(evp));
      }
      errthrow<std::runtime_error>(crypto_errstr, t.func, t.key_iv, key, iv);
    }
  } else {
    if (EVP_CipherInit_ex(c, evp, nullptr, nullptr, nullptr, enc) != 1) {
      errthrow<std::runtime_error>(crypto_errstr, t.func, t.cipher, static_cast<const void*>(evp));
    }
    if (!fits_int(keysize) || EVP_CIPHER_CTX_set_key_length(c, static_cast<int>(keysize)) != 1) {
      errthrow<std::runtime_error>(crypto_errstr, t.func, t.keysize, keysize);
    }
    // Only an AEAD cipher has an IV length to set. OpenSSL 3 quietly accepts this
    // control, additional data and the tag controls for the ECB ciphers too.
    if (set_ivlen && (!is_aead(evp) || !fits_int(ivsize) ||
                      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(ivsize), nullptr) != 1)) {
      errthrow<std::runtime_error>(crypto_errstr, t.func, t.ivsize, ivsize);
    }
    if (EVP_CipherInit_ex(c, nullptr, nullptr, k, v, enc) != 1) {
      errthrow<std::runtime_error>(crypto_errstr, t.func, t.key_iv, key, iv);
    }
  }

  if (aad != nullptr && aadsize != 0) {
    int aadlen = 0;
    if (!is_aead(evp) || !fits_int(aadsize) ||
        EVP_CipherUpdate(c, nullptr, &aadlen, static_cast<const unsigned char*>(aad), static_cast<int>(aadsize)) != 1) {
      errthrow<std::runtime_error>(crypto_errstr, t.func, t.aad, aad, aadsize);
    }
  }
  return ctx;
}

// Where update and final steps put their bytes before the capacity check lets
// them out. When the caller's output has room for the most that the operation can
// produce (its input and one block) and does not overlap its input, that is the
// output itself: every byte is known to fit before any is written. Otherwise small
// operations stay on the stack, and the bytes are cleared with glibc's
// explicit_bzero, which runs at memset's speed (OPENSSL_cleanse is a plain store
// loop, and this is the one clearing that grows with the data).
class scratch {
 public:
  scratch(void* out, size_t room, const void* in, size_t insize, size_t size)
      : m_size(size),
        m_direct(room >= size && apart(out, room, in, insize)),
        m_data(m_direct                 ? static_cast<unsigned char*>(out)
               : size <= sizeof m_local ? m_local
                                        : new unsigned char[size]) {}
  ~scratch() {
    if (m_direct) return;
    explicit_bzero(m_data, m_size);
    if (m_data != m_local) delete[] m_data;
  }
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;

  unsigned char* data() { return m_data; }
  // Hands the first `size` bytes to the caller's output, unless they are there already.
  void deliver(void* out, size_t size) const {
    if (!m_direct) std::memcpy(out, m_data, size);
  }

 private:
  // True when the two ranges share no byte.
  static bool apart(const void* a, size_t a_size, const void* b, size_t b_size) {
    const uintptr_t x = reinterpret_cast<uintptr_t>(a);
    const uintptr_t y = reinterpret_cast<uintptr_t>(b);
    return x >= y ? x - y >= b_size : y - x >= a_size;
  }

  unsigned char m_local[2048];
  size_t m_size;
  bool m_direct;
  unsigned char* m_data;
};

// Clears the string's bytes, then empties it. Bytes past its length are cleared
// when they are cut off (cut) or overwritten (operator=), so none are left there.
void wipe(std::string& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(&bytes[0], bytes.size());
  bytes.clear();
}

// Cuts to at most `size` bytes, clearing what is cut off.
void cut(std::string& bytes, size_t size) {
  if (bytes.size() <= size) return;
  OPENSSL_cleanse(&bytes[size], bytes.size() - size);
  bytes.resize(size);
}

// Encryption's one update takes at most INT_MAX bytes, and its produced length, up
// to one block more than the plain text, must stay an int.
inline bool fits_update(size_t size, size_t block) { return size <= static_cast<size_t>(INT_MAX) - block; }

// An AEAD cipher without a nonce would get one from OpenSSL that is never handed
// back, and its cipher text could never be decrypted; without a tag, decryption
// would check nothing. The cipher classes refuse both before any work.
void require_aead_inputs(const void* evp, const std::string& iv, const data_ptr& tag, bool decrypting) {
  if (!is_aead(static_cast<const EVP_CIPHER*>(evp))) return;
  if (iv.empty()) {
    errthrow<std::invalid_argument>(errstr, decrypting ? "decrypt" : "encrypt",
                                    decrypting ? "[crypto:%s:1104][invalid_argument]:iv(0x%p):ivsize(%zu)"
                                               : "[crypto:%s:1040][invalid_argument]:iv(0x%p):ivsize(%zu)",
                                    static_cast<const void*>(nullptr), iv.size());
  }
  if (decrypting && (tag.data() == nullptr || tag.size() == 0)) {
    errthrow<std::invalid_argument>(errstr, "decrypt", "[crypto:%s:1106][invalid_argument]:tag(0x%p):tagsize(%zu)",
                                    static_cast<const void*>(tag.data()), tag.size());
  }
}

}  // namespace

bool evp_encrypt(const void* evp_cipher, const void* key, size_t keysize, const void* iv, size_t ivsize,
                 const void* aad, size_t aadsize, void* tag, size_t& tagsize, const void* plain, size_t plainsize,
                 void* cipher, size_t& ciphersize) {
  const step_texts& t = s_encrypt_texts;
  if (evp_cipher == nullptr || key == nullptr || keysize == 0 || plain == nullptr || plainsize == 0 ||
      cipher == nullptr || ciphersize == 0) {
    errthrow<std::invalid_argument>(errstr, t.func, t.args, evp_cipher, key, keysize, iv, ivsize, plain, plainsize,
                                    cipher, ciphersize);
  }
  const EVP_CIPHER* evp = static_cast<const EVP_CIPHER*>(evp_cipher);
  ctx_ptr ctx = setup(t, 1, evp, key, keysize, iv, ivsize, aad, aadsize);

  const size_t block = static_cast<size_t>(EVP_CIPHER_block_size(evp));
  int outlen = 0;
  int templen = 0;
  if (!fits_update(plainsize, block)) {
    errthrow<std::runtime_error>(crypto_errstr, t.func,
                                 "[crypto:%s:1024][crypto_error]:plain(0x%p):plainsize(%zu):", plain, plainsize);
  }
  scratch out(cipher, ciphersize, plain, plainsize, plainsize + block);
  if (EVP_EncryptUpdate(ctx.get(), out.data(), &outlen, static_cast<const unsigned char*>(plain),
                        static_cast<int>(plainsize)) != 1) {
    errthrow<std::runtime_error>(crypto_errstr, t.func,
                                 "[crypto:%s:1024][crypto_error]:plain(0x%p):plainsize(%zu):", plain, plainsize);
  }
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + outlen, &templen) != 1) {
    errthrow<std::runtime_error>(crypto_errstr, t.func, "[crypto:%s:1028][crypto_error]:cipher(0x%p):outlen(%d)",
                                 cipher, outlen);
  }
  const size_t produced = static_cast<size_t>(outlen) + static_cast<size_t>(templen);
  if (ciphersize < produced) {
    errthrow<std::overflow_error>(errstr, t.func,
                                  "[crypto:%s:1031][overflow_error]:ciphersize(%zu):outlen(%d):templen(%d)", ciphersize,
                                  outlen, templen);
  }
  out.deliver(cipher, produced);
  ciphersize = produced;

  if (tag != nullptr && tagsize != 0 &&
      (!is_aead(evp) || !fits_int(tagsize) ||
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tagsize), tag) != 1)) {
    errthrow<std::runtime_error>(crypto_errstr, t.func, "[crypto:%s:1037][crypto_error]:tag(0x%p):tagsize(%zu):", tag,
                                 tagsize);
  }
  return true;
}

bool evp_decrypt(const void* evp_cipher, const void* key, size_t keysize, const void* iv, size_t ivsize,
                 const void* aad, size_t aadsize, const void* tag, size_t tagsize, const void* cipher,
                 size_t ciphersize, void* plain, size_t& plainsize) {
  const step_texts& t = s_decrypt_texts;
  if (evp_cipher == nullptr || key == nullptr || keysize == 0 || plain == nullptr || plainsize == 0 ||
      cipher == nullptr || ciphersize == 0) {
    errthrow<std::invalid_argument>(errstr, t.func, t.args, evp_cipher, key, keysize, iv, ivsize, plain, plainsize,
                                    cipher, ciphersize);
  }
  const EVP_CIPHER* evp = static_cast<const EVP_CIPHER*>(evp_cipher);
  ctx_ptr ctx = setup(t, 0, evp, key, keysize, iv, ivsize, aad, aadsize);

  const size_t block = static_cast<size_t>(EVP_CIPHER_block_size(evp));
  int outlen = 0;
  int templen = 0;
  // Decryption produces no more than it takes (a padded cipher's update holds back
  // the last whole block for the padding check, and its final step gives back less
  // than a block), so every cipher text of an int length decrypts: the longest that
  // evp_encrypt makes, INT_MAX - block plain bytes padded, among them.
  if (!fits_int(ciphersize)) {
    errthrow<std::runtime_error>(crypto_errstr, t.func,
                                 "[crypto:%s:1088][crypto_error]:cipher(0x%p):ciphersize(%zu):", cipher, ciphersize);
  }
  scratch out(plain, plainsize, cipher, ciphersize, ciphersize + block);
  if (EVP_DecryptUpdate(ctx.get(), out.data(), &outlen, static_cast<const unsigned char*>(cipher),
                        static_cast<int>(ciphersize)) != 1) {
    errthrow<std::runtime_error>(crypto_errstr, t.func,
                                 "[crypto:%s:1088][crypto_error]:cipher(0x%p):ciphersize(%zu):", cipher, ciphersize);
  }
  if (tag != nullptr && tagsize != 0 &&
      (!is_aead(evp) || !fits_int(tagsize) ||
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tagsize), const_cast<void*>(tag)) != 1)) {
    errthrow<std::runtime_error>(crypto_errstr, t.func, "[crypto:%s:1093][crypto_error]:tag(0x%p):tagsize(%zu):", tag,
                                 tagsize);
  }
  // A failed padding or tag check is the answer, not an error.
  const bool checked = EVP_DecryptFinal_ex(ctx.get(), out.data() + outlen, &templen) == 1;
  if (!checked) templen = 0;
  const size_t produced = static_cast<size_t>(outlen) + static_cast<size_t>(templen);
  if (plainsize < produced) {
    errthrow<std::overflow_error>(errstr, t.func,
                                  "[crypto:%s:1099][overflow_error]:plainsize(%zu):outlen(%d):templen(%d)", plainsize,
                                  outlen, templen);
  }
  out.deliver(plain, produced);
  plainsize = produced;
  return checked;
}

// ---- symmetry_crypto ----

symmetry_crypto::symmetry_crypto(const void* evp) : m_evp(evp) {}

symmetry_crypto& symmetry_crypto::operator=(const symmetry_crypto& other) {
  if (this == &other) return *this;
  plain = other.plain;
  cipher = other.cipher;
  aad = other.aad;
  tag = other.tag;
  m_evp = other.m_evp;
  // Cleared first: assigning in place would leave the tail of a longer key.
  wipe(m_key);
  wipe(m_iv);
  m_key = other.m_key;
  m_iv = other.m_iv;
  return *this;
}

symmetry_crypto::~symmetry_crypto() {
  wipe(m_key);
  wipe(m_iv);
}

size_t symmetry_crypto::key_len() const {
  return static_cast<size_t>(EVP_CIPHER_key_length(static_cast<const EVP_CIPHER*>(m_evp)));
}

size_t symmetry_crypto::iv_len() const {
  return static_cast<size_t>(EVP_CIPHER_iv_length(static_cast<const EVP_CIPHER*>(m_evp)));
}

void symmetry_crypto::set_key(std::string&& key) {
  wipe(m_key);
  m_key = std::move(key);
  cut(m_key, key_len());
}

void symmetry_crypto::set_iv(std::string&& iv) {
  wipe(m_iv);
  m_iv = std::move(iv);
  cut(m_iv, iv_len());
}

bool symmetry_crypto::encrypt() {
  require_aead_inputs(m_evp, m_iv, tag, false);
  return evp_encrypt(m_evp, m_key.empty() ? nullptr : m_key.data(), m_key.size(), m_iv.empty() ? nullptr : m_iv.data(),
                     m_iv.size(), aad.data(), aad.size(), tag.data(), tag.size(), plain.data(), plain.size(),
                     cipher.data(), cipher.size());
}

bool symmetry_crypto::decrypt() {
  require_aead_inputs(m_evp, m_iv, tag, true);
  return evp_decrypt(m_evp, m_key.empty() ? nullptr : m_key.data(), m_key.size(), m_iv.empty() ? nullptr : m_iv.data(),
                     m_iv.size(), aad.data(), aad.size(), tag.data(), tag.size(), cipher.data(), cipher.size(),
                     plain.data(), plain.size());
}

void symmetry_crypto::addiv(size_t add) {
  if (m_iv.empty()) {
    errthrow<std::invalid_argument>(errstr, "addiv", "[crypto:%s:367][invalid_argument]:ivsize(%u)",
                                    static_cast<unsigned>(m_iv.size()));
  }
  size_t carry = add;
  for (size_t i = m_iv.size(); i-- > 0 && carry != 0;) {
    // carry + byte, split into its low byte and the rest, so that a carry near
    // SIZE_MAX cannot overflow.
    unsigned char& byte = reinterpret_cast<unsigned char&>(m_iv[i]);
    const size_t low = (carry & 0xff) + byte;
    byte = static_cast<unsigned char>(low & 0xff);
    carry = (carry >> 8) + (low >> 8);
  }
}

void symmetry_crypto::dump(std::ostream& ostr) const {
  ostr << "Initialization Vector" << std::endl;
  if (!m_iv.empty()) dump_bin(ostr, m_iv);
  ostr << "Plain text" << std::endl;
  plain.dump(ostr);
  ostr << "Cipher text" << std::endl;
  cipher.dump(ostr);
  ostr << "Additional Authenticated Data" << std::endl;
  aad.dump(ostr);
  ostr << "Authentication tag" << std::endl;
  tag.dump(ostr);
}

// ---- the ciphers ----

namespace {

// The cipher `name` fetched once and kept in `slot`, or OpenSSL's built-in one
// while there is none.
inline const void* cipher_of(std::atomic<const void*>& slot, const char* name, const EVP_CIPHER* (*builtin)()) {
  const void* fetched = fetch_once(slot, fetch_cipher, name);
  return fetched != nullptr ? fetched : builtin();
}

const void* evp_chacha20_poly1305() {
  static std::atomic<const void*> s_evp{nullptr};
  return cipher_of(s_evp, "ChaCha20-Poly1305", EVP_chacha20_poly1305);
}

const void* evp_aes_256_gcm() {
  static std::atomic<const void*> s_evp{nullptr};
  return cipher_of(s_evp, "AES-256-GCM", EVP_aes_256_gcm);
}

}  // namespace

const void* evp_aes_128_ecb() {
  static std::atomic<const void*> s_evp{nullptr};
  return cipher_of(s_evp, "AES-128-ECB", EVP_aes_128_ecb);
}

const void* evp_des_ede3_ecb() {
  static std::atomic<const void*> s_evp{nullptr};
  return cipher_of(s_evp, "DES-EDE3-ECB", EVP_des_ede3);
}

chacha20_poly1305::chacha20_poly1305(std::string key, std::string iv) : symmetry_crypto(evp_chacha20_poly1305()) {
  set_key(std::move(key));
  set_iv(std::move(iv));
}

aes_256_gcm::aes_256_gcm(std::string key, std::string iv) : symmetry_crypto(evp_aes_256_gcm()) {
  set_key(std::move(key));
  set_iv(std::move(iv));
}

aes_128_ecb::aes_128_ecb(std::string key) : symmetry_crypto(evp_aes_128_ecb()) { set_key(std::move(key)); }

des_ede3_ecb::des_ede3_ecb(std::string key) : symmetry_crypto(evp_des_ede3_ecb()) { set_key(std::move(key)); }

}  // namespace crypto
