// The exported key-pair functions: new pairs, public keys and addresses of private
// keys, and pair checks, on known secp256k1 vectors.
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Zelkora_SDK.h"
#include "error_text.h"

namespace {

// Private keys as base64 texts, with their compressed public keys and addresses,
// worked out independently of OpenSSL.
const char kOne[] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAE=";
// The 33-byte compressed point of key 1; 33 bytes take exactly 44 base64 characters.
const char kOnePub[] = "Anm+Zn753LusVaBilc6HCwcCm/zbLc4o2VnygVsW+BeY";
const char kOneAddr[] = "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH";
// Key 1's point in 65-byte uncompressed form; PairChecks expects it to match kOne just as the
// compressed form does.
const char kOneUncompressed[] =
    "BHm+Zn753LusVaBilc6HCwcCm/zbLc4o2VnygVsW+BeYSDradyajxGVdpPv8DhEIqP0XtEimhVQZnEfQj/sQ1Lg=";
const char kOneHybrid[] = "Bnm+Zn753LusVaBilc6HCwcCm/zbLc4o2VnygVsW+BeYSDradyajxGVdpPv8DhEIqP0XtEimhVQZnEfQj/sQ1Lg=";
// Its point is the negation of key 1's point, with the same x and the other y, so its compressed
// key differs from kOnePub only in the parity prefix.
const char kMinusOne[] = "/////////////////////rqu3OavSKA7v9JejNA2QUA=";
const char kMinusOnePub[] = "A3m+Zn753LusVaBilc6HCwcCm/zbLc4o2VnygVsW+BeY";
const char kMinusOneHybrid[] =
    "B3m+Zn753LusVaBilc6HCwcCm/zbLc4o2VnygVsW+BeYt8UliNlcO5qiWwQD8e73VwLoS7dZeqvmY7gvbwTvJ3c=";
// 00 01 02 ... 1f: a scalar whose top byte is zero.
const char kTopZero[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
// kTopZero and kTwoTopZero check that leading zero bytes of a 32-byte scalar are kept as part of
// the key rather than making it unreadable.
const char kTopZeroPub[] = "A21sqsJIr5b2r6f5BPVQJToPPvP1qi/mg4qVshZpFGji";
const char kTopZeroAddr[] = "16ZbRYV2f1NNuNQ9FDYyUMC2d1cjGS2G3L";
// 00 00 02 03 ... 1f: two top bytes zero.
const char kTwoTopZero[] = "AAACAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const char kTwoTopZeroPub[] = "AzLCwLYZNv1BuWCGUGt4jHMabohr7VzeNJfOBDM0GoDI";
const char kTwoTopZeroAddr[] = "1BvKw5sK8yFfmzFRZ6vFBXXHE3VXN5bmiG";

// The calling thread's error text, masked.
std::string error_text() { return masked(GetErrorStr()); }

// The standard library's own text for a string made from a null pointer.
std::string null_text() {
  // The string is built from null at run time, so the expected text follows whatever the standard
  // library in use reports; "no exception" is returned if construction does not throw.
  const char* volatile none = nullptr;
  try {
    std::string text(none);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

// A fixed output buffer, filled with 'x' so that the zero fill shows.
template <size_t _size_>
struct out_buffer {
  char bytes[_size_];
  // Because the buffer starts as all 'x', a zero byte left in it can only have been written by the
  // call under test.
  out_buffer() { std::memset(bytes, 'x', _size_); }
  // Text stops at the first zero byte, or at the end of the buffer if there is none.
  std::string text() const { return std::string(bytes, strnlen(bytes, _size_)); }
  // True only if every byte, terminator and tail included, was zeroed.
  bool zero() const {
    for (char c : bytes)
      if (c != '\0') return false;
    return true;
  }
};

// SetUp clears errno and OpenSSL's error queue so that codes left by an earlier call cannot leak
// into the next error text; the table tests call it again before each case for the same reason.
class SdkKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    errno = 0;
    ERR_clear_error();
  }
};

// Returns the text the call left, even on failure, so a test can check the zero fill; rc receives
// the return code when given.
std::string pubkey_of(const char* prvkey, int* rc = nullptr) {
  out_buffer<ZELKORA_PUBKEY_SIZE> pub;
  const int r = GeneratePubkeyByPrvkey(prvkey, pub.bytes);
  if (rc) *rc = r;
  return pub.text();
}

std::string addr_of(const char* prvkey, int* rc = nullptr) {
  out_buffer<ZELKORA_ADDR_SIZE> addr;
  const int r = GenerateAddrByPrvkey(prvkey, addr.bytes);
  if (rc) *rc = r;
  return addr.text();
}

// "AQ==" is the one-byte scalar 1 and "AAAAAQ==" the same with three zero bytes in front, so short
// and zero-prefixed keys name key 1; the spaced case shows whitespace inside the base64 is
// skipped.
TEST_F(SdkKeysTest, KnownPrivateKeysGiveKnownPublicKeysAndAddresses) {
  struct Case {
    const char* prvkey;
    const char* pubkey;
    const char* addr;
  } cases[] = {
      {kOne, kOnePub, kOneAddr},
      {"AQ==", kOnePub, kOneAddr},
      {"AAAAAQ==", kOnePub, kOneAddr},  // three more leading zero bytes
      {"AAAA AAAA\tAAAA\nAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAE=", kOnePub, kOneAddr},
      {kMinusOne, kMinusOnePub, "1GrLCmVQXoyJXaPJQdqssNqwxvha1eUo2E"},
      {kTopZero, kTopZeroPub, kTopZeroAddr},
      {kTwoTopZero, kTwoTopZeroPub, kTwoTopZeroAddr},
  };
  for (const Case& c : cases) {
    // -2 is neither 0 nor -1, so a result left unchanged would show.
    int rc = -2;
    EXPECT_EQ(pubkey_of(c.prvkey, &rc), c.pubkey) << c.prvkey;
    EXPECT_EQ(rc, 0);
    EXPECT_STREQ(GetErrorStr(), "");
    EXPECT_EQ(addr_of(c.prvkey, &rc), c.addr) << c.prvkey;
    EXPECT_EQ(rc, 0);
    EXPECT_STREQ(GetErrorStr(), "");
  }
}

// Eight pairs are made; each must decode to consistent lengths, check as a pair, rederive to the
// same public key, and differ from every key seen before.
TEST_F(SdkKeysTest, GeneratedPairsAreNewAndBelongTogether) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    out_buffer<ZELKORA_PRVKEY_SIZE> prv;
    out_buffer<ZELKORA_PUBKEY_SIZE> pub;
    ASSERT_EQ(GeneratePairkey(prv.bytes, pub.bytes), 0) << GetErrorStr();
    EXPECT_STREQ(GetErrorStr(), "");
    const std::string prvkey = prv.text(), pubkey = pub.text();
    // 44 characters, or 40 for the one scalar in 65536 with two zero top bytes.
    EXPECT_TRUE(prvkey.size() == 44 || prvkey.size() == 40) << prvkey;
    EXPECT_EQ(pubkey.size(), 44u);
    // A compressed point starts with byte 02 or 03, whose top six bits are zero, so its base64
    // always starts with 'A'.
    EXPECT_EQ(pubkey[0], 'A');
    // Everything after the terminator must be zero too, not just the first byte.
    for (size_t j = prvkey.size(); j < sizeof prv.bytes; ++j) ASSERT_EQ(prv.bytes[j], '\0');
    for (size_t j = pubkey.size(); j < sizeof pub.bytes; ++j) ASSERT_EQ(pub.bytes[j], '\0');
    EXPECT_EQ(CheckPairkey(prvkey.c_str(), pubkey.c_str()), 0);
    EXPECT_EQ(pubkey_of(prvkey.c_str()), pubkey);
    // seen holds private and public texts together, so any repeat across all eight rounds fails.
    EXPECT_TRUE(seen.insert(prvkey).second);
    EXPECT_TRUE(seen.insert(pubkey).second);
  }
}

