// The exported frame: version and error texts, the boundary, and the address format.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "Zelkora_SDK.h"
#include "crypto.h"
#include "sdk_frame.h"

namespace {

using crypto::buffer;

// secp256k1's generator point, the public key of private key 1, and its addresses.
const char kGeneratorCompressed[] = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const char kGeneratorUncompressed[] =
    "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";

// Turns hexadecimal text into the base64 text that GenerateAddrByPubkey expects as its public key.
std::string b64_of_hex(const char* hex) { return buffer(hex, buffer::base16).code(buffer::base64); }

// The 'x' fill makes any byte the call leaves unwritten visible, and strnlen keeps the read inside
// the buffer even if no terminator was written.
std::string address_of(const std::string& pubkey_b64, int* rc = nullptr) {
  char addr[ZELKORA_ADDR_SIZE];
  std::memset(addr, 'x', sizeof addr);
  int r = GenerateAddrByPubkey(pubkey_b64.c_str(), addr);
  if (rc) *rc = r;
  return std::string(addr, strnlen(addr, sizeof addr));
}

TEST(SdkFrameTest, VersionText) { EXPECT_STREQ(GetVersionStr(), "Zelkora_SDK_V1.1"); }

// " " and "= =" both decode to no bytes, so they share one address; every case must also return 0
// and leave the error text empty.
TEST(SdkFrameTest, KnownAddresses) {
  struct Case {
    std::string pubkey;
    const char* address;
  } cases[] = {
      {b64_of_hex(kGeneratorCompressed), "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH"},
      {b64_of_hex(kGeneratorUncompressed), "1EHNa6Q4Jz2uvNExL497mE43ikXhwF6kZm"},
      {" ", "1HT7xU2Ngenf7D4yocz2SAcnNLW7rK8d4E"},   // decodes to no bytes
      {"= =", "1HT7xU2Ngenf7D4yocz2SAcnNLW7rK8d4E"},
  };
  for (const Case& c : cases) {
    // -2 is neither 0 nor -1, so an unchanged value would show the helper never stored the result.
    int rc = -2;
    EXPECT_EQ(address_of(c.pubkey, &rc), c.address) << c.pubkey;
    EXPECT_EQ(rc, 0);
    EXPECT_STREQ(GetErrorStr(), "");
  }
}

// The base58 text decodes to 25 bytes: a zero first byte, 20 more, and a 4-byte check equal to the
// start of SHA-256 applied twice to the first 21 bytes.
TEST(SdkFrameTest, AddressCarriesItsChecksum) {
  const std::string addr = address_of(b64_of_hex(kGeneratorCompressed));
  const buffer bytes = buffer(addr, buffer::base58).code(buffer::binary);
  ASSERT_EQ(bytes.size(), 25u);
  EXPECT_EQ(bytes[0], '\0');
  const buffer check = buffer(bytes.substr(0, 21), buffer::binary).hash(crypto::sha256).hash(crypto::sha256);
  EXPECT_EQ(bytes.substr(21), check.substr(0, 4));
}

// Each failure returns -1, leaves a text with the given prefix, and zeroes the whole buffer that
// was filled with 'x'.
TEST(SdkFrameTest, FailuresLeaveTheirTextAndAZeroedBuffer) {
  struct Case {
    const char* pubkey;
    const char* error_prefix;
  } cases[] = {
      {"", "[crypto:code_64_b:605][invalid_argument]:src(0x"},
      {"AAA*", "[crypto:code_64_b:620][invalid_argument]:This contains characters not legal in a base64 encoded string."},
      {nullptr, "basic_string"},  // the standard library's own text for a string made from null
  };
  for (const Case& c : cases) {
    char addr[ZELKORA_ADDR_SIZE];
    std::memset(addr, 'x', sizeof addr);
    EXPECT_EQ(GenerateAddrByPubkey(c.pubkey, addr), -1);
    EXPECT_EQ(std::string(GetErrorStr()).rfind(c.error_prefix, 0), 0u) << GetErrorStr();
    // Reading the text twice gives the same result, so GetErrorStr does not consume or change it.
    EXPECT_EQ(std::string(GetErrorStr()), GetErrorStr()) << "asking twice gives the same text";
    for (char ch : addr) ASSERT_EQ(ch, '\0');
  }
  // The next call empties the text first.
  EXPECT_EQ(address_of(" "), "1HT7xU2Ngenf7D4yocz2SAcnNLW7rK8d4E");
  EXPECT_STREQ(GetErrorStr(), "");
}

TEST(SdkFrameTest, NullOutputIsRefusedBeforeAnythingIsWritten) {
  EXPECT_EQ(GenerateAddrByPubkey(" ", nullptr), -1);
  EXPECT_STREQ(GetErrorStr(), "GenerateAddrByPubkey: the output buffer pAddr is null");
}

// Thread a fails on the null buffer and thread b on illegal base64; each reads back only its own
// text, and thread c, which made no call, sees an empty one.
TEST(SdkFrameTest, ErrorTextIsPerThread) {
  std::string first, second, fresh;
  std::thread a([&] {
    GenerateAddrByPubkey("", nullptr);
    first = GetErrorStr();
  });
  std::thread b([&] {
    char addr[ZELKORA_ADDR_SIZE];
    GenerateAddrByPubkey("**", addr);
    second = GetErrorStr();
  });
  a.join();
  b.join();
  std::thread c([&] { fresh = GetErrorStr(); });
  c.join();
  EXPECT_EQ(first, "GenerateAddrByPubkey: the output buffer pAddr is null");
  EXPECT_EQ(second.rfind("[crypto:code_64_b:620]", 0), 0u) << second;
  EXPECT_EQ(fresh, "");
}

// A 5000-character text set directly reads back as its first 4095 characters, and a 6000-character
// exception caught by sdk::boundary is cut the same way while the wrapper returns -1.
TEST(SdkFrameTest, LongTextsAreCutTo4095Characters) {
  const std::string text(5000, 'e');
  sdk::set_error(text.c_str());
  EXPECT_EQ(std::strlen(GetErrorStr()), 4095u);
  EXPECT_EQ(std::string(GetErrorStr()), text.substr(0, 4095));
  EXPECT_EQ(sdk::boundary([]() -> int { throw std::runtime_error(std::string(6000, 'x')); }), -1);
  EXPECT_EQ(std::strlen(GetErrorStr()), 4095u);
}

// fflush pushes any buffered output into the capture before it is read, so an empty capture means
// nothing was printed.
TEST(SdkFrameTest, TheLibraryWritesNoTraceLines) {
  testing::internal::CaptureStdout();
  address_of(" ");
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
