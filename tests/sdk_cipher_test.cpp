// The exported cipher functions: agreement with the openssl command, lengths and
// capacity, refused arguments, and a failed padding check reported as a failure.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Zelkora_SDK.h"
#include "error_text.h"
#include "sanitizers.h"
#include "shell_word.h"

namespace {

typedef int (*cipher_f)(const char* pKey, const char* pIn, int nLen, char* pOut, int* nOut);

struct algorithm {
  const char* name;  // the openssl enc cipher
  cipher_f encrypt;
  cipher_f decrypt;
  size_t keysize;
  size_t block;
};
const algorithm s_des3 = {"des-ede3", EncryptDES3, DecryptDES3, 24, 8};
const algorithm s_aes = {"aes-128-ecb", EncryptAES128, DecryptAES128, 16, 16};

// Raw keys with a zero byte inside: nothing may stop at it.
const std::string s_des3_key("k1\0k1k1k1k2k2k2k2k3k3k3k3", 24);
const std::string s_aes_key("\x01\x02\0\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10", 16);

const std::string& key_of(const algorithm& a) { return a.keysize == 24 ? s_des3_key : s_aes_key; }

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    text.push_back(digits[c >> 4]);
    text.push_back(digits[c & 15]);
  }
  return text;
}

// The same with the pointer values, which differ from run to run, shown as "0xP".
std::string masked(const std::string& text) {
  std::string head = head_of(text), out;
  for (size_t i = 0; i < head.size();) {
    if (head.compare(i, 4, "0x0x") == 0) {
      out += "0xP";
      i += 4;
      while (i < head.size() && std::isxdigit(static_cast<unsigned char>(head[i]))) ++i;
    } else {
      out += head[i++];
    }
  }
  return out;
}

struct result {
  int rc;
  int nOut;
  std::string out;  // the whole output buffer
  std::string error;
};

// One call with an output buffer of `capacity` bytes of 0x5a and *nOut = capacity.
result call(cipher_f func, const std::string& key, const std::string& in, int capacity) {
  result r;
  r.out.assign(static_cast<size_t>(capacity > 0 ? capacity : 0), '\x5a');
  r.nOut = capacity;
  r.rc = func(key.data(), in.data(), static_cast<int>(in.size()), &r.out[0], &r.nOut);
  r.error = GetErrorStr();
  return r;
}

// Anonymous memory that costs nothing until it is touched (untouched pages read as
// zero) and goes back to the system with the object.
class mapping {
 public:
  explicit mapping(size_t size)
      : m_size(size),
        m_data(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)) {
    // Huge pages where the system gives them: touching 2 GiB a page of 4 KiB at a
    // time costs most of a minute of page faults on a virtual machine.
    if (m_data != MAP_FAILED) madvise(m_data, size, MADV_HUGEPAGE);
  }
  ~mapping() {
    if (m_data != MAP_FAILED) munmap(m_data, m_size);
  }
  mapping(const mapping&) = delete;
  mapping& operator=(const mapping&) = delete;

  bool ok() const { return m_data != MAP_FAILED; }
  char* data() const { return static_cast<char*>(m_data); }

 private:
  size_t m_size;
  void* m_data;
};

// The longest plain text that encryption takes: its cipher text, one whole block
// more at the most, must still have an int length.
int longest_plain(const algorithm& a) { return INT_MAX - static_cast<int>(a.block); }

// Runs `openssl enc` over `in` and returns its output.
class SdkCipherPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/sdk_cipher_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  std::string enc(const algorithm& a, const std::string& key, const std::string& in, bool decrypt) {
    const std::string src = m_dir + "/in", dst = m_dir + "/out";
    std::ofstream(src, std::ios::binary) << in;
    const std::string cmd = std::string("openssl enc -") + a.name + (decrypt ? " -d" : "") + " -K " + hex(key) +
                            " -nosalt -in " + shell_word(src) + " -out " + shell_word(dst);
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream file(dst, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
  }

  std::string m_dir;
};

TEST_F(SdkCipherPeer, SameCipherTextBothWays) {
  for (const algorithm* a : {&s_des3, &s_aes}) {
    for (size_t size : {1, 7, 8, 15, 16, 100, 1024}) {
      std::string plain(size, '\0');
      for (size_t i = 0; i < size; ++i) plain[i] = static_cast<char>(i * 37 + 11);
      const int capacity = static_cast<int>(size + a->block);

      result mine = call(a->encrypt, key_of(*a), plain, capacity);
      ASSERT_EQ(mine.rc, 0) << mine.error;
      EXPECT_EQ(mine.error, "");
      std::string cipher = mine.out.substr(0, static_cast<size_t>(mine.nOut));
      EXPECT_EQ(hex(cipher), hex(enc(*a, key_of(*a), plain, false))) << a->name << " " << size;
      EXPECT_EQ(enc(*a, key_of(*a), cipher, true), plain) << a->name << " " << size;

      std::string theirs = enc(*a, key_of(*a), plain, false);
      result back = call(a->decrypt, key_of(*a), theirs, static_cast<int>(theirs.size()));
      ASSERT_EQ(back.rc, 0) << back.error;
      EXPECT_EQ(back.error, "");
      EXPECT_EQ(back.out.substr(0, static_cast<size_t>(back.nOut)), plain) << a->name << " " << size;
    }
  }
}

