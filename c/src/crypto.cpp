/*
 * Converts byte strings between raw bytes and hexadecimal, Base58 and base64 text, and runs the
 * SHA, RIPEMD-160 and MD5 digests, random fill and hex dumps for the buffer and data_ptr classes.
 * buffer::code picks an encoder or decoder by form from two tables, and goes through raw bytes
 * when both forms are text. Each digest keeps its own static slot, which fetch_once fills with a
 * fetched OpenSSL algorithm the first time; until that succeeds, OpenSSL's built-in one-shot
 * function is used. Failures throw standard exceptions through errthrow, with crypto_errstr
 * appending OpenSSL's last queued error.
 */
#include "crypto.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/objects.h>
#include <openssl/opensslv.h>
#include <openssl/rand.h>
#include <openssl/ripemd.h>
#include <openssl/sha.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "exceptx.h"

namespace crypto {

namespace {

const char s_hex[] = "0123456789abcdef";
const char s_b58[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
const char s_b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each 7-bit byte in base64, 64 for a byte that is no base64 character.
struct b64_table {
  // Indexed only by bytes below 128; code_64_b maps every higher byte to 64 before looking here.
  unsigned char value[128];
  b64_table() {
    std::memset(value, 64, sizeof value);
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(s_b64[i])] = static_cast<unsigned char>(i);
  }
};
const b64_table s_b64_table;

// Value of each byte as a Base58 digit, -1 for a byte outside the alphabet.
struct b58_table {
  // All 256 entries, so any input byte can index it directly.
  signed char value[256];
  b58_table() {
    std::memset(value, -1, sizeof value);
    for (int i = 0; i < 58; ++i) value[static_cast<unsigned char>(s_b58[i])] = static_cast<signed char>(i);
  }
};
const b58_table s_b58_table;

// Only lowercase digits count: 'A' gives -1, and code_16_b throws on it.
inline int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

inline bool is_space(unsigned char c) { return std::isspace(c) != 0; }

// Every coder calls this first, so a null source or an empty one throws instead of producing an
// empty result.
void check_input(const char* func, const char* fmt, const void* src, size_t size) {
  if (src == nullptr || size == 0) errthrow<std::invalid_argument>(errstr, func, fmt, src, size);
}

}  // namespace

// Peeks at the newest queued error without removing it and writes ":errno(N):error(text)" into
// `error`. Returns the length written; on a truncated head it returns what snprintf left. The
// closing parenthesis is added only when two bytes remain, one for it and one for the terminator.
size_t crypto_errstr(char* error, size_t len) {
  const unsigned long _eno = ERR_peek_last_error();
  if (_eno == 0 || len == 0) return 0;
  int head = std::snprintf(error, len, ":errno(%lu):error(", _eno);
  if (head < 0 || static_cast<size_t>(head) >= len) return std::strlen(error);
  size_t _len = static_cast<size_t>(head);
  ERR_error_string_n(_eno, error + _len, len - _len);
  _len += std::strlen(error + _len);
  if (len - _len >= 2) {
    error[_len++] = ')';
    error[_len] = '\0';
  }
  return _len;
}

// ---- buffer ----

buffer::buffer(code_t type) : m_type(type) {}
buffer::buffer(const std::string& data, code_t type) : std::string(data), m_type(type) {}
buffer::buffer(std::string&& data, code_t type) noexcept : std::string(std::move(data)), m_type(type) {}
buffer::buffer(const char* data, size_t size, code_t type) : std::string(data, size), m_type(type) {}

namespace {

typedef bool (*coder_f)(const void* src, size_t size, std::string& dest);

// Encoders and decoders by form; binary has neither.
const coder_f s_encoders[] = {nullptr, code_b_16, code_b_58, code_b_64};
// Indexed by code_t; slot 0 stays null because code() reaches a table only with a text form as the
// index.
const coder_f s_decoders[] = {nullptr, code_16_b, code_58_b, code_64_b};

// Each source form reports an impossible target with its own message.
const char* const s_code_errors[] = {
    "[crypto:%s:135][invalid_argument]:m_type(%d):type(%d)",
    "[crypto:%s:153][invalid_argument]:m_type(%d):type(%d)",
    "[crypto:%s:171][invalid_argument]:m_type(%d):type(%d)",
    "[crypto:%s:189][invalid_argument]:m_type(%d):type(%d)",
};

inline bool known(buffer::code_t type) { return type >= buffer::binary && type <= buffer::base64; }

}  // namespace

// An unknown m_type is checked before the target, so the per-form message table is indexed only
// with 0 to 3. Coding an empty buffer into another form throws from check_input.
buffer buffer::code(code_t type) const {
  if (type == m_type) return *this;
  if (!known(m_type)) {
    errthrow<std::invalid_argument>(errstr, "code", "[crypto:%s:193][invalid_argument]:m_type(%d):type(%d)",
                                    static_cast<int>(m_type), static_cast<int>(type));
  }
  if (!known(type)) {
    errthrow<std::invalid_argument>(errstr, "code", s_code_errors[m_type], static_cast<int>(m_type),
                                    static_cast<int>(type));
  }
  // The coders' answers are ignored: an empty result means empty input, which has thrown already.
  buffer result(type);
  if (m_type == binary) {
    s_encoders[type](data(), size(), result);
  } else if (type == binary) {
    s_decoders[m_type](data(), size(), result);
  } else {
    std::string bytes;
    s_decoders[m_type](data(), size(), bytes);
    s_encoders[type](bytes.data(), bytes.size(), result);
  }
  return result;
}

// The bytes are hashed as they stand, so a base64 buffer is hashed as its text, not as the bytes
// it encodes.
buffer buffer::hash(hash_f func) const {
  buffer result(binary);
  func(data(), size(), result);
  return result;
}

buffer& buffer::rand(size_t size) {
  m_type = binary;
  resize(size);
  rand_bin(*this);
  return *this;
}

void buffer::dump(std::ostream& ostr) const { dump_bin(ostr, data(), size()); }

// ---- data_ptr ----

data_ptr::byte_t& data_ptr::operator[](size_t index) {
  // Throws out_of_range rather than reading past the caller's memory; index 0 of an empty view
  // throws too.
  if (index >= m_size) {
    errthrow<std::out_of_range>(errstr, "operator[]", "[crypto:%s:246][out_of_range]:index(%zu):size(%zu)", index,
                                m_size);
  }
  return static_cast<byte_t*>(m_data)[index];
}

void data_ptr::dump(std::ostream& ostr) const {
  // A default-constructed view writes nothing, not even an empty dump.
  if (m_data != nullptr) dump_bin(ostr, m_data, m_size);
}

// ---- hexadecimal ----

bool code_b_16(const void* src, size_t size, std::string& dest) {
  check_input("code_b_16", "[crypto:%s:443][invalid_argument]:src(0x%p):size(%zu)", src, size);
  const unsigned char* p = static_cast<const unsigned char*>(src);
  dest.resize(size * 2);
  char* out = &dest[0];
  for (size_t i = 0; i < size; ++i) {
    *out++ = s_hex[p[i] >> 4];
    *out++ = s_hex[p[i] & 0x0f];
  }
  return !dest.empty();
}

bool code_16_b(const void* src, size_t size, std::string& dest) {
  check_input("code_16_b", "[crypto:%s:463][invalid_argument]:src(0x%p):size(%zu)", src, size);
  const unsigned char* p = static_cast<const unsigned char*>(src);
  const unsigned char* end = p + size;
  dest.clear();
  while (p != end && is_space(*p)) ++p;
  // Blank or empty after leading white space: dest is left empty and false comes back.
  if (p == end) return false;
  dest.reserve(static_cast<size_t>(end - p + 1) / 2);
  // An odd count of digits makes the first digit a byte of its own: "abc" gives 0x0a, 0xbc.
  if ((end - p) % 2 != 0) {
    int low = hex_value(*p);
    if (low < 0) errthrow<std::invalid_argument>(errstr, "code_16_b", "[crypto:%s:483][invalid_argument]:src(%x)", *p);
    dest.push_back(static_cast<char>(low));
    ++p;
  }
  for (; p != end; p += 2) {
    int high = hex_value(p[0]);
    if (high < 0) errthrow<std::invalid_argument>(errstr, "code_16_b", "[crypto:%s:479][invalid_argument]:src(%x)", p[0]);
    int low = hex_value(p[1]);
    if (low < 0) errthrow<std::invalid_argument>(errstr, "code_16_b", "[crypto:%s:483][invalid_argument]:src(%x)", p[1]);
    dest.push_back(static_cast<char>(high * 16 + low));
  }
  return !dest.empty();
}

// ---- Base58 ----

namespace {

// 58^5: five Base58 digits in one limb, which a 64-bit carry holds with a byte
// shifted in.
const uint64_t s_b58_limb = 58ull * 58 * 58 * 58 * 58;

// Appends the `count` lowest Base58 digits of `value`, leading zeros included.
void put_b58_digits(uint32_t value, int count, std::string& text) {
  char digits[5];
  // Digits are filled from the right, so digits[0] is the most significant; count may exceed the
  // value's length, padding with '1', the zero digit.
  for (int i = count; i-- > 0; value /= 58) digits[i] = s_b58[value % 58];
  text.append(digits, static_cast<size_t>(count));
}

}  // namespace

bool code_b_58(const void* src, size_t size, std::string& dest) {
  check_input("code_b_58", "[crypto:%s:493][invalid_argument]:src(0x%p):size(%zu)", src, size);
  const unsigned char* p = static_cast<const unsigned char*>(src);
  const unsigned char* end = p + size;
  size_t zeroes = 0;
  // Each leading zero byte becomes one '1' and is left out of the number, so 0x00 0x01 gives "1"
  // plus the digit for 1, that is "12".
  while (p != end && *p == 0) {
    ++p;
    ++zeroes;
  }
  // The number is kept in limbs of five digits, least significant first, so that
  // each byte carries through a fifth of the steps of a digit by digit conversion.
  // 138/100 bounds log(256)/log(58) from above, so the limbs never overflow; those
  // of a short input (an address, a key) stay on the stack.
  const size_t room = ((size - zeroes) * 138 / 100 + 1) / 5 + 1;
  uint32_t local[64];
  std::vector<uint32_t> heap;
  uint32_t* limbs = local;
  if (room > sizeof local / sizeof local[0]) {
    heap.resize(room);
    limbs = heap.data();
  }
  size_t used = 0;
  for (; p != end; ++p) {
    uint64_t carry = *p;
    for (size_t i = 0; i < used; ++i) {
      // A limb is below 58^5 (656356768, under 2^30), so the limb shifted by a byte plus the
      // incoming carry stays far inside 64 bits.
      carry += static_cast<uint64_t>(limbs[i]) << 8;
      limbs[i] = static_cast<uint32_t>(carry % s_b58_limb);
      carry /= s_b58_limb;
    }
    // New limbs are added only for carry left over after every existing limb; reaching room with
    // carry still left throws.
    for (; carry != 0 && used < room; carry /= s_b58_limb) limbs[used++] = static_cast<uint32_t>(carry % s_b58_limb);
    if (carry != 0) {
      errthrow<std::invalid_argument>(errstr, "code_b_58", "[crypto:%s:514][invalid_argument]:carry(%d)",
                                      static_cast<int>(carry));
    }
  }
  std::string text;
  text.reserve(zeroes + used * 5);
  text.assign(zeroes, '1');
  if (used != 0) {
    // The top limb is never zero: without its leading zero digits; the others in full.
    int top_digits = 0;
    // Counts the top limb's digits: for a top limb of 1, one digit; the lower limbs are written
    // with all five, zeros included.
    for (uint32_t top = limbs[used - 1]; top != 0; top /= 58) ++top_digits;
    put_b58_digits(limbs[used - 1], top_digits, text);
    for (size_t i = used - 1; i-- > 0;) put_b58_digits(limbs[i], 5, text);
  }
  // Built in a local string and swapped in, so dest changes only once the text is complete.
  dest.swap(text);
  return !dest.empty();
}

bool code_58_b(const void* src, size_t size, std::string& dest) {
  check_input("code_58_b", "[crypto:%s:531][invalid_argument]:src(0x%p):size(%zu)", src, size);
  const unsigned char* p = static_cast<const unsigned char*>(src);
  const unsigned char* end = p + size;
  // 733/1000 bounds log(58)/log(256) from above.
  std::vector<unsigned char> b256(size * 733 / 1000 + 1, 0);
  while (p != end && is_space(*p)) ++p;
  if (p == end) {
    dest.clear();
    return false;
  }
  size_t zeroes = 0;
  // Each leading '1' becomes one zero byte, matching code_b_58: "12" decodes to 0x00 0x01.
  while (p != end && *p == '1') {
    ++p;
    ++zeroes;
  }
  size_t length = 0;
  for (; p != end; ++p) {
    // Trailing white space is not skipped and throws here like any other character outside the
    // alphabet.
    int carry = s_b58_table.value[*p];
    if (carry < 0) {
      errthrow<std::invalid_argument>(errstr, "code_58_b", "[crypto:%s:546][invalid_argument]:psz(%c)",
                                      static_cast<int>(static_cast<char>(*p)));
    }
    size_t i = 0;
    // The number is kept big-endian at the end of b256; each digit multiplies it by 58 and adds
    // the digit, running over at least the `length` bytes already used and further while carry
    // remains.
    for (auto it = b256.rbegin(); (carry != 0 || i < length) && it != b256.rend(); ++it, ++i) {
      carry += 58 * (*it);
      *it = static_cast<unsigned char>(carry % 256);
      carry /= 256;
    }
    if (carry != 0) errthrow<std::invalid_argument>(errstr, "code_58_b", "[crypto:%s:556][invalid_argument]:carry(%d)", carry);
    // length grows to cover every byte the carry reached.
    length = i;
  }
  // Only the used tail is read, and its leading zero bytes dropped: zero bytes in the result come
  // only from the leading '1's.
  auto it = b256.begin() + static_cast<std::ptrdiff_t>(b256.size() - length);
  while (it != b256.end() && *it == 0) ++it;
  std::string bytes;
  bytes.reserve(zeroes + static_cast<size_t>(b256.end() - it));
  bytes.assign(zeroes, '\0');
  bytes.append(it, b256.end());
  dest.swap(bytes);
  return !dest.empty();
}

// ---- base64 ----

bool code_b_64(const void* src, size_t size, std::string& dest) {
  check_input("code_b_64", "[crypto:%s:573][invalid_argument]:src(0x%p):size(%zu)", src, size);
  const unsigned char* p = static_cast<const unsigned char*>(src);
  // Sized and filled with '=' up front: the encoded characters overwrite the front, and the one or
  // two left at the end are the padding, e.g. one byte gives two characters and "==".
  dest.assign((size + 2) / 3 * 4, '=');
  char* out = &dest[0];
  unsigned int acc = 0;
  int bits = 0;
  for (size_t i = 0; i < size; ++i) {
    acc = (acc << 8) | p[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      *out++ = s_b64[(acc >> bits) & 0x3f];
    }
    acc &= (1u << bits) - 1;  // keep only the bits not yet written
  }
  // Leftover bits are shifted to the top of a final character: 0x4d leaves 2 bits (01) and gives
  // 'Q', so 0x4d encodes as "TQ==".
  if (bits > 0) *out = s_b64[(acc << (6 - bits)) & 0x3f];
  return !dest.empty();
}

bool code_64_b(const void* src, size_t size, std::string& dest) {
  check_input("code_64_b", "[crypto:%s:605][invalid_argument]:src(0x%p):size(%zu)", src, size);
  const unsigned char* p = static_cast<const unsigned char*>(src);
  dest.clear();
  dest.reserve(size * 3 / 4);
  unsigned int acc = 0;
  int bits = 0;
  for (size_t i = 0; i < size; ++i) {
    const unsigned char c = p[i];
    // No base64 character is a blank in any locale, so only the others need the
    // locale's look.
    const unsigned value = c < 128 ? s_b64_table.value[c] : 64;
    if (value == 64) {
      // '=' and white space are skipped wherever they occur, not only at the end.
      if (c == '=' || is_space(c)) continue;
      errthrow<std::invalid_argument>(
          errstr, "code_64_b",
          "[crypto:%s:620][invalid_argument]:This contains characters not legal in a base64 encoded string.");
    }
    // Only the low 16 bits are kept; at most 13 bits are pending when a byte is taken, so none are
    // lost. Bits left over below 8 at the end are dropped.
    acc = ((acc << 6) | value) & 0xffffu;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      dest.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return !dest.empty();
}

// ---- objects kept for the process, and digests ----

namespace {

#if OPENSSL_VERSION_NUMBER >= 0x30000000L
// A curve's group is looked up by its short name through OBJ_sn2nid.
void* make_object(fetch_kind kind, const char* name) {
  switch (kind) {
    case fetch_digest:
      return EVP_MD_fetch(nullptr, name, nullptr);
    case fetch_cipher:
      return EVP_CIPHER_fetch(nullptr, name, nullptr);
    case fetch_group:
      return EC_GROUP_new_by_curve_name(OBJ_sn2nid(name));
  }
  return nullptr;
}

void free_object(fetch_kind kind, void* object) {
  switch (kind) {
    case fetch_digest:
      return EVP_MD_free(static_cast<EVP_MD*>(object));
    case fetch_cipher:
      return EVP_CIPHER_free(static_cast<EVP_CIPHER*>(object));
    case fetch_group:
      return EC_GROUP_free(static_cast<EC_GROUP*>(object));
  }
}
#endif

}  // namespace

const void* fetch_first(std::atomic<const void*>& slot, fetch_kind kind, const char* name) {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  // A failure here leaves its words out of the queue: the caller's own call that
  // follows reports a failure of its own, as it always did.
  ERR_set_mark();
  void* made = make_object(kind, name);
  if (made == nullptr) {
    ERR_pop_to_mark();
    return nullptr;
  }
  ERR_clear_last_mark();
  // Of two threads that make it at once, the one that stores first is kept.
  const void* kept = nullptr;
  // The loser frees what it made and answers the winner's object, so every caller sees one object
  // per slot.
  if (slot.compare_exchange_strong(kept, made, std::memory_order_acq_rel, std::memory_order_acquire)) return made;
  free_object(kind, made);
  return kept;
#else
  (void)slot;
  (void)kind;
  (void)name;
  // Without OpenSSL 3 the slot stays null, so digest and the ciphers fall back to the built-in
  // functions on every call.
  return nullptr;
#endif
}

namespace {

typedef unsigned char* (*oneshot_f)(const unsigned char* d, size_t n, unsigned char* md);

// One digest in one call: EVP_Digest with the fetched digest `md_name` (kept in
// `slot`), or OpenSSL's own one-shot `func` while there is none.
inline void digest(std::atomic<const void*>& slot, const char* md_name, oneshot_f func, size_t length, const char* name,
                   const char* fmt, const void* data, size_t size, std::string& hash) {
  // Sized before digesting, so both paths write the full digest length straight into the string.
  hash.resize(length);
  unsigned char* out = reinterpret_cast<unsigned char*>(&hash[0]);
  const EVP_MD* md = static_cast<const EVP_MD*>(fetch_once(slot, fetch_digest, md_name));
  const bool done = md != nullptr ? EVP_Digest(data, size, out, nullptr, md, nullptr) == 1
                                  : func(static_cast<const unsigned char*>(data), size, out) != nullptr;
  // Either path's failure throws runtime_error with the OpenSSL error appended.
  if (!done) errthrow<std::runtime_error>(crypto_errstr, name, fmt, data, size);
}

}  // namespace

void md5(const void* data, size_t size, std::string& hash) {
  // Each digest keeps its own slot, so each algorithm is fetched at most once per process after a
  // success.
  static std::atomic<const void*> s_md{nullptr};
  digest(s_md, "MD5", MD5, MD5_DIGEST_LENGTH, "md5", "[crypto:%s:643][crypto_error]:data(0x%p):size(%zu)", data, size,
         hash);
}
void ripemd160(const void* data, size_t size, std::string& hash) {
  static std::atomic<const void*> s_md{nullptr};
  digest(s_md, "RIPEMD160", RIPEMD160, RIPEMD160_DIGEST_LENGTH, "ripemd160",
         "[crypto:%s:648][crypto_error]:data(0x%p):size(%zu)", data, size, hash);
}
void sha1(const void* data, size_t size, std::string& hash) {
  static std::atomic<const void*> s_md{nullptr};
  digest(s_md, "SHA1", SHA1, SHA_DIGEST_LENGTH, "sha1", "[crypto:%s:653][crypto_error]:data(0x%p):size(%zu)", data,
         size, hash);
}
void sha224(const void* data, size_t size, std::string& hash) {
  static std::atomic<const void*> s_md{nullptr};
  digest(s_md, "SHA224", SHA224, SHA224_DIGEST_LENGTH, "sha224", "[crypto:%s:658][crypto_error]:data(0x%p):size(%zu)",
         data, size, hash);
}
void sha256(const void* data, size_t size, std::string& hash) {
  static std::atomic<const void*> s_md{nullptr};
  digest(s_md, "SHA256", SHA256, SHA256_DIGEST_LENGTH, "sha256", "[crypto:%s:663][crypto_error]:data(0x%p):size(%zu)",
         data, size, hash);
}
void sha384(const void* data, size_t size, std::string& hash) {
  static std::atomic<const void*> s_md{nullptr};
  digest(s_md, "SHA384", SHA384, SHA384_DIGEST_LENGTH, "sha384", "[crypto:%s:668][crypto_error]:data(0x%p):size(%zu)",
         data, size, hash);
}
void sha512(const void* data, size_t size, std::string& hash) {
  static std::atomic<const void*> s_md{nullptr};
  digest(s_md, "SHA512", SHA512, SHA512_DIGEST_LENGTH, "sha512", "[crypto:%s:673][crypto_error]:data(0x%p):size(%zu)",
         data, size, hash);
}

// ---- random bytes and dumps ----

void rand_bin(void* data, size_t size) {
  // The generator's answer is not examined: nothing in the system relies on these.
  if (size != 0) RAND_bytes(static_cast<unsigned char*>(data), static_cast<int>(size));
}

// An empty string passes size 0 and is never touched.
void rand_bin(std::string& data) { rand_bin(&data[0], data.size()); }

namespace {
// The callback answers the full length as written, so BIO_dump_cb never sees a short write.
int dump_piece(const void* data, size_t len, void* u) {
  static_cast<std::ostream*>(u)->write(static_cast<const char*>(data), static_cast<std::streamsize>(len));
  return static_cast<int>(len);
}
}  // namespace

void dump_bin(std::ostream& ostr, const void* data, size_t size) {
  // The size is passed to OpenSSL as an int.
  BIO_dump_cb(dump_piece, &ostr, data, static_cast<int>(size));
  ostr.flush();
}

void dump_bin(std::ostream& ostr, const std::string& data) { dump_bin(ostr, data.data(), data.size()); }

}  // namespace crypto
