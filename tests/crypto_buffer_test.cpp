// Byte strings and their text forms, the coders, the digests and the views.
#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "crypto.h"

namespace {

using crypto::buffer;

// Wraps raw bytes as a binary buffer and codes them to Base16, so digests and decoded Base58 can
// be compared against lowercase hex literals.
std::string hex(const std::string& bytes) { return buffer(bytes, buffer::binary).code(buffer::base16); }

class CryptoBufferTest : public ::testing::Test {
 protected:
  // Sets errno to zero before every test, so each test starts from the same errno value whatever
  // ran before it.
  void SetUp() override { errno = 0; }
};

// Converts `input` from one form to another; returns the result or the error text.
std::string convert(const std::string& input, buffer::code_t from, buffer::code_t to) {
  // Only std::invalid_argument is turned into text. Any other exception escapes and fails the
  // test, so a table row can expect a refusal but never an out_of_range.
  try {
    return buffer(input, from).code(to);
  } catch (const std::invalid_argument& e) {
    // The '!' prefix keeps error texts apart from real conversion results. The table marks its
    // expected refusals the same way.
    return std::string("!") + e.what();
  }
}

// The rows pin down edge cases. Base16 takes only lowercase digits, skips leading whitespace but
// refuses a trailing newline, and pads an odd length on the left ("abc" becomes 0a bc). Base58
// keeps leading '1's as zero bytes. Base64 ignores '=', spaces and newlines wherever they sit.
// Coding a form to itself ("*" to base64) returns the input untouched.
TEST_F(CryptoBufferTest, ConversionTable) {
  struct Case {
    std::string input;
    buffer::code_t from, to;
    std::string expected;  // a leading '!' marks an error text
  } cases[] = {
      {std::string("\x00\xff", 2), buffer::binary, buffer::base16, "00ff"},
      {"0a1b", buffer::base16, buffer::binary, "\x0a\x1b"},
      {"abc", buffer::base16, buffer::binary, "\x0a\xbc"},
      {" \t0f", buffer::base16, buffer::binary, "\x0f"},
      {"00", buffer::base16, buffer::binary, std::string(1, '\0')},
      {"AB", buffer::base16, buffer::binary, "![crypto:code_16_b:479][invalid_argument]:src(41)"},
      {"ab\n", buffer::base16, buffer::binary, "![crypto:code_16_b:483][invalid_argument]:src(a)"},
      {"a\xff", buffer::base16, buffer::binary, "![crypto:code_16_b:483][invalid_argument]:src(ff)"},
      {" \t\n", buffer::base16, buffer::binary, ""},
      {" \t\n", buffer::base16, buffer::base64, "![crypto:code_b_64:573][invalid_argument]:src(0x"},
      {std::string("\x00\x00\x01", 3), buffer::binary, buffer::base58, "112"},
      {"1", buffer::base58, buffer::binary, std::string(1, '\0')},
      {"11", buffer::base58, buffer::binary, std::string(2, '\0')},
      {"0", buffer::base58, buffer::binary, "![crypto:code_58_b:546][invalid_argument]:psz(0)"},
      {"O", buffer::base58, buffer::binary, "![crypto:code_58_b:546][invalid_argument]:psz(O)"},
      {"I", buffer::base58, buffer::binary, "![crypto:code_58_b:546][invalid_argument]:psz(I)"},
      {"l", buffer::base58, buffer::binary, "![crypto:code_58_b:546][invalid_argument]:psz(l)"},
      {"2 ", buffer::base58, buffer::binary, "![crypto:code_58_b:546][invalid_argument]:psz( )"},
      {"  ", buffer::base58, buffer::binary, ""},
      {"a", buffer::binary, buffer::base64, "YQ=="},
      {"ab", buffer::binary, buffer::base64, "YWI="},
      {"abc", buffer::binary, buffer::base64, "YWJj"},
      {"YQ", buffer::base64, buffer::binary, "a"},
      {"YQ==", buffer::base64, buffer::binary, "a"},
      {"Y Q = =", buffer::base64, buffer::binary, "a"},
      {"YQ==\n", buffer::base64, buffer::binary, "a"},
      {"=Y=Q", buffer::base64, buffer::binary, "a"},
      {"Y", buffer::base64, buffer::binary, ""},
      {"YQ*", buffer::base64, buffer::binary,
       "![crypto:code_64_b:620][invalid_argument]:This contains characters not legal in a base64 encoded string."},
      {"YQ\xc3", buffer::base64, buffer::binary,
       "![crypto:code_64_b:620][invalid_argument]:This contains characters not legal in a base64 encoded string."},
      {"*", buffer::base64, buffer::base64, "*"},
      {"ffff", buffer::base16, buffer::base64, "//8="},
      {"//8=", buffer::base64, buffer::base58, "LUv"},
      {"LUv", buffer::base58, buffer::base16, "ffff"},
      {"", buffer::binary, buffer::binary, ""},
      {"", buffer::binary, buffer::base64, "![crypto:code_b_64:573][invalid_argument]:src(0x"},
      {"", buffer::base16, buffer::binary, "![crypto:code_16_b:463][invalid_argument]:src(0x"},
      {"", buffer::base58, buffer::binary, "![crypto:code_58_b:531][invalid_argument]:src(0x"},
      {"", buffer::base64, buffer::binary, "![crypto:code_64_b:605][invalid_argument]:src(0x"},
      {"", buffer::binary, buffer::base16, "![crypto:code_b_16:443][invalid_argument]:src(0x"},
      {"", buffer::binary, buffer::base58, "![crypto:code_b_58:493][invalid_argument]:src(0x"},
  };
  for (const Case& c : cases) {
    const std::string got = convert(c.input, c.from, c.to);
    // Expected texts ending in 'x' stop at "src(0x" because the rest of the message holds a
    // pointer that changes between runs. Those rows only check that the result starts with the
    // expected text, so "![crypto:code_b_64:573][invalid_argument]:src(0x" matches whatever
    // address follows.
    if (c.expected.size() > 1 && c.expected[0] == '!' && c.expected.back() == 'x') {
      EXPECT_EQ(got.compare(0, c.expected.size(), c.expected), 0) << c.input << " -> " << got;
    } else {
      EXPECT_EQ(got, c.expected) << "input '" << c.input << "' " << c.from << " -> " << c.to;
    }
  }
}

// A zero size is refused whether the pointer is null or not, and the throw leaves the destination
// string as it was ("kept").
TEST_F(CryptoBufferTest, EmptyInputNamesTheNullOrEmptySource) {
  std::string dest = "kept";
  try {
    crypto::code_b_64(nullptr, 0, dest);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "[crypto:code_b_64:573][invalid_argument]:src(0x(nil)):size(0)");
  }
  EXPECT_EQ(dest, "kept");
  const char byte = 'x';
  try {
    crypto::code_b_16(&byte, 0, dest);
    FAIL();
  } catch (const std::invalid_argument& e) {
    // A regex stands in for an exact match because the text holds the address of `byte`, which
    // differs from run to run.
    EXPECT_TRUE(std::regex_match(e.what(), std::regex(R"(\[crypto:code_b_16:443\]\[invalid_argument\]:src\(0x0x[0-9a-f]+\):size\(0\))")))
        << e.what();
  }
}

