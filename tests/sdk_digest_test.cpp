// Digest signing of the program's build of the C interface: SignRetString signs a digest
// given as lowercase hexadecimal text as it stands; VerifyRetSign checks such a signature.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Zelkora_SDK.h"
#include "crypto.h"
#include "scratch_dir.h"
#include "shell_word.h"

// Only the program calls it, so the public header does not declare it.
extern "C" int VerifyRetSign(const char* pPubkey, const char* pStr, int nLen, const char* pSign);

namespace {

// The test-only client key pair of the stand-in service (test_only_client_key.pem).
const char s_prvkey[] = "fcBLdj+mmltyjNLs9BOLlgrth/H2sZthwrrfz/Q0ogc=";
const char s_pubkey[] = "AsArSDdSer97jED4jmZqMlGzR8l5yZc9wSuShD02qRsd";
// Private scalar 2's compressed point: a key that does not match.
const char s_other_pubkey[] = "AsYEf5RB7X1tMEVAbpXAfNhcd45LjO88p6usCblccJ7l";
// SHA-256 of "abc".
const char s_abc_digest[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

struct signed_digest {
  int result;
  std::string buf;  // all 98 bytes of pSign
  std::string note;
  std::string text() const { return buf.substr(0, buf.find('\0')); }
};

signed_digest sign_digest(const char* prvkey, const char* digest, int len) {
  char buf[ZELKORA_SIGN_SIZE];
  std::memset(buf, 'x', sizeof buf);
  errno = 0;
  signed_digest s;
  s.result = SignRetString(prvkey, digest, len, buf);
  s.buf.assign(buf, sizeof buf);
  s.note = GetErrorStr();
  return s;
}

signed_digest sign_digest(const char* digest) {
  return sign_digest(s_prvkey, digest, static_cast<int>(std::strlen(digest)));
}

// '*' in the pattern stands for any run of characters (addresses, OpenSSL's words).
bool like(const std::string& text, const std::string& pattern) {
  size_t t = 0, p = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

TEST(SdkDigestTest, ASignedDigestVerifiesAsTheTextItDigests) {
  const signed_digest s = sign_digest(s_abc_digest);
  ASSERT_EQ(s.result, 0) << s.note;
  EXPECT_EQ(VerifySign(s_pubkey, "abc", 3, s.text().c_str()), 0);
  EXPECT_EQ(VerifySign(s_pubkey, "abd", 3, s.text().c_str()), 1);
  EXPECT_EQ(VerifyRetSign(s_pubkey, s_abc_digest, 64, s.text().c_str()), 0) << GetErrorStr();
  EXPECT_EQ(GetErrorStr(),
            "sign_src_text_hex(" +
                std::string(crypto::buffer(s_abc_digest, 64, crypto::buffer::binary).code(crypto::buffer::base16)) +
                ")");
  EXPECT_EQ(VerifyRetSign(s_other_pubkey, s_abc_digest, 64, s.text().c_str()), 1);
  // Another digest of the same length does not verify.
  EXPECT_EQ(
      VerifyRetSign(s_pubkey, "ca7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", 64, s.text().c_str()),
      1);
  // A fresh nonce each time: two signatures, both good.
  const signed_digest again = sign_digest(s_abc_digest);
  ASSERT_EQ(again.result, 0);
  EXPECT_NE(again.text(), s.text());
  EXPECT_EQ(VerifyRetSign(s_pubkey, s_abc_digest, 64, again.text().c_str()), 0);
  // DER in base64, zero-padded to the end of the buffer.
  EXPECT_LE(s.text().size(), 96u);
  EXPECT_EQ(s.buf.find_first_not_of('\0', s.text().size()), std::string::npos);
}

TEST(SdkDigestTest, TheNoteShowsTheDigestTextAndLengthCountsBytes) {
  const struct {
    const char* digest;
    int len;
    const char* note;
    const char* signed_bytes;  // hexadecimal of the bytes that were signed
  } cases[] = {
      {"ab", 2, "sign_src_text_hex(6162)", "ab"},
      {"abc", 3, "sign_src_text_hex(616263)", "0abc"},
      {"abcdef", 4, "sign_src_text_hex(61626364)", "abcd"},
      {"  ab", 4, "sign_src_text_hex(20206162)", "ab"},
  };
  for (const auto& c : cases) {
    const signed_digest s = sign_digest(s_prvkey, c.digest, c.len);
    ASSERT_EQ(s.result, 0) << c.digest << ": " << s.note;
    EXPECT_EQ(s.note, c.note);
    EXPECT_EQ(VerifyRetSign(s_pubkey, c.signed_bytes, static_cast<int>(std::strlen(c.signed_bytes)), s.text().c_str()),
              0)
        << c.digest;
  }
}

TEST(SdkDigestTest, BadInputFailsWithZeroedSignatureAndItsText) {
  const struct {
    const char* prvkey;
    const char* digest;
    int len;
    const char* error;
  } cases[] = {
      {s_prvkey, "AB", 2, "[crypto:code_16_b:479]*"},
      {s_prvkey, "null", 4, "[crypto:code_16_b:479]*"},
      {s_prvkey, "a b", 3, "[crypto:code_16_b:4*"},
      {s_prvkey, "   ", 3, "[crypto:eckey_sign:906]*"},
      {s_prvkey, "ab", 0, "[crypto:code_16_b:463]*"},
      {s_prvkey, "ab", -1, "SignRetString: the text length nLen(-1) is negative"},
      {"", s_abc_digest, 64, "[crypto:code_64_b:605]*"},
      {"A@AA", s_abc_digest, 64, "[crypto:code_64_b:620]*"},
  };
  for (const auto& c : cases) {
    const signed_digest s = sign_digest(c.prvkey, c.digest, c.len);
    EXPECT_EQ(s.result, -1) << c.digest;
    EXPECT_EQ(s.buf, std::string(ZELKORA_SIGN_SIZE, '\0')) << c.digest;
    EXPECT_TRUE(like(s.note, c.error)) << c.digest << ": " << s.note;
  }
  char unused[ZELKORA_SIGN_SIZE];
  EXPECT_EQ(SignRetString(s_prvkey, s_abc_digest, 64, nullptr), -1);
  EXPECT_EQ(SignRetString(nullptr, s_abc_digest, 64, unused), -1);
}

TEST(SdkDigestTest, VerifyRefusesBadInputWithItsText) {
  const signed_digest s = sign_digest(s_abc_digest);
  ASSERT_EQ(s.result, 0);
  const std::string good = s.text();
  const struct {
    const char* pubkey;
    const char* digest;
    int len;
    const char* signature;
    const char* error;
  } cases[] = {
      {s_pubkey, s_abc_digest, -3, good.c_str(), "VerifyRetSign: the text length nLen(-3) is negative"},
      {s_pubkey, "AB", 2, good.c_str(), "[crypto:code_16_b:479]*"},
      {s_pubkey, "ab", 0, good.c_str(), "[crypto:code_16_b:463]*"},
      {s_pubkey, s_abc_digest, 64, "", "[crypto:code_64_b:605]*"},
      {s_pubkey, s_abc_digest, 64, "AAAA", "[crypto:eckey_verify:941]*"},
      {"", s_abc_digest, 64, good.c_str(), "[crypto:code_64_b:605]*"},
  };
  for (const auto& c : cases) {
    errno = 0;
    EXPECT_EQ(VerifyRetSign(c.pubkey, c.digest, c.len, c.signature), -1) << c.error;
    EXPECT_TRUE(like(GetErrorStr(), c.error)) << GetErrorStr();
  }
  EXPECT_EQ(VerifyRetSign(s_pubkey, "   ", 3, good.c_str()), -1);
  EXPECT_STRNE(GetErrorStr(), "");
}

// The openssl command checks a signature over a raw digest without hashing it again.
TEST(SdkDigestTest, OpensslVerifiesTheSignatureOverTheRawDigest) {
  // Removed however the test ends, also when it is killed; openssl, run through a shell,
  // holds the guard's end while it writes into the folder.
  const peers::scratch_dir scratch("sdk_digest", true);
  const std::string key = std::string(std::getenv("ZELKORA_SOURCE_DIR")) + "/tests/standin/test_only_client_key.pem";
  const std::string pub = (scratch / "pub.pem").string(), in = (scratch / "digest.bin").string(),
                    sig = (scratch / "sig.der").string();
  const signed_digest s = sign_digest(s_abc_digest);
  ASSERT_EQ(s.result, 0);
  std::ofstream(in, std::ios::binary)
      << crypto::buffer(s_abc_digest, 64, crypto::buffer::base16).code(crypto::buffer::binary);
  std::ofstream(sig, std::ios::binary) << crypto::buffer(s.text(), crypto::buffer::base64).code(crypto::buffer::binary);
  const std::string pubout =
      "openssl pkey -in " + shell_word(key) + " -pubout -out " + shell_word(pub) + " 2>/dev/null";
  ASSERT_EQ(std::system(pubout.c_str()), 0) << pubout;
  const std::string check = "openssl pkeyutl -verify -pubin -inkey " + shell_word(pub) + " -in " + shell_word(in) +
                            " -sigfile " + shell_word(sig) + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0) << check;
}

// The openssl test's folder goes also when the test's process group is killed (as ctest's
// is by hand or on a timeout): the test is killed while openssl, which has just written into
// the folder, holds it.
TEST(SdkDigestTest, KilledOpensslTestLeavesNothing) {
  const peers::killed_test killed =
      peers::kill_after_openssl("SdkDigestTest.OpensslVerifiesTheSignatureOverTheRawDigest", "sdk_digest_killed");
  ASSERT_TRUE(killed.midway) << "openssl did not run in 10 s; status " << killed.status;
  EXPECT_EQ(killed.left, "");
}

}  // namespace
