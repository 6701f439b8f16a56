// Charset table, selection and the converters between the multibyte charset,
// UCS-2 and UTF-8.
#include "strconv.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/wait.h>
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

#include "Zelkora_SDK.h"
#include "error_text.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "shell_word.h"

namespace {

namespace fs = std::filesystem;
using util::strconv;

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
  // localedef, run through a shell, holds the guard's end while it writes into the folder.
  const peers::scratch_dir folder("strconv_locales", true);
  const fs::path& dir = folder.path();
  std::ofstream(dir / "none.cm") << "<code_set_name> ZELKORA-NONE\n<mb_cur_max> 1\n<mb_cur_min> 1\nCHARMAP\n"
                                    "<U0000> /x00 NULL\n<U0041> /x41 LATIN CAPITAL LETTER A\nEND CHARMAP\n";
  const auto make = [](const std::string& charmap, const fs::path& locale) {
    const std::string command =
        "localedef -c -i C -f " + shell_word(charmap) + " " + shell_word(locale.string()) + " >/dev/null 2>&1";
    return std::system(command.c_str());
  };
  // localedef's status is no guide (it warns with a non-zero one); setlocale below
  // tells whether each locale came.
  [[maybe_unused]] const int gbk_made = make("GBK", dir / "gbk");
  [[maybe_unused]] const int none_made = make((dir / "none.cm").string(), dir / "none");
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
  return fault;
}

// The check runs in a fresh run of this program, started by the test with s_fresh_run in
// its environment, where the test runs only the check. Not in a death test: GoogleTest
// keeps a death test's standard error in a file of its own in /tmp, which stays there
// when the test is killed.
const char s_fresh_run[] = "ZELKORA_STRCONV_FRESH_RUN";

TEST(CharsetSelectionTest, UnsetSelectionFollowsTheLocale) {
  if (std::getenv(s_fresh_run) != nullptr) {
    EXPECT_EQ(unset_selection_follows_locale(), "");
    return;
  }
  std::vector<std::string> env = {std::string(s_fresh_run) + "=1"};
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  const program_run fresh = run_program({fs::read_symlink("/proc/self/exe").string(),
                                         "--gtest_filter=CharsetSelectionTest.UnsetSelectionFollowsTheLocale"},
                                        env);
  EXPECT_EQ(fresh.status, 0) << fresh.out << fresh.err;
  EXPECT_NE(fresh.out.find("[  PASSED  ] 1 test."), std::string::npos) << fresh.out;
  EXPECT_EQ(fresh.err, "");
}