// The Bitcoin test suite's Base58 pairs; the empty input is refused by the coders.
TEST_F(CryptoBufferTest, Base58KnownVectorsRoundTrip) {
  const std::pair<const char*, const char*> vectors[] = {
      {"61", "2g"},
      {"626262", "a3gV"},
      {"636363", "aPEr"},
      {"73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2"},
      {"00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
      {"516b6fcd0f", "ABnLTmg"},
      {"bf4f89001e670274dd", "3SEo3LWLoPntC"},
      {"572e4794", "3EFU7m"},
      {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
      {"10c8511e", "Rt5zm"},
      {"00000000000000000000", "1111111111"},
  };
  // Each pair is checked both ways. Hex is coded to Base58, and Base58 is decoded to bytes and
  // shown as hex. Leading zero bytes become leading '1's, so the ten zero bytes give "1111111111".
  for (const auto& v : vectors) {
    EXPECT_EQ(buffer(v.first, buffer::base16).code(buffer::base58), v.second);
    EXPECT_EQ(hex(buffer(v.second, buffer::base58).code(buffer::binary)), v.first);
  }
  std::string dest;
  // Unlike the digests, the Base58 coders refuse empty input in both directions.
  EXPECT_THROW(crypto::code_b_58("", 0, dest), std::invalid_argument);
  EXPECT_THROW(crypto::code_58_b("", 0, dest), std::invalid_argument);
}

TEST_F(CryptoBufferTest, EveryTextFormRoundTripsArbitraryBytes) {
  // The sizes include lengths just under, at and over 32 and 64 bytes. This checks the lengths
  // where padding and carry handling change.
  for (size_t size : {1u, 2u, 3u, 4u, 31u, 32u, 33u, 65u, 200u}) {
    buffer bytes(buffer::binary);
    bytes.rand(size);
    bytes[0] = '\0';  // leading zero bytes are where Base58 is easiest to get wrong
    for (buffer::code_t form : {buffer::base16, buffer::base58, buffer::base64}) {
      const buffer text = bytes.code(form);
      // A coded buffer carries the form it was coded to, so the second code() call knows what to
      // decode from.
      EXPECT_EQ(text.type(), form);
      EXPECT_EQ(text.code(buffer::binary), bytes) << "size " << size << " form " << form;
    }
  }
}

TEST_F(CryptoBufferTest, UnknownFormsAreRefused) {
  // The error texts number the known forms 0 to 3 (binary, base16, base58, base64), so 4 lies
  // outside every branch of code().
  const buffer::code_t four = static_cast<buffer::code_t>(4);
  struct Case {
    buffer::code_t from, to;
    const char* expected;
  } cases[] = {
      {buffer::binary, four, "[crypto:code:135][invalid_argument]:m_type(0):type(4)"},
      {buffer::base16, four, "[crypto:code:153][invalid_argument]:m_type(1):type(4)"},
      {buffer::base58, four, "[crypto:code:171][invalid_argument]:m_type(2):type(4)"},
      {buffer::base64, four, "[crypto:code:189][invalid_argument]:m_type(3):type(4)"},
      {four, buffer::binary, "[crypto:code:193][invalid_argument]:m_type(4):type(0)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(convert("61", c.from, c.to), std::string("!") + c.expected);
  }
  // Coding an unknown form to itself is not refused. The input comes back as it was, as with any
  // same-form conversion.
  EXPECT_EQ(buffer("61", four).code(four), "61");
}

TEST_F(CryptoBufferTest, DigestsOfKnownMessages) {
  struct Case {
    crypto::hash_f func;
    const char* abc;
  } cases[] = {
      {crypto::md5, "900150983cd24fb0d6963f7d28e17f72"},
      {crypto::ripemd160, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
      {crypto::sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {crypto::sha224, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {crypto::sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {crypto::sha384,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {crypto::sha512,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce8"
       "0e2a9ac94fa54ca49f"},
  };
  for (const Case& c : cases) {
    // A digest is always a binary-type buffer of raw bytes, so hex() is needed before comparing
    // with the published values.
    const buffer digest = buffer("abc", buffer::binary).hash(c.func);
    EXPECT_EQ(digest.type(), buffer::binary);
    EXPECT_EQ(hex(digest), c.abc);
  }
  std::string empty;
  // A null pointer with zero size is accepted here, unlike the coders. It yields the digest of the
  // empty message.
  crypto::sha256(nullptr, 0, empty);
  EXPECT_EQ(hex(empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A text-form buffer is hashed as its text, not as the bytes it stands for.
  EXPECT_EQ(hex(buffer("616263", buffer::base16).hash(crypto::sha256)), hex(buffer("616263", buffer::binary).hash(crypto::sha256)));
}

TEST_F(CryptoBufferTest, RandAndCopies) {
  buffer b("text", buffer::base64);
  // rand() resets the type to binary even on a base64 buffer, and a size of zero leaves the buffer
  // empty.
  b.rand(0);
  EXPECT_EQ(b.type(), buffer::binary);
  EXPECT_TRUE(b.empty());
  b.rand(32);
  EXPECT_EQ(b.size(), 32u);
  buffer copy(buffer::base58);
  // Assignment takes the source's type as well as its bytes, so the base58 copy becomes binary.
  copy = b;
  EXPECT_EQ(copy, b);
  EXPECT_EQ(copy.type(), buffer::binary);
  // The constructor that takes a length keeps the embedded NUL, so the size is 3 rather than the 1
  // a C-string read would give.
  EXPECT_EQ(buffer("a\0b", 3, buffer::binary).size(), 3u);
}

TEST_F(CryptoBufferTest, DataPtrIndexesWithinItsView) {
  std::string bytes = "xyz";
  // The view writes through to the string it was built on. The write to view[0] below shows up in
  // `bytes`.
  crypto::data_ptr view(bytes);
  EXPECT_EQ(view.size(), 3u);
  EXPECT_EQ(view[2], 'z');
  view[0] = 'X';
  EXPECT_EQ(bytes, "Xyz");
  try {
    // An index equal to the size (3 of 3) is already out of range. The message reports both the
    // index and the size.
    view[3];
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "[crypto:operator[]:246][out_of_range]:index(3):size(3)");
  }
  // A default view has null data and size zero. Every index is refused, and dump() writes nothing.
  crypto::data_ptr empty;
  EXPECT_EQ(empty.data(), nullptr);
  EXPECT_THROW(empty[0], std::out_of_range);
  std::ostringstream out;
  empty.dump(out);
  EXPECT_EQ(out.str(), "");
}

TEST_F(CryptoBufferTest, DumpsShowOffsetHexAndText) {
  std::ostringstream out;
  // The 18 bytes fill one full line of 16 plus a second line of 2, so the test checks both
  // offsets.
  buffer("0123456789abcdefXY", buffer::binary).dump(out);
  const std::string text = out.str();
  // Each line shows a four-digit hex offset, then 16 bytes with a '-' between the eighth and
  // ninth, then the bytes as text. The second line's offset is 0010, which is hex for 16.
  EXPECT_NE(text.find("0000 - 30 31 32 33 34 35 36 37-38 39 61 62 63 64 65 66   0123456789abcdef"), std::string::npos)
      << text;
  EXPECT_NE(text.find("0010 - 58 59"), std::string::npos) << text;
  EXPECT_NE(text.find("XY"), std::string::npos);
}

}  // namespace
