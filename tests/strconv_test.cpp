// Charset table, selection and the converters between the multibyte charset,
// UCS-2 and UTF-8.
#include "strconv.h"

#include <gtest/gtest.h>
#include <langinfo.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using util::strconv;

// glibc prints "%p" with its own "0x", so the texts read "0x0x...".
std::string ptr(const void* p) {
  char text[64];
  std::snprintf(text, sizeof text, "0x%p", p);
  return text;
}

// The text of the exception that `work` throws as `E`, or a note that it did not.
template <typename E>
std::string thrown(const std::function<void()>& work) {
  errno = 0;
  try {
    work();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("other exception: ") + e.what();
  }
  return "no exception";
}

std::string convert(strconv::code_t from, strconv::code_t to, const std::string& src) {
  return strconv(from, to).code(src);
}

// The names of the table as the data file lists them: one quoted name and a comma
// on each line that is no comment.
std::vector<std::string> listed_names() {
  const char* root = std::getenv("ZELKORA_SOURCE_DIR");
  std::ifstream in(std::string(root != nullptr ? root : ".") + "/c/src/charsets.inc");
  std::vector<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("//", 0) == 0) continue;
    const bool entry = line.size() > 3 && line.front() == '"' && line.compare(line.size() - 2, 2, "\",") == 0 &&
                       line.find('"', 1) == line.size() - 2;
    EXPECT_TRUE(entry) << "not one name per line: " << line;
    names.push_back(line.substr(1, line.size() - 3));
  }
  return names;
}

// Upper-case letters, digits and ( ) - . / : _ , only, 1 to 22 characters.
bool has_name_shape(const std::string& name) {
  if (name.empty() || name.size() > 22) return false;
  for (char c : name) {
    if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
          std::strchr("()-./:_,", c) != nullptr))
      return false;
  }
  return true;
}

TEST(CharsetTableTest, ListsEachAcceptedNameOnceInOrder) {
  const std::vector<std::string> names = listed_names();
  ASSERT_EQ(names.size(), 1173u);
  EXPECT_EQ(names.front(), "437");
  EXPECT_EQ(names.back(), "YU");
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "duplicates";
  for (const std::string& name : names) {
    EXPECT_TRUE(has_name_shape(name)) << name;
    EXPECT_NO_THROW(util::set_charset(name.c_str())) << name;
  }
}

TEST(CharsetSelectionTest, MatchesNamesExactly) {
  for (const char* name : {"GBK", "UTF-8", "UTF8", "ANSI_X3.4-1968", "10646-1:1993/UCS4", "NF_Z_62-010_(1973)"}) {
    EXPECT_NO_THROW(util::set_charset(name)) << name;
  }
  const struct {
    const char* name;
    const char* error;
  } rejected[] = {
      {"gbk", "[strconv:set_charset:246][invalid_argument]:_charset(gbk):unexists"},
      {"GBK ", "[strconv:set_charset:246][invalid_argument]:_charset(GBK ):unexists"},
      {" GBK", "[strconv:set_charset:246][invalid_argument]:_charset( GBK):unexists"},
      {"utf-8", "[strconv:set_charset:246][invalid_argument]:_charset(utf-8):unexists"},
      {"UTF-8//IGNORE", "[strconv:set_charset:246][invalid_argument]:_charset(UTF-8//IGNORE):unexists"},
      {"", "[strconv:set_charset:246][invalid_argument]:_charset():unexists"},
      {nullptr, "[strconv:set_charset:246][invalid_argument]:_charset((null)):unexists"},
  };
  for (const auto& c : rejected) {
    EXPECT_EQ(thrown<std::invalid_argument>([&] { util::set_charset(c.name); }), c.error);
  }
}

TEST(CharsetSelectionTest, FailedSelectionKeepsTheEarlierOne) {
  util::set_charset("GBK");
  EXPECT_THROW(util::set_charset("gbk"), std::invalid_argument);
  EXPECT_THROW(util::set_charset(nullptr), std::invalid_argument);
  EXPECT_EQ(convert(strconv::mbs, strconv::utf8, "\xD6\xD0"), "\xE4\xB8\xAD");
  util::set_charset("UTF-16LE");
  EXPECT_EQ(convert(strconv::mbs, strconv::utf16, std::string("\x2D\x4E", 2)), "\x2D\x4E");
}