// The locale test's folder goes also when the test's process group is killed (as ctest's
// is by hand or on a timeout) while localedef writes into it, and no file of the test's
// stays elsewhere: the test runs as a process group of its own, with a folder of this test
// as its temporary one, and is killed once its folder has its first file, written after
// the folder's guard has started.
TEST(CharsetSelectionTest, KilledLocaleTestLeavesNoFolder) {
  const peers::scratch_dir tmp("strconv_killed", true);
  const auto started = [&] {
    bool seen = false;
    peers::for_each_entry(tmp.path(), [&](const fs::path& entry) {
      std::error_code ignored;
      seen = seen || fs::exists(entry / "none.cm", ignored);
    });
    return seen;
  };
  const peers::killed_test killed =
      peers::kill_midway("CharsetSelectionTest.UnsetSelectionFollowsTheLocale", tmp.path(), started);
  if (!killed.midway) {
    ASSERT_TRUE(WIFEXITED(killed.status) && WEXITSTATUS(killed.status) == 0)
        << "the locale test made no folder in 10 s, or failed: status " << killed.status;
    GTEST_SKIP() << "the locale test ended before its folder was seen";
  }
  EXPECT_EQ(killed.left, "") << "left behind";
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

typedef void (*convert_f)(const void* src, size_t size, std::string& dest);

std::string converted(convert_f convert, const std::string& src) {
  std::string dest;
  convert(src.data(), src.size(), dest);
  return dest;
}

// Converters that hold the last character back (a combining mark may follow it)
// and stateful charsets that close with a shift sequence: the text still ends with
// its last character. Expected bytes are those of iconv(1).
TEST(ConverterTest, EndsWithTheLastCharacter) {
  const struct {
    convert_f convert;
    const char* charset;
    std::string src, expected;
  } cases[] = {
      {util::code_mbs_u8, "CP1258", "\xC0\xC1", "\xC3\x80\xC3\x81"},
      {util::code_mbs_u8, "CP1258", "\xC0\x41", "\xC3\x80\x41"},
      {util::code_mbs_u8, "WINDOWS-1258", "\xC0\x41", "\xC3\x80\x41"},
      {util::code_mbs_u8, "CP1255", "a\xE0", "a\xD7\x90"},
      {util::code_mbs_u8, "MS-HEBR", "a\xE0", "a\xD7\x90"},
      {util::code_mbs_u8, "TCVN5712-1", "\xA3", "\xC3\x8A"},
      {util::code_mbs_u8, "TSCII", "\xA6\xB8", "\xE0\xAE\x95\xE0\xAF\x86"},
      // One byte, four characters: the first pass runs out of room with the last
      // two held, which only the flush writes.
      {util::code_mbs_u8, "TSCII", "\x82", "\xE0\xAE\xB8\xE0\xAF\x8D\xE0\xAE\xB0\xE0\xAF\x80"},
      // Here the flush runs out of room too, after writing one of the two; the
      // next flush writes both again, so that one must not stay.
      {util::code_mbs_u8, "TSCII", "\x88\x82",
       "\xE0\xAE\x9C\xE0\xAF\x8D\xE0\xAE\xB8\xE0\xAF\x8D\xE0\xAE\xB0\xE0\xAF\x80"},
      {util::code_mbs_u16, "CP1258", "\xC0\x41", std::string("\xC0\x00\x41\x00", 4)},
      {util::code_u8_mbs, "ISO-2022-JP", "Ab", "Ab"},  // no shift, nothing to close
      {util::code_u8_mbs, "ISO-2022-JP", "\xE3\x81\x82", "\x1B$B$\"\x1B(B"},
      {util::code_u8_mbs, "ISO-2022-JP", "\xD0\x96", "\x1B$B'(\x1B(B"},  // the closing shift needs more room
      {util::code_u8_mbs, "ISO-2022-KR", "\xEA\xB0\x80", "\x1B$)C\x0E\x30!\x0F"},
      {util::code_u8_mbs, "ISO-2022-CN", "\xE4\xB8\xAD", "\x1B$)A\x0EVP\x0F"},
      {util::code_u8_mbs, "IBM930", "\xE3\x81\x82", "\x0E\x44\x81\x0F"},
      {util::code_u8_mbs, "UTF-7", "\xC3\xA9", "+AOk-"},
      {util::code_u8_mbs, "BIG5-HKSCS", "A\xC3\xAA", "A\x88\xA7"},
      {util::code_u8_mbs, "EUC-JISX0213", "\xE3\x81\x8B", "\xA4\xAB"},
      {util::code_u8_mbs, "SHIFT_JISX0213", "\xE3\x81\x8B", "\x82\xA9"},
      {util::code_u8_mbs, "TSCII", "\xE0\xAE\x95", "\xB8"},
      {util::code_u16_mbs, "ISO-2022-JP", "\x42\x30", "\x1B$B$\"\x1B(B"},
  };
  for (const auto& c : cases) {
    util::set_charset(c.charset);
    EXPECT_EQ(converted(c.convert, c.src), c.expected) << c.charset << " " << testing::PrintToString(c.src);
  }
}

// Straight through iconv(3) into a buffer that holds any of the short texts used
// here, closed by the call that flushes a held character or a shift state. False
// when the descriptor cannot be opened or a call fails.
bool reference_conversion(const char* from, const char* to, const std::string& src, std::string& dest) {
  const iconv_t id = iconv_open(to, from);
  if (id == reinterpret_cast<iconv_t>(-1)) return false;
  char buf[256];
  char* in = const_cast<char*>(src.data());
  size_t left = src.size();
  char* out = buf;
  size_t room = sizeof buf;
  const bool ok = iconv(id, &in, &left, &out, &room) != static_cast<size_t>(-1) &&
                  iconv(id, nullptr, nullptr, &out, &room) != static_cast<size_t>(-1);
  iconv_close(id);
  dest.assign(buf, out);
  return ok;
}

std::string hex(const std::string& bytes) {
  std::string text;
  char pair[3];
  for (unsigned char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", c);
    text += pair;
  }
  return text;
}

// What a converter gives, or "(error)" when it throws runtime_error.
std::string outcome(convert_f convert, const std::string& src) {
  try {
    return converted(convert, src);
  } catch (const std::runtime_error&) {
    return "(error)";
  }
}

// glibc's ISO-2022-CN converters write the shift-out byte again when a pass
// resumes after the output ran out of room ("A" and e with circumflex give
// SO SO); a repeated SO changes nothing for a reader. Their result is compared
// with that repetition taken out.
std::string without_repeated_shift_out(const std::string& name, std::string bytes) {
  if (name.find("2022CN") == std::string::npos && name.find("2022-CN") == std::string::npos) return bytes;
  for (size_t at = bytes.find("\x0E\x0E"); at != std::string::npos; at = bytes.find("\x0E\x0E", at)) bytes.erase(at, 1);
  return bytes;
}

// Every accepted name, from UTF-8 and back: texts in several scripts, each of
// which some charset holds back or ends inside a shift. The way back starts from
// the bytes the reference made, which may happen to be UTF-8 and pass unchanged.
TEST(ConverterTest, AgreesWithAFlushingReferenceForEveryCharset) {
  const std::string texts[] = {
      "Ab",
      "A\xC3\xAA",                                         // Latin e with circumflex
      "\xD7\x90",                                          // Hebrew alef
      "\xD0\x96",                                          // Cyrillic zhe
      "\xE3\x81\x8B",                                      // Hiragana ka
      "\xE4\xB8\xAD",                                      // CJK U+4E2D
      "\xEA\xB0\x80",                                      // Hangul ga
      "\xE0\xAE\x95",                                      // Tamil ka
      "\xE0\xAE\x95\xE0\xAF\x86",                          // Tamil ka with vowel sign e
      "\xE0\xAE\xB8\xE0\xAF\x8D\xE0\xAE\xB0\xE0\xAF\x80",  // Tamil shri: one TSCII byte
  };
  const std::vector<std::string> names = listed_names();
  ASSERT_EQ(names.size(), 1173u);
  std::vector<std::string> faults;
  for (const std::string& name : names) {
    util::set_charset(name.c_str());
    for (const std::string& text : texts) {
      std::string mbs;
      const bool there = reference_conversion("UTF-8", name.c_str(), text, mbs);
      const std::string to = without_repeated_shift_out(name, outcome(util::code_u8_mbs, text));
      if (to != (there ? mbs : "(error)")) faults.push_back(name + " from UTF-8 " + hex(text) + ": " + hex(to));
      if (!there) continue;
      std::string u8 = mbs;
      const bool back =
          util::code_chk_u8(mbs.data(), mbs.size()) || reference_conversion(name.c_str(), "UTF-8", mbs, u8);
      if (outcome(util::code_mbs_u8, mbs) != (back ? u8 : "(error)"))
        faults.push_back(name + " to UTF-8 " + hex(mbs) + ": " + hex(outcome(util::code_mbs_u8, mbs)));
    }
  }
  std::string listed;
  for (size_t i = 0; i < faults.size() && i < 40; ++i) listed += "\n  " + faults[i];
  EXPECT_TRUE(faults.empty()) << faults.size() << " differ:" << listed;
}

// The text is signed in its UTF-8 form: with CP1258 selected two texts that differ
// in their last character have different UTF-8 forms and so different signatures.
TEST(ConverterTest, SignsTheLastCharacterOfAHeldBackText) {
  char prvkey[ZELKORA_PRVKEY_SIZE];
  char pubkey[ZELKORA_PUBKEY_SIZE];
  ASSERT_EQ(GeneratePairkey(prvkey, pubkey), 0) << GetErrorStr();
  ASSERT_EQ(SetCharset("CP1258"), 0);
  const std::string bob = "thanh to\xE1n cho Bob";
  const std::string box = "thanh to\xE1n cho Box";
  char sign[ZELKORA_SIGN_SIZE];
  ASSERT_EQ(SignString(prvkey, bob.data(), static_cast<int>(bob.size()), sign), 0) << GetErrorStr();
  // iconv -f CP1258 -t UTF-8 of the text.
  EXPECT_STREQ(GetErrorStr(), "sign_src_text_hex(7468616e6820746fc3a16e2063686f20426f62)");
  EXPECT_EQ(VerifySign(pubkey, bob.data(), static_cast<int>(bob.size()), sign), 0) << GetErrorStr();
  EXPECT_EQ(VerifySign(pubkey, box.data(), static_cast<int>(box.size()), sign), 1) << GetErrorStr();
}

}  // namespace
