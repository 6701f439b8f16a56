// The exported text signing functions: SetCharset, SignString, VerifySign.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Zelkora_SDK.h"
#include "crypto.h"
#include "error_text.h"
#include "scratch_dir.h"
#include "shell_word.h"

namespace {

// Private scalars 1 and 2 and their compressed public points G and 2G.
const char s_prv1[] = "AQ==";
const char s_pub1[] = "Anm+Zn753LusVaBilc6HCwcCm/zbLc4o2VnygVsW+BeY";
const char s_pub1_uncompressed[] =
    "BHm+Zn753LusVaBilc6HCwcCm/zbLc4o2VnygVsW+BeYSDradyajxGVdpPv8DhEIqP0XtEimhVQZnEfQj/sQ1Lg=";
const char s_prv2[] = "Ag==";
const char s_pub2[] = "AsYEf5RB7X1tMEVAbpXAfNhcd45LjO88p6usCblccJ7l";

const std::string s_gbk = "\xD6\xD0\xCE\xC4";           // U+4E2D U+6587 in GBK
const std::string s_utf8 = "\xE4\xB8\xAD\xE6\x96\x87";  // the same two characters in UTF-8

// What one SignString call gives back: its result, the whole ZELKORA_SIGN_SIZE buffer rather than
// only its text, and GetErrorStr read right after the call, which on success holds the
// sign_src_text_hex note of the signed UTF-8 bytes.
struct Signed {
  int result;
  std::string sign;
  std::string note;
};

// The buffer starts as 'x' bytes so that every byte SignString writes, its zero padding included,
// can be told apart from what was there before.
Signed sign(const char* prvkey, const std::string& text) {
  char buf[ZELKORA_SIGN_SIZE];
  std::memset(buf, 'x', sizeof buf);
  Signed s;
  // errno is cleared before every SDK call here, so no value left by an earlier call can reach the
  // call under test.
  errno = 0;
  s.result = SignString(prvkey, text.data(), static_cast<int>(text.size()), buf);
  s.sign.assign(buf, sizeof buf);
  s.note = GetErrorStr();
  return s;
}

int verify(const char* pubkey, const std::string& text, const std::string& signature) {
  errno = 0;
  return VerifySign(pubkey, text.data(), static_cast<int>(text.size()), signature.c_str());
}

// The signature text is the buffer up to its first zero byte, or the whole buffer when there is
// none.
std::string text_of(const std::string& buf) { return buf.substr(0, buf.find('\0')); }

std::string hex(const std::string& bytes) {
  std::string text;
  crypto::code_b_16(bytes.data(), bytes.size(), text);
  return text;
}

// True when `text` reads as `pattern`, where each '*' of the pattern stands for any
// run of characters (addresses, OpenSSL's error codes and texts).
bool like(const std::string& text, const std::string& pattern) {
  // Backtracking match: star keeps the last '*' seen and resume the text position it was tried
  // from, so on a mismatch the star takes one more character. For "a*c" over "abbc": 'a' matches,
  // the star is tried at t=1, 'c' fails on both 'b's, and then matches at t=3.
  size_t t = 0, p = 0, star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p, ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Failure tests fill the buffer with 'x' first, so an all-zero buffer means SignString cleared it.
bool is_zero(const std::string& buf) { return buf == std::string(ZELKORA_SIGN_SIZE, '\0'); }

TEST(SetCharsetTest, SelectsOnlyAcceptedNames) {
  const struct {
    const char* name;
    int result;
    const char* error;
  } cases[] = {
      {"GBK", 0, ""},
      {"UTF-8", 0, ""},
      {"UTF8", 0, ""},
      {"gbk", -1, "[strconv:set_charset:246][invalid_argument]:_charset(gbk):unexists"},
      {"GBK ", -1, "[strconv:set_charset:246][invalid_argument]:_charset(GBK ):unexists"},
      {"", -1, "[strconv:set_charset:246][invalid_argument]:_charset():unexists"},
      {nullptr, -1, "[strconv:set_charset:246][invalid_argument]:_charset((null)):unexists"},
  };
  for (const auto& c : cases) {
    errno = 0;
    EXPECT_EQ(SetCharset(c.name), c.result) << (c.name ? c.name : "null");
    EXPECT_STREQ(GetErrorStr(), c.error);
  }
}

// A note of e4b8ade69687 shows that the GBK bytes were still converted as GBK, so the refused
// "gbk" left the earlier selection in place.
TEST(SetCharsetTest, FailedSelectionKeepsTheEarlierOne) {
  ASSERT_EQ(SetCharset("GBK"), 0);
  ASSERT_EQ(SetCharset("gbk"), -1);
  const Signed s = sign(s_prv1, s_gbk);
  ASSERT_EQ(s.result, 0) << s.note;
  EXPECT_EQ(s.note, "sign_src_text_hex(e4b8ade69687)");
}

// The 5000-character name makes the error text longer than 4095 characters. The test expects
// exactly its first 4095 characters rather than a failure or some other text.
TEST(SetCharsetTest, LongNameErrorIsCutTo4095Characters) {
  const std::string name(5000, 'A');
  errno = 0;
  ASSERT_EQ(SetCharset(name.c_str()), -1);
  const std::string error = GetErrorStr();
  const std::string full = "[strconv:set_charset:246][invalid_argument]:_charset(" + name + "):unexists";
  EXPECT_EQ(error.size(), 4095u);
  EXPECT_EQ(error, full.substr(0, 4095));
}

TEST(SignStringTest, SignsTheUtf8FormOfTheText) {
  // The selected charset carries over to later calls, so each test sets the one it relies on.
  ASSERT_EQ(SetCharset("GBK"), 0);
  const struct {
    std::string text;
    std::string same_text;  // another form of the same text, or the text itself
    const char* note;
  } cases[] = {
      {"abc", "abc", "sign_src_text_hex(616263)"},
      {s_gbk, s_utf8, "sign_src_text_hex(e4b8ade69687)"},
      {s_utf8, s_gbk, "sign_src_text_hex(e4b8ade69687)"},
      {"A" + s_gbk + "z", "A" + s_utf8 + "z", "sign_src_text_hex(41e4b8ade696877a)"},
      {std::string("a\0\xFF", 3), std::string("a\0\xFF", 3), "sign_src_text_hex(6100ff)"},  // stops at zero: UTF-8
  };
  for (const auto& c : cases) {
    const Signed s = sign(s_prv1, c.text);
    ASSERT_EQ(s.result, 0) << s.note;
    EXPECT_EQ(s.note, c.note);
    const std::string signature = text_of(s.sign);
    std::string der;
    crypto::code_64_b(signature.data(), signature.size(), der);
    // A secp256k1 ECDSA signature in DER is at most 72 bytes, whose base64 form is 96 characters.
    // Its first byte is the SEQUENCE tag 0x30.
    EXPECT_TRUE(signature.size() <= 96 && der.size() <= 72 && der[0] == '\x30') << signature;
    EXPECT_EQ(s.sign.find_first_not_of('\0', signature.size()), std::string::npos) << "zero after the text";
    // Both forms of the point G verify. Verification leaves the same note as signing, so it
    // converts the text to UTF-8 in the same way.
    for (const char* pub : {s_pub1, s_pub1_uncompressed}) {
      EXPECT_EQ(verify(pub, c.same_text, signature), 0) << GetErrorStr();
      EXPECT_STREQ(GetErrorStr(), c.note);
    }
  }
}

// The two signatures of one text must differ, so each call draws its own nonce, yet either one
// verifies.
TEST(SignStringTest, TwoSignaturesOfOneTextDifferAndBothVerify) {
  const Signed a = sign(s_prv1, "abc");
  const Signed b = sign(s_prv1, "abc");
  ASSERT_EQ(a.result, 0);
  ASSERT_EQ(b.result, 0);
  EXPECT_NE(a.sign, b.sign);
  EXPECT_EQ(verify(s_pub1, "abc", text_of(b.sign)), 0);
}

// VerifySign answers 0 for a match and 1 for another key or text. Either way the note of the text
// is left in place, not an error.
TEST(VerifySignTest, AnswersOneForAnotherKeyOrText) {
  ASSERT_EQ(SetCharset("GBK"), 0);
  const Signed s = sign(s_prv1, "amount=10&to=alice");
  ASSERT_EQ(s.result, 0);
  const std::string signature = text_of(s.sign);
  const struct {
    const char* pubkey;
    std::string text;
    int result;
    const char* note;
  } cases[] = {
      {s_pub1, "amount=10&to=alice", 0, "sign_src_text_hex(616d6f756e743d313026746f3d616c696365)"},
      {s_pub2, "amount=10&to=alice", 1, "sign_src_text_hex(616d6f756e743d313026746f3d616c696365)"},
      {s_pub1, "amount=11&to=alice", 1, "sign_src_text_hex(616d6f756e743d313126746f3d616c696365)"},
      {s_pub1, "amount=10&to=alicf", 1, "sign_src_text_hex(616d6f756e743d313026746f3d616c696366)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify(c.pubkey, c.text, signature), c.result) << c.text;
    EXPECT_STREQ(GetErrorStr(), c.note) << "the note, not an error text";
  }
  // Only the first nLen bytes count.
  errno = 0;
  // The first 18 bytes are exactly "amount=10&to=alice", so the trailing "XYZ" is never read.
  EXPECT_EQ(VerifySign(s_pub1, "amount=10&to=aliceXYZ", 18, signature.c_str()), 0);
  const Signed other = sign(s_prv2, "amount=10&to=alice");
  EXPECT_EQ(verify(s_pub2, "amount=10&to=alice", text_of(other.sign)), 0);
}

// 3000 bytes give 6000 hex digits after an 18-character head, so the note is cut to 4095
// characters. That leaves 4077 digits, an odd count, so the note ends on the '6' of a "61".
TEST(SignStringTest, LongTextLeavesANoteCutTo4095Characters) {
  const std::string text(3000, 'a');
  const Signed s = sign(s_prv1, text);
  ASSERT_EQ(s.result, 0);
  std::string digits;
  for (int i = 0; i < 3000; ++i) digits += "61";
  EXPECT_EQ(s.note, ("sign_src_text_hex(" + digits + ")").substr(0, 4095));
  EXPECT_EQ(s.note.back(), '6') << "no closing parenthesis";
  EXPECT_EQ(verify(s_pub1, text, text_of(s.sign)), 0);
  // Verifying the same long text leaves the same cut note.
  EXPECT_EQ(std::string(GetErrorStr()), s.note);
}

// The text that the standard library gives a string made from a null pointer.
std::string null_string_error() {
  try {
    std::string s(static_cast<const char*>(nullptr));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

// On every failure SignString answers -1 and zeroes the whole buffer. An empty key fails at the
// base64 decoding with size 0. A zero length fails at the charset conversion. A lone GBK lead byte
// is an incomplete sequence, which the conversion reports as EINVAL.
TEST(SignStringTest, FailuresLeaveTheSignatureEmpty) {
  ASSERT_EQ(SetCharset("GBK"), 0);
  const char abc[] = "abc";
  const char* gbk_cut = "\xD6";
  const struct {
    const char* prvkey;
    const char* text;
    int len;
    std::string error;  // '*' for addresses and OpenSSL's word
  } cases[] = {
      {nullptr, abc, 3, null_string_error()},
      {"", abc, 3, "[crypto:code_64_b:605][invalid_argument]:src(0x*):size(0)"},
      {"A@==", abc, 3,
       "[crypto:code_64_b:620][invalid_argument]:This contains characters not legal in a base64 encoded string."},
      {s_prv1, abc, -1, "SignString: the text length nLen(-1) is negative"},
      {s_prv1, abc, 0, "[strconv:code_mbs_u8:424][invalid_argument]:src(" + ptr(abc) + "):size(0)"},
      {s_prv1, nullptr, 3, "[strconv:code_mbs_u8:424][invalid_argument]:src(0x(nil)):size(3)"},
      {s_prv1, gbk_cut, 1,
       "[strconv:convto:352][runtime_error]:src(" + ptr(gbk_cut) +
           "):size(1):plen(8):from(GBK):to(UTF-8):errno(22):error(Invalid argument)"},
  };
  for (const auto& c : cases) {
    char buf[ZELKORA_SIGN_SIZE];
    std::memset(buf, 'x', sizeof buf);
    errno = 0;
    // With a null key the failure is the null-string text, even though the text and length are
    // valid.
    EXPECT_EQ(SignString(c.prvkey, c.text, c.len, buf), -1);
    EXPECT_TRUE(like(GetErrorStr(), c.error)) << GetErrorStr();
    EXPECT_TRUE(is_zero(std::string(buf, sizeof buf)));
  }
  errno = 0;
  EXPECT_EQ(SignString(s_prv1, abc, 3, nullptr), -1);
  EXPECT_STREQ(GetErrorStr(), "SignString: the output buffer pSign is null");
}

// A text whose UTF-8 form is empty (a lone byte-order mark) is signed, but its
// note cannot be written: the call fails, and the signature must not get out.
TEST(SignStringTest, AFailedNoteHandsOutNoSignature) {
  const struct {
    const char* charset;
    std::string text;
  } cases[] = {
      {"UTF-16", std::string("\xFF\xFE", 2)},
      {"UTF-32", std::string("\xFF\xFE\0\0", 4)},
  };
  for (const auto& c : cases) {
    // Both names are accepted. Each lone byte-order mark converts to an empty UTF-8 text, and the
    // hex encoding of that empty text is what fails.
    ASSERT_EQ(SetCharset(c.charset), 0);
    const Signed s = sign(s_prv1, c.text);
    EXPECT_EQ(s.result, -1) << c.charset;
    EXPECT_TRUE(like(s.note, "[crypto:code_b_16:443][invalid_argument]:src(0x*):size(0)")) << s.note;
    EXPECT_TRUE(is_zero(s.sign)) << c.charset;
  }
  // GBK is selected again so that tests which run afterwards in this process start from it.
  ASSERT_EQ(SetCharset("GBK"), 0);
}

// Public key -G, r = SHA-256("abc"), s = 1: u1 x G + u2 x Q is the point at
// infinity, which OpenSSL reports as it reports a failure inside.
TEST(VerifySignTest, ASignatureGivingThePointAtInfinityAnswersOne) {
  const char minus_g[] = "A3m+Zn753LusVaBilc6HCwcCm/zbLc4o2VnygVsW+BeY";
  const char signature[] = "MCYCIQC6eBa/jwHP6kFBQN5driIjsANho5YXepy0EP9h8gAVrQIBAQ==";
  // The point-at-infinity case answers 1 and leaves the note, just as a plain mismatch under G
  // does. The caller cannot tell the two apart.
  for (const char* pubkey : {minus_g, s_pub1}) {
    EXPECT_EQ(verify(pubkey, "abc", signature), 1) << pubkey << ": " << GetErrorStr();
    EXPECT_STREQ(GetErrorStr(), "sign_src_text_hex(616263)");
  }
}

// "====" decodes to no bytes and is refused with signaturesize(0). "AAAA" decodes to bytes that do
// not parse as DER, so the parsed signature is nil. The 33-byte key beginning "Anm" is refused
// when it is set.
TEST(VerifySignTest, FailuresAnswerMinusOne) {
  const Signed s = sign(s_prv1, "abc");
  ASSERT_EQ(s.result, 0);
  const std::string good = text_of(s.sign);
  const char abc[] = "abc";
  const struct {
    const char* pubkey;
    int len;
    const char* signature;
    std::string error;          // '*' for addresses and OpenSSL's word
    bool may_add_openssl_word;  // OpenSSL 3 records no error for some refusals
  } cases[] = {
      {s_pub1, 3, "", "[crypto:code_64_b:605][invalid_argument]:src(0x*):size(0)", false},
      {s_pub1, 3, "====", "[crypto:eckey_verify:935][invalid_argument]:eckey(0x0x*):datasize(32):signaturesize(0)",
       false},
      {s_pub1, 3, "AAAA", "[crypto:eckey_verify:941][crypto_error]:sig(0x(nil))", true},
      {s_pub1, 3, "A@AA",
       "[crypto:code_64_b:620][invalid_argument]:This contains characters not legal in a base64 encoded string.",
       false},
      {"AnmAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 3, good.c_str(),
       "[crypto:eckey_set_pubkey:857][crypto_error]:pubkey(0x*):size(33):errno(*):error(*)", false},
      {s_pub1, -5, good.c_str(), "VerifySign: the text length nLen(-5) is negative", false},
      {s_pub1, 0, good.c_str(), "[strconv:code_mbs_u8:424][invalid_argument]:src(" + ptr(abc) + "):size(0)", false},
  };
  for (const auto& c : cases) {
    errno = 0;
    EXPECT_EQ(VerifySign(c.pubkey, abc, c.len, c.signature), -1) << c.signature;
    // A case passes on its exact pattern. Where allowed, it also passes when OpenSSL's errno and
    // error text follow the pattern.
    const bool ok =
        like(GetErrorStr(), c.error) || (c.may_add_openssl_word && like(GetErrorStr(), c.error + ":errno(*):error(*)"));
    EXPECT_TRUE(ok) << GetErrorStr();
  }
  errno = 0;
  EXPECT_EQ(VerifySign(s_pub1, "abc", 3, nullptr), -1);
  EXPECT_EQ(GetErrorStr(), null_string_error());
}

// ---- the openssl command as an outside signer and verifier ----

class OpensslPeerTest : public testing::Test {
 protected:
  std::string path(const char* name) const { return (m_dir / name).string(); }
  // The path as one word of a command line.
  std::string word(const char* name) const { return shell_word(path(name)); }
  // Each command's stderr goes to a file in the scratch folder, so a failing assertion can print
  // openssl's own message.
  int run(const std::string& command) const { return std::system((command + " 2>" + word("stderr")).c_str()); }
  std::string read(const char* name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Binary mode keeps DER and text bytes as they are, with no newline translation.
  void write(const char* name, const std::string& bytes) const { std::ofstream(path(name), std::ios::binary) << bytes; }
  static std::string base64(const std::string& bytes) {
    std::string text;
    crypto::code_b_64(bytes.data(), bytes.size(), text);
    return text;
  }

  // Removed however the test ends, also when it is killed; openssl, run through a shell,
  // holds the guard's end while it writes into the folder.
  const peers::scratch_dir m_dir{"sdk_sign", true};
};

// openssl makes a fresh secp256k1 key. The raw scalar and the compressed point are cut out of its
// DER files. Then the SDK's signature is checked by openssl, and openssl's signature is checked by
// VerifySign.
TEST_F(OpensslPeerTest, SignaturesVerifyBothWays) {
  ASSERT_EQ(SetCharset("GBK"), 0);
  ASSERT_EQ(run("openssl ecparam -name secp256k1 -genkey -noout -out " + word("key.pem")), 0) << read("stderr");
  ASSERT_EQ(run("openssl ec -in " + word("key.pem") + " -outform DER -out " + word("key.der")), 0) << read("stderr");
  ASSERT_EQ(run("openssl ec -in " + word("key.pem") + " -pubout -conv_form compressed -out " + word("pub.pem")), 0);
  ASSERT_EQ(
      run("openssl ec -in " + word("key.pem") + " -pubout -conv_form compressed -outform DER -out " + word("pub.der")),
      0);
  // SEC 1 private key: SEQUENCE { INTEGER 1, OCTET STRING (32 bytes), ... }; the
  // public key's DER ends with the 33-byte point.
  const std::string key = read("key.der");
  // The bytes after the two-byte SEQUENCE header must be INTEGER 1 followed by a 32-byte OCTET
  // STRING, which puts the scalar at offset 7. A longer header fails this check rather than
  // reading the wrong bytes.
  ASSERT_EQ(key.substr(2, 5), std::string("\x02\x01\x01\x04\x20", 5));
  const std::string prvkey = base64(key.substr(7, 32));
  const std::string pub = read("pub.der");
  ASSERT_GE(pub.size(), 33u);
  // The BIT STRING comes last in the public key's DER, so its final 33 bytes are the compressed
  // point.
  const std::string pubkey = base64(pub.substr(pub.size() - 33));

  // Ours, checked by openssl over the UTF-8 bytes of the GBK text.
  const Signed s = sign(prvkey.c_str(), s_gbk);
  ASSERT_EQ(s.result, 0) << s.note;
  std::string der;
  const std::string signature = text_of(s.sign);
  crypto::code_64_b(signature.data(), signature.size(), der);
  // openssl is given the UTF-8 bytes, because the SDK signs the UTF-8 form of the GBK text.
  write("text.bin", s_utf8);
  write("ours.sig", der);
  EXPECT_EQ(run("openssl dgst -sha256 -verify " + word("pub.pem") + " -signature " + word("ours.sig") + " " +
                word("text.bin") + " >" + word("stdout")),
            0)
      << read("stdout") << read("stderr");
  EXPECT_EQ(read("stdout"), "Verified OK\n");

  // openssl's, checked by VerifySign over either form of the text.
  ASSERT_EQ(
      run("openssl dgst -sha256 -sign " + word("key.pem") + " -out " + word("theirs.sig") + " " + word("text.bin")), 0)
      << read("stderr");
  // openssl writes a DER signature, and VerifySign takes it as base64.
  const std::string theirs = base64(read("theirs.sig"));
  EXPECT_EQ(verify(pubkey.c_str(), s_gbk, theirs), 0) << GetErrorStr();
  EXPECT_EQ(verify(pubkey.c_str(), s_utf8, theirs), 0) << GetErrorStr();
  // A different text under the right key answers 1, not -1.
  EXPECT_EQ(verify(pubkey.c_str(), "other", theirs), 1) << GetErrorStr();
}

// The peer test's folder goes also when the test's process group is killed (as ctest's is
// by hand or on a timeout): the test is killed while openssl, which has just written into
// the folder, holds it.
TEST(OpensslPeerKilledTest, LeavesNothing) {
  const peers::killed_test killed =
      peers::kill_after_openssl("OpensslPeerTest.SignaturesVerifyBothWays", "sdk_sign_killed");
  // If midway is false, openssl did not start within 10 seconds, so the kill never landed during
  // its run.
  ASSERT_TRUE(killed.midway) << "openssl did not run in 10 s; status " << killed.status;
  EXPECT_EQ(killed.left, "");
}

// ---- threads ----

TEST(SignThreadsTest, SignAndVerifyWhileTheCharsetChanges) {
  // One thread keeps switching among charsets while four threads sign and verify. Any unexpected
  // result or note is counted as a fault instead of failing inside a thread.
  ASSERT_EQ(SetCharset("GBK"), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> faults{0};
  // Every one of these names reads D6 D0 CE C4 as the same two characters.
  std::thread selector([&] {
    const char* names[] = {"GB18030", "CP936", "gbk", "EUC-CN", "GB2312", "GBK"};
    for (size_t i = 0; !stop.load(); ++i) {
      // Only "gbk" begins with 'g', and it alone must be refused. Every other name must be
      // accepted.
      const int expected = names[i % 6][0] == 'g' ? -1 : 0;
      if (SetCharset(names[i % 6]) != expected) ++faults;
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      // Odd threads sign with key 1 and even threads with key 2. other is the wrong public key, so
      // verifying under it must answer 1.
      const char* prv = t % 2 ? s_prv1 : s_prv2;
      const char* pub = t % 2 ? s_pub1 : s_pub2;
      const char* other = t % 2 ? s_pub2 : s_pub1;
      for (int i = 0; i < 50; ++i) {
        // The digits are ASCII in both encodings, so the expected note is the same whichever form
        // is signed. For i=3, GBK bytes plus "3" give the note of e4b8ade69687 followed by 33.
        const std::string text = (i % 2 ? s_gbk : s_utf8) + std::to_string(i);
        const Signed s = sign(prv, text);
        const std::string note = "sign_src_text_hex(" + hex(s_utf8 + std::to_string(i)) + ")";
        if (s.result != 0 || s.note != note) ++faults;
        const std::string signature = text_of(s.sign);
        const std::string same = (i % 2 ? s_utf8 : s_gbk) + std::to_string(i);
        // Each thread must read back the note of its own text, even while other threads sign other
        // texts at the same time.
        if (verify(pub, same, signature) != 0 || GetErrorStr() != note) ++faults;
        if (verify(other, text, signature) != 1 || GetErrorStr() != note) ++faults;
      }
    });
  }
  for (std::thread& w : workers) w.join();
  // The selector is stopped only after every worker has joined, so the charset keeps changing
  // throughout all of their calls.
  stop = true;
  selector.join();
  EXPECT_EQ(faults.load(), 0);
}

}  // namespace