// Runs in a fresh process, where nothing has been selected yet: the multibyte
// charset follows the locale's codeset until a name is selected. Locales with the
// codeset GBK and with a codeset that iconv does not know are made by localedef.
// Returns the first mismatch, empty when all holds.
std::string unset_selection_follows_locale() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("strconv_locales_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "none.cm") << "<code_set_name> ZELKORA-NONE\n<mb_cur_max> 1\n<mb_cur_min> 1\nCHARMAP\n"
                                    "<U0000> /x00 NULL\n<U0041> /x41 LATIN CAPITAL LETTER A\nEND CHARMAP\n";
  const std::string make = "localedef -c -i C -f ";
  std::system((make + "GBK " + (dir / "gbk").string() + " >/dev/null 2>&1").c_str());
  std::system((make + (dir / "none.cm").string() + " " + (dir / "none").string() + " >/dev/null 2>&1").c_str());
  setenv("LOCPATH", dir.c_str(), 1);

  std::string fault;
  auto expect = [&](bool ok, const std::string& what) {
    if (!ok && fault.empty()) fault = what;
  };
  const std::string gbk = "\xD6\xD0";
  std::string dest;

  // The C locale: its codeset is what the failing conversion names.
  expect(std::string(nl_langinfo(CODESET)) == "ANSI_X3.4-1968", "C locale codeset");
  const std::string c_error = thrown<std::runtime_error>([&] { util::code_mbs_u8(gbk.data(), 2, dest); });
  expect(c_error == "[strconv:convto:352][runtime_error]:src(" + ptr(gbk.data()) +
                        "):size(2):plen(12):from(ANSI_X3.4-1968):to(UTF-8):errno(84):error(Invalid or incomplete "
                        "multibyte or wide character)",
         "C locale: " + c_error);

  expect(std::setlocale(LC_ALL, "gbk") != nullptr, "no GBK locale made");
  expect(convert(strconv::mbs, strconv::utf8, gbk) == "\xE4\xB8\xAD", "GBK locale converts");

  expect(std::setlocale(LC_ALL, "none") != nullptr, "no ZELKORA-NONE locale made");
  const std::string none_error = thrown<std::runtime_error>([&] { util::code_mbs_u8(gbk.data(), 2, dest); });
  expect(none_error == "[strconv:convto:338][runtime_error]:src(" + ptr(gbk.data()) +
                           "):size(2):conv_id(-1):from(ZELKORA-NONE):to(UTF-8):errno(22):error(Invalid argument)",
         "unknown codeset: " + none_error);
  const std::string u16 = "\x2D\x4E";
  const std::string to_error = thrown<std::runtime_error>([&] { util::code_u16_mbs(u16.data(), 2, dest); });
  expect(to_error == "[strconv:convto:338][runtime_error]:src(" + ptr(u16.data()) +
                         "):size(2):conv_id(-1):from(UCS-2):to(ZELKORA-NONE):errno(22):error(Invalid argument)",
         "unknown codeset as target: " + to_error);
  // Pass-through needs no descriptor, so it works even where none can be opened.
  expect(convert(strconv::mbs, strconv::utf8, "\xE4\xB8\xAD") == "\xE4\xB8\xAD", "UTF-8 passes through");
  expect(convert(strconv::utf8, strconv::mbs, gbk) == gbk, "non-UTF-8 passes through");

  // Once selected, the name holds whatever the locale says.
  util::set_charset("GBK");
  expect(convert(strconv::mbs, strconv::utf8, gbk) == "\xE4\xB8\xAD", "GBK selected in a foreign locale");
  std::setlocale(LC_ALL, "C");
  expect(convert(strconv::utf8, strconv::mbs, "\xE4\xB8\xAD") == gbk, "GBK selected in the C locale");

  fs::remove_all(dir);
  return fault;
}