TEST_F(SdkKeysTest, AddressOfAPrivateKeyIsTheAddressOfItsPublicKey) {
  out_buffer<ZELKORA_PRVKEY_SIZE> prv;
  out_buffer<ZELKORA_PUBKEY_SIZE> pub;
  ASSERT_EQ(GeneratePairkey(prv.bytes, pub.bytes), 0);
  out_buffer<ZELKORA_ADDR_SIZE> expected;
  ASSERT_EQ(GenerateAddrByPubkey(pub.bytes, expected.bytes), 0);
  EXPECT_EQ(addr_of(prv.bytes), expected.text());
}

// 0 means the keys match and 1 means they do not, both with an empty error text; -1 means one side
// could not be read. Expected texts use '*' for pointers and N for errno and are compared after
// masking.
TEST_F(SdkKeysTest, PairChecks) {
  struct Case {
    const char* prvkey;
    const char* pubkey;
    int result;
    std::string error;
  } cases[] = {
      {kOne, kOnePub, 0, ""},
      {kOne, kOneUncompressed, 0, ""},
      {kOne, kOneHybrid, 0, ""},
      {"AQ==", " Anm+Zn753LusVaBilc6HCwcCm/zbLc4o2VnygVsW+BeY ", 0, ""},
      {kMinusOne, kMinusOnePub, 0, ""},
      {kMinusOne, kMinusOneHybrid, 0, ""},
      {kTopZero, kTopZeroPub, 0, ""},
      {kOne, kMinusOnePub, 1, ""},
      {kMinusOne, kOneUncompressed, 1, ""},
      {kTopZero, kTwoTopZeroPub, 1, ""},
      {"", kOnePub, -1, "[crypto:code_64_b:605][invalid_argument]:src(0x*):size(0)"},
      {"AQ*=", kOnePub, -1,
       "[crypto:code_64_b:620][invalid_argument]:This contains characters not legal in a base64 encoded string."},
      {" = ", kOnePub, -1, "[crypto:eckey_set_prvkey:756][invalid_argument]:eckey(0x*):prvsize(0)"},
      {kOne, "", -1, "[crypto:code_64_b:605][invalid_argument]:src(0x*):size(0)"},
      {kOne, "==", -1, "[crypto:eckey_set_pubkey:852][invalid_argument]:eckey(0x*):pubsize(0)"},
      {kOne, "AAAA", -1, "[crypto:eckey_set_pubkey:857][crypto_error]:pubkey(0x*):size(3):errno(N):error(openssl)"},
      {kOne, "B3m+Zn753LusVaBilc6HCwcCm/zbLc4o2VnygVsW+BeYSDradyajxGVdpPv8DhEIqP0XtEimhVQZnEfQj/sQ1Lg=", -1,
       "[crypto:eckey_set_pubkey:857][crypto_error]:pubkey(0x*):size(65):errno(N):error(openssl)"},  // wrong parity
      {nullptr, kOnePub, -1, null_text()},
      {kOne, nullptr, -1, null_text()},
  };
  for (const Case& c : cases) {
    SetUp();
    EXPECT_EQ(CheckPairkey(c.prvkey, c.pubkey), c.result)
        << (c.prvkey ? c.prvkey : "null") << " / " << (c.pubkey ? c.pubkey : "null");
    EXPECT_EQ(error_text(), c.error);
  }
}