TEST(SdkCipher, KnownAnswerAndKeyBytes) {
  // FIPS-197 appendix C.1 as the first block.
  const std::string key("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16);
  const std::string plain("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);
  result r = call(EncryptAES128, key, plain, 32);
  ASSERT_EQ(r.rc, 0) << r.error;
  EXPECT_EQ(r.nOut, 32);
  EXPECT_EQ(hex(r.out.substr(0, 16)), "69c4e0d86a7b0430d8cdb78070b4c55a");

  // Keys that differ only after a zero byte give different cipher texts, and
  // only the first 16 or 24 bytes count.
  for (const algorithm* a : {&s_des3, &s_aes}) {
    std::string other = key_of(*a);
    other[5] ^= 0x40;  // not the low bit, which DES ignores
    std::string longer = key_of(*a) + "ignored";
    const std::string text = "twelve bytes";
    std::string c1 = call(a->encrypt, key_of(*a), text, 32).out;
    EXPECT_NE(c1, call(a->encrypt, other, text, 32).out) << a->name;
    EXPECT_EQ(c1, call(a->encrypt, longer, text, 32).out) << a->name;
  }
}

TEST(SdkCipher, LengthsAndCapacity) {
  struct row {
    const algorithm* a;
    bool decrypt;
    size_t len;
    int capacity;
    int rc;
    int nOut;
    const char* error;
  };
  const row rows[] = {
      {&s_des3, false, 7, 64, 0, 8, ""},
      {&s_des3, false, 8, 64, 0, 16, ""},
      {&s_des3, false, 8, 16, 0, 16, ""},
      {&s_aes, false, 16, 32, 0, 32, ""},
      {&s_aes, false, 16, 31, -1, 31,
       "[crypto:evp_encrypt:1031][overflow_error]:ciphersize(31):outlen(16):templen(16)"},
      {&s_aes, false, 15, 16, 0, 16, ""},
      {&s_des3, false, 0, 64, -1, 64,
       "[crypto:evp_encrypt:988][invalid_argument]:evp_cipher(0xP):key(0xP):keysize(24):iv(0x(nil)):ivsize(0):"
       "plain(0xP):plainsize(0):cipher(0xP):ciphersize(64)"},
      {&s_aes, false, 16, 0, -1, 0,
       "[crypto:evp_encrypt:988][invalid_argument]:evp_cipher(0xP):key(0xP):keysize(16):iv(0x(nil)):ivsize(0):"
       "plain(0xP):plainsize(16):cipher(0xP):ciphersize(0)"},
      {&s_aes, true, 0, 64, -1, 64,
       "[crypto:evp_decrypt:1052][invalid_argument]:evp_cipher(0xP):key(0xP):keysize(16):iv(0x(nil)):ivsize(0):"
       "plain(0xP):plainsize(64):cipher(0xP):ciphersize(0)"},
  };
  for (const row& r : rows) {
    const std::string in(r.len, 'p');
    result got = call(r.decrypt ? r.a->decrypt : r.a->encrypt, key_of(*r.a), in, r.capacity);
    EXPECT_EQ(got.rc, r.rc) << r.a->name << " " << r.len << " " << r.capacity;
    EXPECT_EQ(got.nOut, r.nOut) << r.a->name << " " << r.len << " " << r.capacity;
    EXPECT_EQ(masked(got.error), r.error);
    if (r.rc != 0) {
      EXPECT_EQ(got.out, std::string(static_cast<size_t>(r.capacity), '\x5a'));
    }
  }

  // Decryption needs no more capacity than the plain text.
  result c = call(EncryptAES128, s_aes_key, std::string(16, 'p'), 32);
  result p = call(DecryptAES128, s_aes_key, c.out, 16);
  EXPECT_EQ(p.rc, 0) << p.error;
  EXPECT_EQ(p.nOut, 16);
  EXPECT_EQ(p.out, std::string(16, 'p'));
  p = call(DecryptAES128, s_aes_key, c.out, 15);
  EXPECT_EQ(p.rc, -1);
  EXPECT_EQ(masked(p.error), "[crypto:evp_decrypt:1099][overflow_error]:plainsize(15):outlen(16):templen(0)");
  EXPECT_EQ(p.nOut, 15);
  EXPECT_EQ(p.out, std::string(15, '\x5a'));
}

TEST(SdkCipher, FailedPaddingCheckIsAFailure) {
  for (const algorithm* a : {&s_des3, &s_aes}) {
    const std::string plain(2 * a->block, 'p');
    const std::string cipher = call(a->encrypt, key_of(*a), plain, 64).out.substr(0, 3 * a->block);
    std::string wrong = key_of(*a);
    wrong[0] ^= 0x40;
    const std::string error = std::string(a->keysize == 24 ? "DecryptDES3" : "DecryptAES128") +
                              ": the padding check failed (wrong key, or corrupted or cut cipher text)";
    struct row {
      std::string key, cipher;
      size_t produced;  // bytes the cipher wrote before its check failed
    };
    // A wrong key, a changed last block, a cut after whole blocks and inside one,
    // and less than a block.
    std::string changed = cipher;
    changed.back() ^= 1;
    const size_t b = a->block;
    const row rows[] = {
        {wrong, cipher, 2 * b},
        {key_of(*a), changed, 2 * b},
        {key_of(*a), cipher.substr(0, 2 * b), b},
        {key_of(*a), cipher.substr(0, 2 * b + 3), 2 * b},
        {key_of(*a), cipher.substr(0, 5), 0},
    };
    for (const row& r : rows) {
      result got = call(a->decrypt, r.key, r.cipher, 64);
      EXPECT_EQ(got.rc, -1) << a->name << " " << r.cipher.size();
      EXPECT_EQ(got.error, error);
      EXPECT_EQ(got.nOut, 64);
      // What the cipher wrote is cleared again; the rest was never written.
      EXPECT_EQ(got.out, std::string(r.produced, '\0') + std::string(64 - r.produced, '\x5a'))
          << a->name << " " << r.cipher.size();
    }
  }
}

TEST(SdkCipher, RefusedBeforeTheOperation) {
  char out[64];
  int capacity = 64, negative = -1;
  const char plain[] = "sixteen bytes!!!";
  struct row {
    cipher_f func;
    const char* key;
    const char* in;
    int len;
    int* nOut;
    const char* error;
  };
  const row rows[] = {
      {EncryptAES128, s_aes_key.data(), plain, -1, &capacity, "EncryptAES128: nLen(-1) is negative"},
      {DecryptDES3, s_des3_key.data(), plain, -16, &capacity, "DecryptDES3: nLen(-16) is negative"},
      {EncryptDES3, s_des3_key.data(), plain, 16, &negative, "EncryptDES3: the capacity *nOut(-1) is negative"},
      {DecryptAES128, s_aes_key.data(), plain, 16, &negative, "DecryptAES128: the capacity *nOut(-1) is negative"},
      {EncryptAES128, s_aes_key.data(), plain, 16, nullptr, "EncryptAES128: the length pointer nOut is null"},
      {DecryptDES3, s_des3_key.data(), plain, 16, nullptr, "DecryptDES3: the length pointer nOut is null"},
      {EncryptAES128, nullptr, plain, 16, &capacity,
       "[crypto:evp_encrypt:988][invalid_argument]:evp_cipher(0xP):key(0x(nil)):keysize(16):iv(0x(nil)):ivsize(0):"
       "plain(0xP):plainsize(16):cipher(0xP):ciphersize(64)"},
      {DecryptAES128, s_aes_key.data(), nullptr, 16, &capacity,
       "[crypto:evp_decrypt:1052][invalid_argument]:evp_cipher(0xP):key(0xP):keysize(16):iv(0x(nil)):ivsize(0):"
       "plain(0xP):plainsize(64):cipher(0x(nil)):ciphersize(16)"},
  };
  for (const row& r : rows) {
    std::memset(out, 0x5a, sizeof out);
    EXPECT_EQ(r.func(r.key, r.in, r.len, out, r.nOut), -1) << r.error;
    EXPECT_EQ(masked(GetErrorStr()), r.error);
    EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, '\x5a'));
  }
  EXPECT_EQ(capacity, 64);
  EXPECT_EQ(negative, -1);

  // A null output buffer.
  int n = 64;
  EXPECT_EQ(EncryptDES3(s_des3_key.data(), plain, 16, nullptr, &n), -1);
  EXPECT_EQ(masked(GetErrorStr()),
            "[crypto:evp_encrypt:988][invalid_argument]:evp_cipher(0xP):key(0xP):keysize(24):iv(0x(nil)):ivsize(0):"
            "plain(0xP):plainsize(16):cipher(0x(nil)):ciphersize(64)");
  EXPECT_EQ(n, 64);
}

