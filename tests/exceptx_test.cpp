// Error texts: the one format, the colon trimming and both appendices.
#include "exceptx.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <cerrno>
#include <regex>
#include <string>

#include "crypto.h"

namespace {

// Sets errno for one test scope and resets it to 0 when the scope ends, so a value left by one
// case never reaches the next errfmt call.
struct ErrnoGuard {
  explicit ErrnoGuard(int value) { errno = value; }
  ~ErrnoGuard() { errno = 0; }
};

// With errno 0 the text is only the format filled in: "%s" takes the function name and the later
// specifiers take the remaining arguments.
TEST(ErrfmtTest, FormatsHeadKindAndPairs) {
  ErrnoGuard eno(0);
  EXPECT_EQ(errfmt(errstr, "set_charset", "[strconv:%s:246][invalid_argument]:_charset(%s):unexists", "gbk"),
            "[strconv:set_charset:246][invalid_argument]:_charset(gbk):unexists");
}

// An errno left by an earlier call, here ENOENT (2), is appended as ":errno(2):error(" plus the
// system's text for it and ")".
TEST(ErrfmtTest, AppendsErrnoLeftByAnEarlierCall) {
  ErrnoGuard eno(ENOENT);
  EXPECT_EQ(errfmt(errstr, "set_charset", "[strconv:%s:246][invalid_argument]:_charset(%s):unexists", "gbk"),
            "[strconv:set_charset:246][invalid_argument]:_charset(gbk):unexists:errno(2):error(No such file or "
            "directory)");
  EXPECT_EQ(errno, ENOENT) << "the builder leaves errno as it found it";
}

// Only one trailing colon is removed. "::" keeps one colon, a colon inside the parentheses stays,
// and with errno set the colon goes before the appendix is added.
TEST(ErrfmtTest, DropsOneTrailingColonOnly) {
  struct Case {
    const char* fmt;
    int eno;
    const char* expected;
  } cases[] = {
      {"[crypto:%s:1020][crypto_error]:aadsize(%d):", 0, "[crypto:f:1020][crypto_error]:aadsize(16)"},
      {"[crypto:%s:1020][invalid_argument]:aadsize(%d):", EINVAL,
       "[crypto:f:1020][invalid_argument]:aadsize(16):errno(22):error(Invalid argument)"},
      {"[crypto:%s:1][invalid_argument]:v(%d)::", 0, "[crypto:f:1][invalid_argument]:v(16):"},
      {"[crypto:%s:1][invalid_argument]:v(%d:)x", 0, "[crypto:f:1][invalid_argument]:v(16:)x"},
  };
  for (const Case& c : cases) {
    ErrnoGuard eno(c.eno);
    EXPECT_EQ(errfmt(errstr, "f", c.fmt, 16), c.expected) << c.fmt;
  }
}

// "0x%p" yields "0x0x" and lowercase hex on glibc, and a null pointer reads "0x(nil)". The regex
// accepts any address.
TEST(ErrfmtTest, AddressesReadAsGlibcPrintsThem) {
  ErrnoGuard eno(0);
  int x = 0;
  const std::string set = errfmt(errstr, "code_b_16", "[crypto:%s:443][invalid_argument]:src(0x%p):size(%zu)",
                                 static_cast<const void*>(&x), size_t{4});
  EXPECT_TRUE(std::regex_match(set, std::regex(R"(\[crypto:code_b_16:443\]\[invalid_argument\]:src\(0x0x[0-9a-f]+\):size\(4\))")))
      << set;
  EXPECT_EQ(errfmt(errstr, "code_b_16", "[crypto:%s:443][invalid_argument]:src(0x%p):size(%zu)",
                   static_cast<const void*>(nullptr), size_t{0}),
            "[crypto:code_b_16:443][invalid_argument]:src(0x(nil)):size(0)");
}

// crypto_errstr adds nothing while the OpenSSL queue is empty, even with errno set. Once an error
// is queued, the appendix shows the last code in decimal and ERR_error_string_n's text for it.
TEST(ErrfmtTest, OpensslAppendixOnlyWhenTheQueueHoldsAnError) {
  ErrnoGuard eno(ENOENT);  // never shown in a crypto_error text
  ERR_clear_error();
  EXPECT_EQ(errfmt(crypto::crypto_errstr, "eckey_get_prvkey", "[crypto:%s:734][crypto_error]:eckey(0x%p)",
                   static_cast<const void*>(nullptr)),
            "[crypto:eckey_get_prvkey:734][crypto_error]:eckey(0x(nil))");

  ERR_put_error(ERR_LIB_EC, 0, 1, __FILE__, __LINE__);
  const unsigned long code = ERR_peek_last_error();
  ASSERT_NE(code, 0u);
  const std::string text = errfmt(crypto::crypto_errstr, "f", "[crypto:%s:1][crypto_error]:x(%d)", 1);
  const std::string head = "[crypto:f:1][crypto_error]:x(1):errno(" + std::to_string(code) + "):error(";
  ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
  char expected[256];
  ERR_error_string_n(code, expected, sizeof expected);
  EXPECT_EQ(text.substr(head.size()), std::string(expected) + ")");
  // Clearing the queue keeps the pushed error out of later tests in the same process.
  ERR_clear_error();
}

// errstr returns 0 and leaves the buffer alone when errno is 0. With ENOENT the 16-byte buffer
// holds 15 characters plus the terminator, so only ":errno(2):error" fits.
TEST(ErrstrTest, WritesNothingForErrnoZeroAndCutsToTheBuffer) {
  char buf[16] = "untouched";
  {
    ErrnoGuard eno(0);
    EXPECT_EQ(errstr(buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "untouched");
  }
  ErrnoGuard eno(ENOENT);
  errstr(buf, sizeof buf);
  EXPECT_STREQ(buf, ":errno(2):error");
}

// errthrow builds the same text as errfmt and throws it as the named class. FAIL catches the case
// where nothing is thrown.
TEST(ErrthrowTest, ThrowsTheKindsClass) {
  ErrnoGuard eno(0);
  try {
    errthrow<std::out_of_range>(errstr, "operator[]", "[crypto:%s:246][out_of_range]:index(%zu):size(%zu)",
                                size_t{3}, size_t{3});
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "[crypto:operator[]:246][out_of_range]:index(3):size(3)");
  }
}

}  // namespace