// Both functions must fail the same way for each unreadable key and zero their whole output
// buffer.
TEST_F(SdkKeysTest, UnreadablePrivateKeysFailWithZeroedOutputs) {
  struct Case {
    const char* prvkey;
    std::string error;
  } cases[] = {
      {"", "[crypto:code_64_b:605][invalid_argument]:src(0x*):size(0)"},
      {"AQ*=",
       "[crypto:code_64_b:620][invalid_argument]:This contains characters not legal in a base64 encoded string."},
      {"= =", "[crypto:eckey_set_prvkey:756][invalid_argument]:eckey(0x*):prvsize(0)"},
      {nullptr, null_text()},
  };
  for (const Case& c : cases) {
    SetUp();
    out_buffer<ZELKORA_PUBKEY_SIZE> pub;
    EXPECT_EQ(GeneratePubkeyByPrvkey(c.prvkey, pub.bytes), -1);
    EXPECT_EQ(error_text(), c.error);
    EXPECT_TRUE(pub.zero());

    SetUp();
    out_buffer<ZELKORA_ADDR_SIZE> addr;
    EXPECT_EQ(GenerateAddrByPrvkey(c.prvkey, addr.bytes), -1);
    EXPECT_EQ(error_text(), c.error);
    EXPECT_TRUE(addr.zero());
  }
}

