// The crypto unit: byte strings and their text forms, digests, random bytes and
// hex dumps; EC keys (crypto_ecdsa.h) and symmetric ciphers (crypto_cipher.h).
// Every failure is a standard exception with a text built by errfmt.
#pragma once

#include <atomic>
#include <cstddef>
#include <iosfwd>
#include <string>

namespace crypto {

// A digest function: replaces `hash` with the digest of `size` bytes at `data`.
typedef void (*hash_f)(const void* data, size_t size, std::string& hash);

// A byte string that knows which form its bytes are in.
class buffer : public std::string {
 public:
  // A fixed underlying type: values outside the four forms may be stored and are
  // refused by code().
  enum code_t : int { binary = 0, base16 = 1, base58 = 2, base64 = 3 };

  buffer(code_t type);
  buffer(const std::string& data, code_t type);
  buffer(std::string&& data, code_t type) noexcept;
  buffer(const char* data, size_t size, code_t type);
  buffer(const buffer& other) = default;
  buffer(buffer&& other) noexcept = default;
  buffer& operator=(const buffer& other) = default;
  buffer& operator=(buffer&& other) noexcept = default;

  code_t type() const { return m_type; }
  // The same value in form `type`; a copy when it is already in that form.
  buffer code(code_t type) const;
  // A binary buffer with `func` applied to the bytes as they stand.
  buffer hash(hash_f func) const;
  // `size` random bytes, form binary.
  buffer& rand(size_t size);
  void dump(std::ostream& ostr) const;

 private:
  code_t m_type;
};

// A non-owning view on caller memory: the ciphers read from and write into it.
class data_ptr {
 public:
  typedef unsigned char byte_t;

  data_ptr() : m_data(nullptr), m_size(0) {}
  data_ptr(std::string& data) : m_data(&data[0]), m_size(data.size()) {}
  data_ptr(void* data, size_t size) : m_data(data), m_size(size) {}
  data_ptr& operator=(std::string& data) {
    m_data = &data[0];
    m_size = data.size();
    return *this;
  }

  void*& data() { return m_data; }
  void* data() const { return m_data; }
  size_t& size() { return m_size; }
  size_t size() const { return m_size; }
  byte_t& operator[](size_t index);
  void dump(std::ostream& ostr) const;

 private:
  void* m_data;
  size_t m_size;
};

// The coders: `b` is raw bytes, 16/58/64 the text forms; the first named is the
// input. Each replaces `dest` and answers whether `dest` is non-empty afterwards.
bool code_b_16(const void* src, size_t size, std::string& dest);
bool code_16_b(const void* src, size_t size, std::string& dest);
bool code_b_58(const void* src, size_t size, std::string& dest);
bool code_58_b(const void* src, size_t size, std::string& dest);
bool code_b_64(const void* src, size_t size, std::string& dest);
bool code_64_b(const void* src, size_t size, std::string& dest);

// One-shot digests (hash_f).
void md5(const void* data, size_t size, std::string& hash);
void ripemd160(const void* data, size_t size, std::string& hash);
void sha1(const void* data, size_t size, std::string& hash);
void sha224(const void* data, size_t size, std::string& hash);
void sha256(const void* data, size_t size, std::string& hash);
void sha384(const void* data, size_t size, std::string& hash);
void sha512(const void* data, size_t size, std::string& hash);

void rand_bin(void* data, size_t size);
void rand_bin(std::string& data);
// A hex dump of the bytes (offset, sixteen bytes, printable characters), then a flush.
void dump_bin(std::ostream& ostr, const void* data, size_t size);
void dump_bin(std::ostream& ostr, const std::string& data);

// The OpenSSL appendix of crypto_error texts; private to this unit.
__attribute__((visibility("hidden"))) size_t crypto_errstr(char* error, size_t len);

// What fetch_once keeps: an EVP_MD or an EVP_CIPHER, fetched by its name; or the
// EC_GROUP of the named curve, built from its parameters.
enum fetch_kind { fetch_digest, fetch_cipher, fetch_group };

// OpenSSL 3 looks an algorithm up again on every call with one of its built-in
// objects (SHA256(), EVP_aes_128_ecb()), and EC_KEY_new_by_curve_name builds the
// curve's group anew for every key; fetched algorithms and a built group are
// immutable and may be shared by every thread. Answers the object for `name`,
// made on the first call and kept in `slot` (a function-level static of the
// caller) for the process, never freed. Null when making it fails, with OpenSSL's
// error queue as it was: the caller then makes its call as without the object,
// and the next call tries again. Always null under an OpenSSL older than 3.0.
// Private to the library, as is fetch_first, which makes the object.
__attribute__((visibility("hidden"))) const void* fetch_first(std::atomic<const void*>& slot, fetch_kind kind,
                                                              const char* name);

__attribute__((visibility("hidden"))) inline const void* fetch_once(std::atomic<const void*>& slot, fetch_kind kind,
                                                                    const char* name) {
  const void* kept = slot.load(std::memory_order_acquire);
  return kept != nullptr ? kept : fetch_first(slot, kind, name);
}

}  // namespace crypto

#include "crypto_ecdsa.h"
#include "crypto_cipher.h"
