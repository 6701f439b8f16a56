// The digests, ciphers and curve group that the library keeps for the process: made
// on first use, also when that use fails an allocation or comes from several
// threads at once; a failure is never kept, and the work is the same either way.
// Each test needs a process of its own (as CTest runs them) to see a first use.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "crypto.h"
#include "error_text.h"

namespace {

// 0: no failure planned; otherwise the number of OpenSSL's allocation from which on
// every one fails (OpenSSL gets along without some of them).
std::atomic<size_t> s_fail_at{0};
std::atomic<size_t> s_count{0};
std::atomic<bool> s_failed{false};

bool fail_now() {
  if (s_fail_at == 0 || ++s_count < s_fail_at) return false;
  s_failed = true;
  return true;
}

void* ssl_malloc(size_t size, const char*, int) { return fail_now() ? nullptr : std::malloc(size); }
void* ssl_realloc(void* p, size_t size, const char*, int) { return fail_now() ? nullptr : std::realloc(p, size); }
void ssl_free(void* p, const char*, int) { std::free(p); }

// OpenSSL takes its allocator only before its first allocation.
const bool s_ssl_hooked = CRYPTO_set_mem_functions(ssl_malloc, ssl_realloc, ssl_free) == 1;

// Plans the failure of allocation `k` and all after it (0: none), counted from now on.
void plan(size_t k) {
  s_fail_at = 0;
  s_count = 0;
  s_failed = false;
  s_fail_at = k;
}

// OpenSSL's own one-time setup, with its tables of the default provider's digests
// and ciphers, through algorithms that the tests do not look at: a failure inside
// that first construction can leave some algorithms unusable for the process,
// whoever asked for them.
void warm_up() {
  EVP_MD_free(EVP_MD_fetch(nullptr, "SHA3-256", nullptr));
  EVP_CIPHER_free(EVP_CIPHER_fetch(nullptr, "CAMELLIA-128-CBC", nullptr));
}

std::string hex(const std::string& bytes) {
  return crypto::buffer(bytes, crypto::buffer::binary).code(crypto::buffer::base16);
}

// The EVP cipher that a cipher object works with.
struct evp_access : crypto::symmetry_crypto {
  static const void* of(const crypto::symmetry_crypto& c) { return c.*(&evp_access::m_evp); }
};

const std::string s_key(32, 'k');
const std::string s_nonce(12, 'n');

// What the object makes of a fixed text: cipher text, then the tag of an AEAD cipher.
std::string encrypted(crypto::symmetry_crypto& c, bool aead) {
  std::string plain(20, 'p'), out(48, '\0'), tag(aead ? 16 : 0, '\0');
  c.plain = plain;
  c.cipher = out;
  if (aead) c.tag = tag;
  EXPECT_TRUE(c.encrypt());
  return hex(out.substr(0, c.cipher.size()) + tag);
}

// A cipher object made under the planned failure, then used with none planned.
struct made {
  bool failed;  // the planned allocation failed
  const void* evp;
  std::string work;
};

made used(crypto::symmetry_crypto& c, bool aead) {
  made m;
  m.failed = s_failed;
  plan(0);
  m.evp = evp_access::of(c);
  m.work = encrypted(c, aead);
  return m;
}

struct cipher_row {
  const char* name;
  const EVP_CIPHER* (*builtin)();
  made (*make)();
};

const cipher_row s_ciphers[] = {
    {"AES-128-ECB", EVP_aes_128_ecb,
     [] {
       crypto::aes_128_ecb c(s_key);
       return used(c, false);
     }},
    {"DES-EDE3-ECB", EVP_des_ede3,
     [] {
       crypto::des_ede3_ecb c(s_key);
       return used(c, false);
     }},
    {"AES-256-GCM", EVP_aes_256_gcm,
     [] {
       crypto::aes_256_gcm c(s_key, s_nonce);
       return used(c, true);
     }},
    {"ChaCha20-Poly1305", EVP_chacha20_poly1305,
     [] {
       crypto::chacha20_poly1305 c(s_key, s_nonce);
       return used(c, true);
     }},
};

TEST(FetchedOnce, AFailedCipherFetchIsTriedAgain) {
  ASSERT_TRUE(s_ssl_hooked);
  warm_up();
  size_t failed_fetches = 0;
  for (const cipher_row& r : s_ciphers) {
    SCOPED_TRACE(r.name);
    // Only a failed fetch leaves the object with OpenSSL's built-in cipher, which
    // does the same work.
    std::string expected;
    made m{};
    for (size_t k = 1; k <= 64; ++k) {
      plan(k);
      m = r.make();
      if (m.evp != r.builtin() || !m.failed) break;
      ++failed_fetches;
      if (expected.empty()) expected = m.work;
      EXPECT_EQ(m.work, expected) << "allocation " << k;
    }
    // The fetched cipher does the same work and is kept for every later object.
    ASSERT_NE(m.evp, r.builtin()) << "the built-in cipher, though no allocation failed";
    if (!expected.empty()) {
      EXPECT_EQ(m.work, expected);
    }
    EXPECT_EQ(r.make().evp, m.evp);
  }
  EXPECT_GT(failed_fetches, 0u) << "no fetch met a failed allocation: was a cipher fetched before the test?";
}

TEST(FetchedOnce, DigestsAndTheCurveUnderAFailedFirstUse) {
  ASSERT_TRUE(s_ssl_hooked);
  warm_up();
  struct digest_row {
    const char* name;
    crypto::hash_f func;
    const char* line;
    const char* abc;  // digest of "abc"
  };
  const digest_row digests[] = {
      {"md5", crypto::md5, "643", "900150983cd24fb0d6963f7d28e17f72"},
      {"ripemd160", crypto::ripemd160, "648", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
      {"sha1", crypto::sha1, "653", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"sha224", crypto::sha224, "658", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {"sha256", crypto::sha256, "663", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha384", crypto::sha384, "668",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {"sha512", crypto::sha512, "673",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80"
       "e"
       "2a9ac94fa54ca49f"},
  };
  const std::string abc = "abc";
  for (const digest_row& d : digests) {
    SCOPED_TRACE(d.name);
    // Each call gives the digest or fails with its own text, until one meets no failure.
    for (size_t k = 1;; ++k) {
      plan(k);
      std::string hash;
      try {
        d.func(abc.data(), abc.size(), hash);
        EXPECT_EQ(hex(hash), d.abc) << "allocation " << k;
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(head_of(e.what()), std::string("[crypto:") + d.name + ":" + d.line + "][crypto_error]:data(" +
                                         ptr(abc.data()) + "):size(3)")
            << "allocation " << k;
      }
      const bool failed = s_failed;
      plan(0);
      if (!failed) break;
    }
    std::string hash;
    d.func(abc.data(), abc.size(), hash);
    EXPECT_EQ(hex(hash), d.abc);
  }

  // A key of the SDK's curve is made, or fails as a key always did, and then works.
  for (size_t k = 1;; ++k) {
    plan(k);
    std::unique_ptr<crypto::ecdsa> key;
    try {
      key.reset(new crypto::ecdsa("secp256k1"));
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(head_of(e.what()), "[crypto:eckey_new:685][crypto_error]:eckey(0x(nil)):name(secp256k1)")
          << "allocation " << k;
    }
    const bool failed = s_failed;
    plan(0);
    if (key) {
      key->generate();
      EXPECT_TRUE(key->check()) << "allocation " << k;
      EXPECT_EQ(key->name(), "secp256k1");
    } else {
      EXPECT_TRUE(failed) << "allocation " << k;
    }
    if (!failed) break;
  }
}

TEST(FetchedOnce, ThreadsShareWhatTheirFirstUseMakes) {
  const int threads = 8;
  std::atomic<int> ready{0};
  std::vector<const void*> seen(threads, nullptr);
  std::vector<std::string> digests(threads), ciphers(threads);
  std::vector<int> pairs(threads, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      // All start together, so that the first uses meet.
      ++ready;
      while (ready < threads) std::this_thread::yield();
      crypto::aes_128_ecb aes(s_key);
      seen[t] = evp_access::of(aes);
      ciphers[t] = encrypted(aes, false);
      crypto::sha256("abc", 3, digests[t]);
      crypto::ecdsa key("secp256k1");
      key.generate();
      pairs[t] = key.check() ? 1 : 0;
    });
  }
  for (std::thread& t : pool) t.join();
  for (int t = 0; t < threads; ++t) {
    EXPECT_NE(seen[t], static_cast<const void*>(EVP_aes_128_ecb())) << t;
    EXPECT_EQ(seen[t], seen[0]) << t;
    EXPECT_EQ(ciphers[t], ciphers[0]) << t;
    EXPECT_EQ(hex(digests[t]), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad") << t;
    EXPECT_EQ(pairs[t], 1) << t;
  }
}

}  // namespace
