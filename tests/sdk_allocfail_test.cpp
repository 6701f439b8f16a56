// Allocation failures inside the exported functions: for each function and for
// k = 1, 2, ... the k-th allocation of the call fails, both through operator new
// and through OpenSSL's allocator, until the call no longer reaches a k-th
// allocation. Every call that saw its allocation fail returns -1 with an error
// text; none crashes, and LeakSanitizer (sanitizer build) checks that nothing
// is lost.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "Zelkora_SDK.h"
#include "failing_new.h"

namespace {

// 0: no failure planned; otherwise the number of the allocation that fails.
size_t s_fail_at = 0;
size_t s_count = 0;
bool s_failed = false;

// True when this allocation is the one planned to fail.
bool fail_now() {
  if (s_fail_at == 0) return false;
  if (++s_count != s_fail_at) return false;
  s_failed = true;
  return true;
}

void* ssl_malloc(size_t size, const char*, int) { return fail_now() ? nullptr : std::malloc(size); }
void* ssl_realloc(void* p, size_t size, const char*, int) { return fail_now() ? nullptr : std::realloc(p, size); }
void ssl_free(void* p, const char*, int) { std::free(p); }

// OpenSSL takes its allocator only before its first allocation.
const bool s_ssl_hooked = CRYPTO_set_mem_functions(ssl_malloc, ssl_realloc, ssl_free) == 1;

}  // namespace

bool allocation_fails_now() { return fail_now(); }

namespace {

struct sdk_call {
  const char* name;
  std::function<int()> call;
};

class AllocFail : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(GeneratePairkey(s_prv, s_pub), 0) << GetErrorStr();
    char other_prv[ZELKORA_PRVKEY_SIZE];
    ASSERT_EQ(GeneratePairkey(other_prv, s_other_pub), 0) << GetErrorStr();
    ASSERT_EQ(SignString(s_prv, "text", 4, s_sign), 0) << GetErrorStr();
    ASSERT_EQ(KipSign("key", 1, 2, "{\"a\":1}", "{}", "2026-01-01 00:00:00", s_prv, s_kipsign), 0) << GetErrorStr();
    int n = sizeof s_des3;
    ASSERT_EQ(EncryptDES3(s_key, "plain text", 10, s_des3, &n), 0) << GetErrorStr();
    s_des3_len = n;
    n = sizeof s_aes;
    ASSERT_EQ(EncryptAES128(s_key, "plain text", 10, s_aes, &n), 0) << GetErrorStr();
    s_aes_len = n;
  }

  static char s_prv[ZELKORA_PRVKEY_SIZE];
  static char s_pub[ZELKORA_PUBKEY_SIZE];
  static char s_other_pub[ZELKORA_PUBKEY_SIZE];
  static char s_sign[ZELKORA_SIGN_SIZE];
  static char s_kipsign[ZELKORA_SIGN_SIZE];
  static char s_des3[64];
  static char s_aes[64];
  static int s_des3_len;
  static int s_aes_len;
  static const char s_key[25];
};

char AllocFail::s_prv[ZELKORA_PRVKEY_SIZE];
char AllocFail::s_pub[ZELKORA_PUBKEY_SIZE];
char AllocFail::s_other_pub[ZELKORA_PUBKEY_SIZE];
char AllocFail::s_sign[ZELKORA_SIGN_SIZE];
char AllocFail::s_kipsign[ZELKORA_SIGN_SIZE];
char AllocFail::s_des3[64];
char AllocFail::s_aes[64];
int AllocFail::s_des3_len;
int AllocFail::s_aes_len;
const char AllocFail::s_key[25] = "0123456789abcdefghijklmn";

TEST_F(AllocFail, EveryFailedAllocationGivesMinusOneWithText) {
  ASSERT_TRUE(s_ssl_hooked);
  char prv[ZELKORA_PRVKEY_SIZE];
  char pub[ZELKORA_PUBKEY_SIZE];
  char addr[ZELKORA_ADDR_SIZE];
  char sign[ZELKORA_SIGN_SIZE];
  char out[64];
  int n = 0;
  static char sql[ZELKORA_SQL_SIZE];
  const sdk_call calls[] = {
      {"GeneratePairkey", [&] { return GeneratePairkey(prv, pub); }},
      {"GeneratePubkeyByPrvkey", [&] { return GeneratePubkeyByPrvkey(s_prv, pub); }},
      {"GenerateAddrByPubkey", [&] { return GenerateAddrByPubkey(s_pub, addr); }},
      {"GenerateAddrByPrvkey", [&] { return GenerateAddrByPrvkey(s_prv, addr); }},
      {"CheckPairkey", [] { return CheckPairkey(s_prv, s_pub); }},
      {"CheckPairkey, not a pair", [] { return CheckPairkey(s_prv, s_other_pub); }},
      {"SignString", [&] { return SignString(s_prv, "text", 4, sign); }},
      {"VerifySign", [] { return VerifySign(s_pub, "text", 4, s_sign); }},
      {"VerifySign, other text", [] { return VerifySign(s_pub, "texT", 4, s_sign); }},
      {"EncryptDES3", [&] { return n = sizeof out, EncryptDES3(s_key, "plain text", 10, out, &n); }},
      {"DecryptDES3", [&] { return n = sizeof out, DecryptDES3(s_key, s_des3, s_des3_len, out, &n); }},
      {"EncryptAES128", [&] { return n = sizeof out, EncryptAES128(s_key, "plain text", 10, out, &n); }},
      {"DecryptAES128", [&] { return n = sizeof out, DecryptAES128(s_key, s_aes, s_aes_len, out, &n); }},
      {"GenerateTransSql",
       [&] {
         return GenerateTransSql("1", s_prv, "dst1", 5, "dst2", 6, "{\"x\":[1,2]}", "{}", "2026-01-01 00:00:00", sql);
       }},
      {"KipSign", [&] { return KipSign("key", 1, 2, "{\"a\":1}", "{}", "2026-01-01 00:00:00", s_prv, sign); }},
      {"KipVerifySign",
       [] { return KipVerifySign("key", 1, 2, "{\"a\":1}", "{}", "2026-01-01 00:00:00", s_pub, s_kipsign); }},
  };
  for (const sdk_call& c : calls) {
    SCOPED_TRACE(c.name);
    // A first call without failures fills OpenSSL's one-time tables and gives the result.
    const int expected = c.call();
    ASSERT_NE(expected, -1) << GetErrorStr();
    size_t k = 1;
    for (;; ++k) {
      s_count = 0;
      s_failed = false;
      s_fail_at = k;
      const int rc = c.call();
      s_fail_at = 0;
      if (!s_failed) {
        EXPECT_EQ(rc, expected);
        break;
      }
      // OpenSSL may get along without an allocation it asked for; then the
      // call must still give its normal result. A failure is never taken for
      // "not a pair" or "does not verify".
      if (rc != -1) {
        EXPECT_EQ(rc, expected) << "allocation " << k;
        continue;
      }
      EXPECT_NE(GetErrorStr()[0], '\0') << "allocation " << k;
    }
    EXPECT_GT(k, 1u) << "the call allocated nothing";
  }
}

}  // namespace