// The lambdas capture prv and pub by reference, so the last check sees prv after all four calls.
TEST_F(SdkKeysTest, NullOutputBuffersAreRefusedBeforeAnythingIsWritten) {
  out_buffer<ZELKORA_PRVKEY_SIZE> prv;
  out_buffer<ZELKORA_PUBKEY_SIZE> pub;
  struct Case {
    std::function<int()> call;
    const char* error;
  } cases[] = {
      {[&] { return GeneratePairkey(nullptr, pub.bytes); }, "GeneratePairkey: the output buffer pPrvkey is null"},
      {[&] { return GeneratePairkey(prv.bytes, nullptr); }, "GeneratePairkey: the output buffer pPubkey is null"},
      {[&] { return GeneratePubkeyByPrvkey(kOne, nullptr); },
       "GeneratePubkeyByPrvkey: the output buffer pPubkey is null"},
      {[&] { return GenerateAddrByPrvkey(kOne, nullptr); }, "GenerateAddrByPrvkey: the output buffer pAddr is null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), -1);
    EXPECT_STREQ(GetErrorStr(), c.error);
  }
  // When pPubkey is null, prv must still be all 'x', so that null check comes before anything is
  // written to pPrvkey.
  EXPECT_EQ(prv.text(), std::string(sizeof prv.bytes, 'x')) << "the private key buffer was written first";
}

// Scalars 0, n, n + 1 and 2^256 - 1 name no key of their own (n + 1 would sign as
// the key 1): every function that takes a private key refuses them, and the text
// does not show the key. Leading zero bytes stay allowed.
TEST_F(SdkKeysTest, ScalarsOutsideTheGroupOrderAreRefusedEverywhere) {
  // size is the byte count the key decodes to, which the expected error text reports.
  const struct {
    const char* prvkey;
    size_t size;
  } keys[] = {
      {"AAAA", 3},
      {"/////////////////////rqu3OavSKA7v9JejNA2QUE=", 32},
      {"/////////////////////rqu3OavSKA7v9JejNA2QUI=", 32},
      {"//////////////////////////////////////////8=", 32},
      {"AP////////////////////66rtzmr0igO7/SXozQNkFB", 33},
  };
  // The SQL buffer is refilled with 'x' for each key so each key's check starts fresh.
  static char sql[ZELKORA_SQL_SIZE];
  for (const auto& k : keys) {
    const std::string error = "[crypto:eckey_set_prvkey:770][invalid_argument]:eckey(0x*):prvsize(" +
                              std::to_string(k.size) + "):scalar(not in 1..n-1)";
    out_buffer<ZELKORA_PUBKEY_SIZE> pub;
    out_buffer<ZELKORA_ADDR_SIZE> addr;
    out_buffer<ZELKORA_SIGN_SIZE> sign;
    out_buffer<ZELKORA_SIGN_SIZE> kip_sign;
    std::memset(sql, 'x', sizeof sql);
    const struct {
      const char* name;
      std::function<int()> call;
    } calls[] = {
        {"GeneratePubkeyByPrvkey", [&] { return GeneratePubkeyByPrvkey(k.prvkey, pub.bytes); }},
        {"GenerateAddrByPrvkey", [&] { return GenerateAddrByPrvkey(k.prvkey, addr.bytes); }},
        {"CheckPairkey", [&] { return CheckPairkey(k.prvkey, kOnePub); }},
        {"SignString", [&] { return SignString(k.prvkey, "abc", 3, sign.bytes); }},
        {"KipSign", [&] { return KipSign("key", 1, 2, "{}", "{}", "2026-01-01 00:00:00", k.prvkey, kip_sign.bytes); }},
        {"GenerateTransSql",
         [&] { return GenerateTransSql("1", k.prvkey, "dst1", 5, "dst2", 6, "{}", "{}", "2026-01-01 00:00:00", sql); }},
    };
    // Every call must return -1 with the same text, and the text must not contain the key itself.
    for (const auto& c : calls) {
      SetUp();
      EXPECT_EQ(c.call(), -1) << c.name << " " << k.prvkey;
      EXPECT_EQ(error_text(), error) << c.name << " " << k.prvkey;
      EXPECT_EQ(std::string(GetErrorStr()).find(k.prvkey), std::string::npos);
    }
    // The first three functions zero their outputs on this failure, while KipSign and
    // GenerateTransSql leave theirs untouched.
    EXPECT_TRUE(pub.zero());
    EXPECT_TRUE(addr.zero());
    EXPECT_TRUE(sign.zero());
    EXPECT_EQ(kip_sign.text(), std::string(sizeof kip_sign.bytes, 'x')) << "left untouched";
    EXPECT_EQ(std::string(sql, sizeof sql), std::string(sizeof sql, 'x')) << "left untouched";
  }
  // n - 1 with two more leading zero bytes is the key n - 1.
  EXPECT_EQ(pubkey_of("AAD////////////////////+uq7c5q9IoDu/0l6M0DZBQA=="), kMinusOnePub);
}

// A failing call sets the text, the next call clears it even when its result is a mismatch, and a
// later success clears it again.
TEST_F(SdkKeysTest, EachCallEmptiesTheErrorTextFirst) {
  ASSERT_EQ(CheckPairkey("", kOnePub), -1);
  ASSERT_STRNE(GetErrorStr(), "");
  EXPECT_EQ(CheckPairkey(kOne, kMinusOnePub), 1);
  EXPECT_STREQ(GetErrorStr(), "") << "a mismatch is no error";
  ASSERT_EQ(CheckPairkey("", kOnePub), -1);
  EXPECT_EQ(pubkey_of(kOne), kOnePub);
  EXPECT_STREQ(GetErrorStr(), "");
}

// Four threads each run four rounds of make, check and rederive; each thread counts its failures
// in its own slot t, so no two threads write the same counter.
TEST_F(SdkKeysTest, ThreadsMakeAndCheckPairsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&failures, t] {
      for (int i = 0; i < 4; ++i) {
        char prv[ZELKORA_PRVKEY_SIZE], pub[ZELKORA_PUBKEY_SIZE];
        char derived[ZELKORA_PUBKEY_SIZE];
        if (GeneratePairkey(prv, pub) != 0 || CheckPairkey(prv, pub) != 0 ||
            GeneratePubkeyByPrvkey(prv, derived) != 0 || std::strcmp(pub, derived) != 0 || GetErrorStr()[0] != '\0') {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