TEST(CharsetSelectionTest, UnsetSelectionFollowsTheLocale) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string fault = unset_selection_follows_locale();
        std::fputs(fault.c_str(), stderr);
        std::_Exit(fault.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "^$");
}

TEST(Utf8CheckTest, FollowsWellFormedUtf8) {
  const struct {
    std::string bytes;
    bool well_formed;
  } cases[] = {
      {"abc", true},
      {std::string("\x61\x00\xFF", 3), true},  // the check stops at the zero byte
      {std::string("\x00\xFF", 2), true},
      {"\xC2\x80", true},
      {"\xE0\xA0\x80", true},
      {"\xED\x9F\xBF", true},
      {"\xEF\xBF\xBF", true},
      {"\xF0\x90\x80\x80", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xE4\xB8\xAD\xE6\x96\x87", true},
      {"\xC0\x80", false},  // overlong
      {"\xC1\xBF", false},
      {"\xE0\x9F\xBF", false},
      {"\xF0\x8F\xBF\xBF", false},
      {"\xED\xA0\x80", false},  // surrogate
      {"\xED\xBF\xBF", false},
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xF8", false},
      {"\xFF", false},
      {"\x80", false},
      {"a\xBF", false},
      {"\xE4\xB8", false},  // cut off
      {std::string("\xE4\x00\xAD", 3), false},
      {"\xE4\xB8\x41", false},
      {"\xD6\xD0\xCE\xC4", false},
  };
  for (const auto& c : cases) {
    const std::string& b = c.bytes;
    EXPECT_EQ(util::code_chk_u8(b.data(), b.size()), c.well_formed) << testing::PrintToString(b);
  }
}

TEST(ConverterTest, ConvertsBetweenTheThreeEncodings) {
  util::set_charset("GBK");
  const struct {
    strconv::code_t from, to;
    std::string src, expected;
  } cases[] = {
      {strconv::mbs, strconv::utf8, "\xD6\xD0", "\xE4\xB8\xAD"},
      {strconv::mbs, strconv::utf8, "A\xD6\xD0\xCE\xC4z", "A\xE4\xB8\xAD\xE6\x96\x87z"},
      {strconv::mbs, strconv::utf8, "\xE4\xB8\xAD", "\xE4\xB8\xAD"},  // already UTF-8: taken as it is
      {strconv::mbs, strconv::utf8, std::string("\x61\x00\xFF", 3), std::string("\x61\x00\xFF", 3)},
      {strconv::utf8, strconv::mbs, "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},
      {strconv::utf8, strconv::mbs, "\xD6\xD0", "\xD6\xD0"},  // no UTF-8: taken as multibyte text
      {strconv::mbs, strconv::utf16, "\xD6\xD0", "\x2D\x4E"},
      {strconv::utf16, strconv::mbs, "\x2D\x4E", "\xD6\xD0"},
      {strconv::utf8, strconv::utf16, "\xE4\xB8\xAD", "\x2D\x4E"},
      {strconv::utf16, strconv::utf8, "\x2D\x4E", "\xE4\xB8\xAD"},
      // Two characters from U+0800 up: the first pass holds only one of them.
      {strconv::utf16, strconv::utf8, std::string("\x00\x08\x01\x08", 4), "\xE0\xA0\x80\xE0\xA0\x81"},
      {strconv::mbs, strconv::mbs, "\xFF\xFE", "\xFF\xFE"},
      {strconv::utf16, strconv::utf16, "", ""},
      {static_cast<strconv::code_t>(3), strconv::utf8, "abc", ""},
      {strconv::mbs, static_cast<strconv::code_t>(-1), "abc", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert(c.from, c.to, c.src), c.expected)
        << c.from << "->" << c.to << " " << testing::PrintToString(c.src);
  }
}

TEST(ConverterTest, RefusesNullAndEmptyInput) {
  typedef void (*convert_f)(const void*, size_t, std::string&);
  const struct {
    convert_f convert;
    const char* error;
  } cases[] = {
      {util::code_mbs_u16, "[strconv:code_mbs_u16:368][invalid_argument]:src(0x(nil)):size(3)"},
      {util::code_u16_mbs, "[strconv:code_u16_mbs:383][invalid_argument]:src(0x(nil)):size(3)"},
      {util::code_u16_u8, "[strconv:code_u16_u8:398][invalid_argument]:src(0x(nil)):size(3)"},
      {util::code_u8_u16, "[strconv:code_u8_u16:411][invalid_argument]:src(0x(nil)):size(3)"},
      {util::code_mbs_u8, "[strconv:code_mbs_u8:424][invalid_argument]:src(0x(nil)):size(3)"},
      {util::code_u8_mbs, "[strconv:code_u8_mbs:446][invalid_argument]:src(0x(nil)):size(3)"},
  };
  const char text[] = "abc";
  for (const auto& c : cases) {
    std::string dest = "kept";
    EXPECT_EQ(thrown<std::invalid_argument>([&] { c.convert(nullptr, 3, dest); }), c.error);
    std::string empty_error = c.error;
    empty_error.replace(empty_error.find("0x(nil)):size(3)"), 16, ptr(text) + "):size(0)");
    EXPECT_EQ(thrown<std::invalid_argument>([&] { c.convert(text, 0, dest); }), empty_error);
    EXPECT_EQ(dest, "kept");
  }
  EXPECT_EQ(thrown<std::invalid_argument>([] { util::code_chk_u8(nullptr, 1); }),
            "[strconv:code_chk_u8:252][invalid_argument]:src(0x(nil)):size(1)");
  EXPECT_EQ(thrown<std::invalid_argument>([&] { util::code_chk_u8(text, 0); }),
            "[strconv:code_chk_u8:252][invalid_argument]:src(" + ptr(text) + "):size(0)");
  // Through strconv the empty text of two different encodings is the same error.
  EXPECT_EQ(thrown<std::invalid_argument>([&] { strconv(strconv::mbs, strconv::utf8).code(text, 0); }),
            "[strconv:code_mbs_u8:424][invalid_argument]:src(" + ptr(text) + "):size(0)");
}

TEST(ConverterTest, ReportsWhereTheConversionStopped) {
  util::set_charset("GBK");
  const std::string eilseq = ":errno(84):error(Invalid or incomplete multibyte or wide character)";
  const std::string einval = ":errno(22):error(Invalid argument)";
  const std::string cut = "A\xD6";                           // ends inside a character
  const std::string undefined = "A\x81\x20z";                // 0x81 0x20 is no GBK character
  const std::string emoji = "\xE4\xB8\xAD\xF0\x9F\x98\x80";  // U+1F600 has no GBK form
  std::string dest = "old";
  EXPECT_EQ(thrown<std::runtime_error>([&] { util::code_mbs_u8(cut.data(), cut.size(), dest); }),
            "[strconv:convto:352][runtime_error]:src(" + ptr(cut.data() + 1) +
                "):size(1):plen(11):from(GBK):to(UTF-8)" + einval);
  EXPECT_EQ(dest, std::string("A") + std::string(11, '\0')) << "converted text, then zero bytes";
  EXPECT_EQ(thrown<std::runtime_error>([&] { util::code_mbs_u8(undefined.data(), undefined.size(), dest); }),
            "[strconv:convto:352][runtime_error]:src(" + ptr(undefined.data() + 1) +
                "):size(3):plen(19):from(GBK):to(UTF-8)" + eilseq);
  EXPECT_EQ(thrown<std::runtime_error>([&] { util::code_u8_mbs(emoji.data(), emoji.size(), dest); }),
            "[strconv:convto:352][runtime_error]:src(" + ptr(emoji.data() + 3) +
                "):size(4):plen(6):from(UTF-8):to(GBK)" + eilseq);
  const std::string odd = "\x2D\x4E\x2D";  // half a UCS-2 character at the end
  EXPECT_EQ(thrown<std::runtime_error>([&] { util::code_u16_u8(odd.data(), odd.size(), dest); }),
            "[strconv:convto:352][runtime_error]:src(" + ptr(odd.data() + 2) +
                "):size(1):plen(1):from(UCS-2):to(UTF-8)" + einval);
}

}  // namespace