TEST(SdkCipher, OneByteOverTheLongestPlainTextIsRefused) {
  // Refused before the cipher reads or writes a byte: the memory is only reserved,
  // and the first bytes of the output show that nothing was written.
  mapping in(static_cast<size_t>(INT_MAX)), out(static_cast<size_t>(INT_MAX));
  ASSERT_TRUE(in.ok() && out.ok());
  for (const algorithm* a : {&s_des3, &s_aes}) {
    const int len = longest_plain(*a) + 1;
    int n = INT_MAX;
    EXPECT_EQ(a->encrypt(key_of(*a).data(), in.data(), len, out.data(), &n), -1) << a->name;
    EXPECT_EQ(masked(GetErrorStr()),
              "[crypto:evp_encrypt:1024][crypto_error]:plain(0xP):plainsize(" + std::to_string(len) + ")");
    EXPECT_EQ(n, INT_MAX);
    EXPECT_EQ(std::string(out.data(), 64), std::string(64, '\0'));
  }
}

// The longest plain text of AES-128 (INT_MAX - 16 bytes) encrypts to INT_MAX - 15
// bytes, and decryption takes them back: 4 GiB at the peak (the cipher text and
// decryption's scratch space, since no int capacity leaves room for a whole block
// more; the plain text is gone by then) and seconds here, most of them the first
// touch of fresh pages. Triple DES, at about 25 MB/s here, would take minutes for the
// same; its bound is the same arithmetic with a block of 8.
TEST(SdkCipher, LongestPlainTextRoundTrips) {
  // Under a sanitizer the loops over 2 GiB take minutes, and ThreadSanitizer's shadow
  // of the 6 GiB does not fit beside them.
  SKIP_UNDER_SANITIZER("2 GiB texts take minutes under a sanitizer");
  const size_t len = static_cast<size_t>(longest_plain(s_aes));
  mapping cipher(static_cast<size_t>(INT_MAX));
  ASSERT_TRUE(cipher.ok());
  // 8-byte words that count up, then the first bytes of the next word: every block
  // differs, and the decrypted text is checked without the plain text held beside it.
  int n = INT_MAX;
  std::string first, last;
  {
    mapping plain(len);
    ASSERT_TRUE(plain.ok());
    uint64_t w = 0;
    for (; w < len / 8; ++w) std::memcpy(plain.data() + 8 * w, &w, 8);
    std::memcpy(plain.data() + 8 * w, &w, len % 8);
    ASSERT_EQ(EncryptAES128(s_aes_key.data(), plain.data(), static_cast<int>(len), cipher.data(), &n), 0)
        << GetErrorStr();
    first.assign(plain.data(), 16);
    last.assign(plain.data() + len - 15, 15);
  }
  ASSERT_EQ(n, INT_MAX - 15);
  // ECB: the first block and the padded last one are those of their plain bytes alone.
  EXPECT_EQ(hex(std::string(cipher.data(), 16)), hex(call(EncryptAES128, s_aes_key, first, 32).out.substr(0, 16)));
  EXPECT_EQ(hex(std::string(cipher.data() + n - 16, 16)), hex(call(EncryptAES128, s_aes_key, last, 16).out));

  // Decrypted in place, over its own cipher text.
  const int ciphersize = n;
  n = INT_MAX;
  ASSERT_EQ(DecryptAES128(s_aes_key.data(), cipher.data(), ciphersize, cipher.data(), &n), 0) << GetErrorStr();
  ASSERT_EQ(n, static_cast<int>(len));
  uint64_t w = 0;
  size_t differ = 0;
  for (; w < len / 8; ++w) differ += std::memcmp(cipher.data() + 8 * w, &w, 8) != 0;
  differ += std::memcmp(cipher.data() + 8 * w, &w, len % 8) != 0;
  EXPECT_EQ(differ, 0u);
}

TEST(SdkCipher, ThreadsWorkAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([t, &failures] {
      const algorithm& a = t % 2 ? s_aes : s_des3;
      for (int i = 0; i < 200; ++i) {
        const std::string plain(static_cast<size_t>(i + 1), static_cast<char>('a' + t));
        result c = call(a.encrypt, key_of(a), plain, i + 1 + static_cast<int>(a.block));
        result p = call(a.decrypt, key_of(a), c.out.substr(0, static_cast<size_t>(c.nOut)), c.nOut);
        if (c.rc != 0 || p.rc != 0 || !p.error.empty() || p.out.substr(0, static_cast<size_t>(p.nOut)) != plain) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
