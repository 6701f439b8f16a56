// The JSON reader: scan and parse errors with their texts and locations, numbers,
// strings and keywords, what a read adds to or leaves in its element, the
// caller's stream, locales, the nesting bound and wide objects.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <functional>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <typeinfo>

#include "json/reader.h"

namespace {

using Location = json::Reader::Location;
using ParseException = json::Reader::ParseException;
using ScanException = json::Reader::ScanException;

json::UnknownElement Parsed(const std::string& text) {
  json::UnknownElement element;
  element.Parse(text);
  return element;
}

std::string Where(const Location& location) {
  return std::to_string(location.m_nLine) + ":" + std::to_string(location.m_nLineOffset) + ":" +
         std::to_string(location.m_nDocOffset);
}

// The outcome of reading `text` into an UnknownElement: "scan: ", "parse: " or
// "other: " followed by the message, or "ok: " followed by the compact text.
std::string Outcome(const std::string& text) {
  try {
    return "ok: " + Parsed(text).Pack(true);
  } catch (const ScanException& e) {
    return std::string("scan: ") + e.what();
  } catch (const ParseException& e) {
    return std::string("parse: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + typeid(e).name() + " " + e.what();
  }
}

TEST(JsonReaderTest, ErrorsAndTheirTexts) {
  const struct {
    const char* text;
    const char* outcome;
  } cases[] = {
      // Structure.
      {" \t\n\v\f\r", "parse: Unexpected end of token stream"},
      {"[1,]", "parse: Unexpected token: ]"},
      {"{\"a\":1,}", "parse: Unexpected token: }"},
      {"[1 2]", "parse: Unexpected token: 2"},
      {"[1,", "parse: Unexpected end of token stream"},
      {"[1", "parse: Unexpected End of token stream"},
      {"[,]", "parse: Unexpected token: ,"},
      {"[1] [2]", "parse: Expected End of token stream; found ["},
      {"[1] x", "scan: Unexpected character in stream: x"},
      {"{\"a\":1,\"a\":2}", "parse: Duplicate object member token: a"},
      {"{\"a\":1,\"A\":2}", "ok: {\"a\":1,\"A\":2}"},
      {"{\"a\":1 \"b\":2}", "parse: Unexpected token: b"},
      {"{\"a\":1,\"a\":[1,}", "parse: Unexpected token: }"},
      {"{\"a\"}", "parse: Unexpected token: }"},
      {"{\"a\":}", "parse: Unexpected token: }"},
      {"{\"a\"", "parse: Unexpected End of token stream"},
      {"{\"a\":", "parse: Unexpected end of token stream"},
      {"{", "parse: Unexpected End of token stream"},
      {"{1:2}", "parse: Unexpected token: 1"},
      {"}", "parse: Unexpected token: }"},
      {":", "parse: Unexpected token: :"},
      // Numbers.
      {"1-2", "parse: Unexpected character in NUMBER token: -"},
      {"1.2.3", "parse: Unexpected character in NUMBER token: ."},
      {"1e5e3", "parse: Unexpected character in NUMBER token: e"},
      {"--5", "parse: Unexpected character in NUMBER token: -"},
      {"1e+-5", "parse: Unexpected character in NUMBER token: -"},
      {"-e5", "parse: Unexpected character in NUMBER token: e"},
      {"+1", "scan: Unexpected character in stream: +"},
      {".5", "scan: Unexpected character in stream: ."},
      {"Infinity", "scan: Unexpected character in stream: I"},
      // Keywords.
      {"tru", "scan: Expected string: true"},
      {"trUe", "scan: Expected string: true"},
      {"fals", "scan: Expected string: false"},
      {"nul", "scan: Expected string: null"},
      {"nullx", "scan: Unexpected character in stream: x"},
      {"True", "scan: Unexpected character in stream: T"},
      // Strings.
      {"\"a\\xb\"", "scan: Unrecognized escape sequence found in string: \\x"},
      {"\"\\\n\"", "scan: Unrecognized escape sequence found in string: \\\n"},
      {"\"\\u12G4\"", "scan: Unrecognized hexadecimal character found in string: G"},
      {"\"\\u12", "scan: Unrecognized hexadecimal character found in string: \xFF"},
      {"\"abc", "scan: Expected string: \""},
      {"\"abc\\", "scan: Expected string: \""},
      // After a high surrogate the next escape is read as it always is.
      {"\"\\uD83D\\uDG00\"", "scan: Unrecognized hexadecimal character found in string: G"},
      {"\"\\uD83D\\u", "scan: Unrecognized hexadecimal character found in string: \xFF"},
      {"\"\\uD83D\\x\"", "scan: Unrecognized escape sequence found in string: \\x"},
      {"\"\\uD83D\\", "scan: Expected string: \""},
      {"\"\xC3\xA9\" \xC3", "scan: Unexpected character in stream: \xC3"},
  };
  for (const auto& c : cases) EXPECT_EQ(Outcome(c.text), c.outcome) << c.text;
}

TEST(JsonReaderTest, EachTargetKindNamesTheMissingToken) {
  // A particular token is due: "End"; any value is due: "end".
  const struct {
    std::function<void(std::istream&)> read;
    const char* wrong;
    const char* wrongMessage;
  } cases[] = {
      {[](std::istream& in) {
         json::Object e;
         json::Reader::Read(e, in);
       },
       "[1]", "Unexpected token: ["},
      {[](std::istream& in) {
         json::Array e;
         json::Reader::Read(e, in);
       },
       "{}", "Unexpected token: {"},
      {[](std::istream& in) {
         json::String e;
         json::Reader::Read(e, in);
       },
       "1", "Unexpected token: 1"},
      {[](std::istream& in) {
         json::Number e;
         json::Reader::Read(e, in);
       },
       "\"1\"", "Unexpected token: 1"},
      {[](std::istream& in) {
         json::Boolean e;
         json::Reader::Read(e, in);
       },
       "null", "Unexpected token: null"},
      {[](std::istream& in) {
         json::Null e;
         json::Reader::Read(e, in);
       },
       "false", "Unexpected token: false"},
  };
  for (const auto& c : cases) {
    for (const char* text : {"", " "}) {
      std::istringstream in(text);
      try {
        c.read(in);
        ADD_FAILURE() << "nothing thrown for '" << text << "'";
      } catch (const ParseException& e) {
        EXPECT_STREQ(e.what(), "Unexpected End of token stream");
        EXPECT_EQ(Where(e.m_locTokenBegin), "0:0:0");
        EXPECT_EQ(Where(e.m_locTokenEnd), "0:0:0");
      }
    }
    std::istringstream in(c.wrong);
    try {
      c.read(in);
      ADD_FAILURE() << "nothing thrown for " << c.wrong;
    } catch (const ParseException& e) {
      EXPECT_STREQ(e.what(), c.wrongMessage);
    }
  }
  json::UnknownElement unknown;
  std::istringstream empty("");
  EXPECT_THROW(json::Reader::Read(unknown, empty), ParseException);
}

TEST(JsonReaderTest, ErrorLocations) {
  const struct {
    const char* text;
    const char* begin;  // the error location of a scan error
    const char* end;    // empty for a scan error
  } cases[] = {
      {"[1,\n 2-]", "1:1:5", "1:3:7"},            // the number token "2-"
      {"[1,\r\n 2 3]", "1:3:8", "1:4:9"},         // a carriage return is an ordinary character
      {"{\"a\":1,\"a\":2}", "0:7:7", "0:10:10"},  // the second name
      {"[1] [2]", "0:4:4", "0:5:5"},              // the token after the value
      {"[1,", "0:0:0", "0:0:0"},                  // no token left
      {"trUe", "0:3:3", ""},                      // just past the mismatching character
      {"tru", "0:3:3", ""},                       // the end of the input
      {"[1] x", "0:4:4", ""},                     // the unexpected character itself
      {"\"\\x\"", "0:3:3", ""},                   // just past the escape character
      {"\"a\nb", "1:1:4", ""},                    // a raw line feed counts a line
      {"\"\\u00G0\"", "0:6:6", ""},               // just past the bad digit
      {"\"\\uD83D\\uDG00\"", "0:11:11", ""},      // the same after a high surrogate
  };
  for (const auto& c : cases) {
    try {
      Parsed(c.text);
      ADD_FAILURE() << "nothing thrown for " << c.text;
    } catch (const ScanException& e) {
      EXPECT_EQ(Where(e.m_locError), c.begin) << c.text;
      EXPECT_STREQ(c.end, "") << c.text;
    } catch (const ParseException& e) {
      EXPECT_EQ(Where(e.m_locTokenBegin), c.begin) << c.text;
      EXPECT_EQ(Where(e.m_locTokenEnd), c.end) << c.text;
    }
  }
}

TEST(JsonReaderTest, Numbers) {
  const double max = std::numeric_limits<double>::max();
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"0", 0},
      {"01", 1},
      {"1.5e3", 1500},
      {"1.5E+3", 1500},
      {"15e-1", 1.5},
      {"-.5", -0.5},
      {"2.", 2},
      {"-", 0},
      {"-.", 0},
      {"1e", 0},
      {"1e+", 0},
      {"1e999", max},
      {"-1e999", -max},
      {"0.1", 0.1},
      {"1e-400", 0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"1.7976931348623157e308", max},
  };
  for (const auto& c : cases) {
    json::Number number;
    number.Parse(c.text);
    EXPECT_EQ(number.Value(), c.value) << c.text;
  }
  json::Number zero;
  zero.Parse("-0");
  EXPECT_TRUE(std::signbit(zero.Value()));
  zero.Parse("-1e-400");
  EXPECT_TRUE(std::signbit(zero.Value()) && zero.Value() == 0);
}

TEST(JsonReaderTest, StringsAndKeywords) {
  const struct {
    const char* text;
    std::string value;
  } cases[] = {
      {"\"\\/\"", "/"},
      {"\"\\\"\\\\\\b\\f\\n\\r\\t\"", "\"\\\b\f\n\r\t"},
      {"\"\\u00e9\"", "\xC3\xA9"},
      {"\"\\u20AC\"", "\xE2\x82\xAC"},
      {"\"\\u0041\\u007f\\u0080\\u07FF\\u0800\\uFFFF\"", "A\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {"\"a\\u0000b\"", std::string("a\0b", 3)},
      {"\"a\n\tb\x01\xFF\"", "a\n\tb\x01\xFF"},
      {"\"\"", ""},
  };
  for (const auto& c : cases) {
    json::String string;
    string.Parse(c.text);
    EXPECT_EQ(string.Value(), c.value) << c.text;
  }
  for (const char* text : {"true", "false"}) {
    json::Boolean boolean(std::string(text) == "false");
    boolean.Parse(text);
    EXPECT_EQ(boolean.Value(), std::string(text) == "true");
  }
  EXPECT_EQ(Outcome("{} "), "ok: {}");
  EXPECT_EQ(Outcome(" \t\n\v\f\r[ \t\n\v\f\r1 \t\n\v\f\r, \t\n\v\f\rnull]\r\n"), "ok: [1,null]");
}

// A high-surrogate escape followed at once by a low-surrogate escape is one code
// point beyond U+FFFF, in its four UTF-8 bytes; every other escape, an unpaired half
// included, is encoded alone in up to three bytes.
TEST(JsonReaderTest, SurrogatePairsOfEscapes) {
  const struct {
    const char* text;
    std::string value;
  } cases[] = {
      {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},  // U+1F600
      {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},  // lower-case digits
      {"\"\\uD800\\uDC00\"", "\xF0\x90\x80\x80"},  // U+10000
      {"\"\\uDBFF\\uDFFF\"", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"\"a\\uD83D\\uDE00z\"", "a\xF0\x9F\x98\x80z"},
      {"\"\\uD83D\"", "\xED\xA0\xBD"},                          // lone high half
      {"\"\\uDE00\"", "\xED\xB8\x80"},                          // lone low half
      {"\"\\uDE00\\uD83D\"", "\xED\xB8\x80\xED\xA0\xBD"},       // low before high
      {"\"\\uD83Dx\\uDE00\"", "\xED\xA0\xBDx\xED\xB8\x80"},     // high, then no escape
      {"\"\\uD83D\\n\\uDE00\"", "\xED\xA0\xBD\n\xED\xB8\x80"},  // high, then another escape
      {"\"\\uD83D\\u004B\"", "\xED\xA0\xBDK"},                  // high, then a non-surrogate
      {"\"\\uD83D\\uE000\"", "\xED\xA0\xBD\xEE\x80\x80"},
      {"\"\\uD83D\\uD83D\\uDE00\"", "\xED\xA0\xBD\xF0\x9F\x98\x80"},  // the second high pairs
      {"\"\\uD83D\\uDE00\\uDE00\"", "\xF0\x9F\x98\x80\xED\xB8\x80"},  // a low half pairs once
      {"\"\xED\xA0\xBD\\uDE00\"", "\xED\xA0\xBD\xED\xB8\x80"},        // raw bytes never pair
  };
  for (const auto& c : cases) {
    json::String string;
    string.Parse(c.text);
    EXPECT_EQ(string.Value(), c.value) << c.text;
  }
  // In a member name too; the writer gives the bytes back as they are.
  EXPECT_EQ(Outcome("{\"\\uD83D\\uDE00\":\"\\uDBFF\\uDFFF\"}"), "ok: {\"\xF0\x9F\x98\x80\":\"\xF4\x8F\xBF\xBF\"}");
}

TEST(JsonReaderTest, ReadsAddToWhatTheElementHolds) {
  json::Object object("{\"a\":1}");
  object.Parse("{\"b\":2}");
  EXPECT_EQ(object.Pack(true), "{\"a\":1,\"b\":2}");
  EXPECT_THROW(object.Parse("{\"a\":3}"), ParseException) << "a name it already holds is a duplicate";

  json::Array array("[1,2]");
  array.Parse("[3]");
  EXPECT_EQ(array.Pack(true), "[1,2,3]");

  json::UnknownElement element = Parsed("{\"a\":{\"x\":1}}");
  std::istringstream more("{\"y\":2}");
  json::Reader::Read(element["a"], more);
  EXPECT_EQ(element.Pack(true), "{\"a\":{\"x\":1,\"y\":2}}");
  element.Parse("5");
  EXPECT_EQ(element.Pack(true), "5");
}

TEST(JsonReaderTest, WhatAFailedReadLeaves) {
  json::Object object("{\"a\":1}");
  EXPECT_THROW(object.Parse("{\"b\":1} x"), ScanException);
  EXPECT_EQ(object.Pack(true), "{\"a\":1}") << "a scan error touches nothing";

  EXPECT_THROW(object.Parse("{\"b\":2,\"c\":[3,"), ParseException);
  EXPECT_EQ(object.Pack(true), "{\"a\":1,\"b\":2}") << "the failing member is not inserted";

  json::Array array;
  EXPECT_THROW(array.Parse("[1,{\"k\":[2,"), ParseException);
  EXPECT_EQ(array.Pack(true), "[1,{}]") << "the element under way stays, without its failing member";
  json::Array open;
  EXPECT_THROW(open.Parse("[1,[2,"), ParseException);
  EXPECT_EQ(open.Pack(true), "[1,[2,null]]");

  json::String string;
  EXPECT_THROW(string.Parse("\"x\" 1"), ParseException);
  EXPECT_EQ(string.Value(), "x") << "stored before the leftover token is found";

  json::UnknownElement element = Parsed("[1]");
  EXPECT_THROW(element.Parse("{\"a\":"), ParseException);
  EXPECT_EQ(element.Pack(true), "{}") << "the kind conversion happened before the failure";
}

TEST(JsonReaderTest, TheCallersStreamIsLeftWhereTheScannerStopped) {
  std::istringstream good("[1] ");
  json::Array array;
  json::Reader::Read(array, good);
  EXPECT_TRUE(good.eof());

  std::istringstream bad("[1] x y");
  EXPECT_THROW(json::Reader::Read(array, bad), ScanException);
  std::string rest;
  std::getline(bad, rest);
  EXPECT_EQ(rest, "x y") << "the unexpected character is not taken";

  // Each read counts locations from 0, whatever the stream delivered before.
  std::istringstream later("skipped\n  [1,]");
  std::string first;
  std::getline(later, first);
  try {
    json::Reader::Read(array, later);
    ADD_FAILURE() << "nothing thrown";
  } catch (const ParseException& e) {
    EXPECT_EQ(Where(e.m_locTokenBegin), "0:5:5");
  }
}

// A decimal comma wherever a locale can put it.
struct CommaNumpunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

TEST(JsonReaderTest, AStreamFailedBeforeTheReadIsPeekedAsItStands) {
  // A failed stream's peek gives the end value without setting the end-of-file
  // flag: the scanner meets the byte 0xFF at the very start. Only a stream at its
  // end reads as an empty text.
  const std::string endByte = "scan: Unexpected character in stream: \xFF at 0:0:0";
  const struct {
    std::ios_base::iostate state;
    std::string outcome;
    bool eof;
  } cases[] = {
      {std::ios_base::failbit, endByte, false},
      {std::ios_base::badbit, endByte, false},
      {std::ios_base::failbit | std::ios_base::badbit, endByte, false},
      {std::ios_base::eofbit, "parse: Unexpected end of token stream at 0:0:0", true},
      {std::ios_base::eofbit | std::ios_base::failbit, "parse: Unexpected end of token stream at 0:0:0", true},
  };
  for (const auto& c : cases) {
    std::istringstream in("[1]");
    in.setstate(c.state);
    json::UnknownElement element = Parsed("7");
    std::string outcome = "nothing thrown";
    try {
      json::Reader::Read(element, in);
    } catch (const ScanException& e) {
      outcome = std::string("scan: ") + e.what() + " at " + Where(e.m_locError);
    } catch (const ParseException& e) {
      outcome = std::string("parse: ") + e.what() + " at " + Where(e.m_locTokenBegin);
    }
    EXPECT_EQ(outcome, c.outcome) << c.state;
    EXPECT_EQ(in.eof(), c.eof) << c.state;
    EXPECT_EQ(element.Pack(true), "7") << c.state;
    in.clear();
    std::string rest;
    std::getline(in, rest);
    EXPECT_EQ(rest, "[1]") << "nothing is taken; state " << c.state;
  }
}

TEST(JsonReaderTest, NumbersReadTheSameInAnyLocale) {
  // A C locale with a decimal comma, when the machine has one.
  std::string cLocale;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8", "nl_NL.UTF-8"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      cLocale = name;
      break;
    }
  }
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaNumpunct));

  json::UnknownElement element;
  element.Parse("[0.5,1.5e3,1e999,1234567]");
  std::istringstream imbued("2.25");
  imbued.imbue(std::locale(std::locale::classic(), new CommaNumpunct));
  json::Number number;
  json::Reader::Read(number, imbued);

  std::locale::global(previous);
  std::setlocale(LC_ALL, "C");

  const json::Array& array = element.CastTo<json::Array>();
  EXPECT_EQ(array[0].CastTo<json::Number>().Value(), 0.5) << cLocale;
  EXPECT_EQ(array[1].CastTo<json::Number>().Value(), 1500.0) << cLocale;
  EXPECT_EQ(array[2].CastTo<json::Number>().Value(), std::numeric_limits<double>::max()) << cLocale;
  EXPECT_EQ(array[3].CastTo<json::Number>().Value(), 1234567.0) << cLocale;
  EXPECT_EQ(number.Value(), 2.25);
}

TEST(JsonReaderTest, NestingDepthIsBounded) {
  // `depth` levels of objects or arrays, the innermost empty.
  const auto nested = [](int depth, bool objects) {
    std::string text;
    for (int i = 1; i < depth; ++i) text += objects ? "{\"a\":" : "[";
    text += objects ? "{}" : "[]";
    for (int i = 1; i < depth; ++i) text += objects ? "}" : "]";
    return text;
  };
  for (const bool objects : {false, true}) {
    EXPECT_EQ(Outcome(nested(512, objects)), "ok: " + nested(512, objects));
    EXPECT_EQ(Outcome(nested(513, objects)), "parse: Maximum nesting depth exceeded");
  }
  EXPECT_EQ(Outcome("[" + nested(512, true) + "]"), "parse: Maximum nesting depth exceeded");
  json::Array array;
  EXPECT_THROW(array.Parse(nested(513, false)), ParseException) << "also when reading into an array";
}

// Reads 100000 opening brackets or braces on a thread with 256 KiB of stack.
struct HostileRead {
  std::string text;
  std::string message;
  std::string begin;
  std::string end;
};

void* ReadHostile(void* p) {
  HostileRead& work = *static_cast<HostileRead*>(p);
  try {
    json::UnknownElement element;
    element.Parse(work.text);
    work.message = "nothing thrown";
  } catch (const ParseException& e) {
    work.message = e.what();
    work.begin = Where(e.m_locTokenBegin);
    work.end = Where(e.m_locTokenEnd);
  } catch (const std::exception& e) {
    work.message = std::string("other: ") + e.what();
  }
  return nullptr;
}

TEST(JsonReaderTest, HostileNestingOnASmallStack) {
  const struct {
    std::string open;
    const char* begin;
    const char* end;
  } cases[] = {{"[", "0:512:512", "0:513:513"}, {"{\"a\":", "0:2560:2560", "0:2561:2561"}};
  for (const auto& c : cases) {
    HostileRead work;
    for (int i = 0; i < 100000; ++i) work.text += c.open;
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, ReadHostile, &work), 0);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    EXPECT_EQ(work.message, "Maximum nesting depth exceeded") << c.open;
    EXPECT_EQ(work.begin, c.begin) << c.open;
    EXPECT_EQ(work.end, c.end) << c.open;
  }
}

// The text of an object of `width` members "m0":0, "m1":1, ... in that order, then
// `more` (members with their leading comma) before the closing brace.
std::string WideObject(size_t width, const std::string& more = "") {
  std::string text = "{";
  for (size_t i = 0; i < width; ++i) {
    if (i > 0) text += ',';
    text += "\"m" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text + more + "}";
}

double SecondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Whether the members are "m0":0, "m1":1, ... in that order.
::testing::AssertionResult HoldsTheWideMembers(const json::Object& object, size_t width) {
  if (object.Size() != width) return ::testing::AssertionFailure() << object.Size() << " members";
  size_t i = 0;
  for (json::Object::const_iterator it = object.Begin(); it != object.End(); ++it, ++i) {
    if (it->name != "m" + std::to_string(i) || it->element.CastTo<json::Number>().Value() != static_cast<double>(i)) {
      return ::testing::AssertionFailure() << "member " << i << " is " << it->name;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(JsonReaderTest, AWideObjectReadsInTimeProportionalToItsWidth) {
  // Read in linear time, 200,000 members take about as long as an array of as many
  // numbers, a fraction of a second; compared with every name before them they take
  // minutes. The bound is orders of magnitude above the first and below the second,
  // and grows with the array's time in slow (sanitizer) builds and on busy machines.
  const size_t width = 200000;
  std::string numbers = "[";
  for (size_t i = 0; i < width; ++i) numbers += (i > 0 ? "," : "") + std::to_string(i);
  numbers += "]";
  const std::string text = WideObject(width);
  json::Array array;
  const double arraySeconds = SecondsOf([&] { array.Parse(numbers); });
  json::Object object;
  const double objectSeconds = SecondsOf([&] { object.Parse(text); });
  EXPECT_LT(objectSeconds, std::max(10.0, 20 * arraySeconds)) << "the array took " << arraySeconds << " s";
  EXPECT_TRUE(HoldsTheWideMembers(object, width));
}

TEST(JsonReaderTest, ADuplicateAfterManyMembersIsFoundAtItsName) {
  const size_t width = 50000;
  for (const std::string name : {"m0", "m12345", "m49999"}) {
    const std::string text = WideObject(width, ",\"new\":1,\"" + name + "\":true");
    const size_t at = text.rfind('"' + name + '"');
    json::Object object;
    try {
      object.Parse(text);
      ADD_FAILURE() << "nothing thrown for " << name;
    } catch (const ParseException& e) {
      EXPECT_EQ(e.what(), "Duplicate object member token: " + name);
      EXPECT_EQ(Where(e.m_locTokenBegin), "0:" + std::to_string(at) + ":" + std::to_string(at)) << name;
      const size_t end = at + name.size() + 2;
      EXPECT_EQ(Where(e.m_locTokenEnd), "0:" + std::to_string(end) + ":" + std::to_string(end)) << name;
    }
    // The members before it stay, in their order.
    ASSERT_EQ(object.Size(), width + 1) << name;
    EXPECT_EQ((--object.End())->name, "new");
  }

  // A read into a wide object finds the names it holds already.
  json::Object object(WideObject(width));
  EXPECT_EQ(Outcome(WideObject(width, ",\"m77\":1")), "parse: Duplicate object member token: m77");
  try {
    object.Parse("{\"new\":1,\"m77\":2}");
    ADD_FAILURE() << "nothing thrown";
  } catch (const ParseException& e) {
    EXPECT_STREQ(e.what(), "Duplicate object member token: m77");
    EXPECT_EQ(Where(e.m_locTokenBegin), "0:9:9");
  }
  EXPECT_EQ(object.Size(), width + 1);
}

// Names are compared as the bytes they decode to, in a small object and in one of
// many members alike.
TEST(JsonReaderTest, DuplicateNamesAreTheSameDecodedBytes) {
  const struct {
    const char* first;
    const char* second;
    const char* duplicate;  // the name in the message (which ends at a NUL byte), or null
  } cases[] = {
      {"\"a\\u0000b\":1", "\"a\\u0000c\":2", nullptr},  // they differ past a NUL byte
      {"\"a\\u0000\":1", "\"a\":2", nullptr},
      {"\"a\":1", "\"a\\u0000\":2", nullptr},
      {"\"a\\u0000b\":1", "\"a\\u0000b\":2", "a"},
      {"\"\\u0041\\u00e9\":1", "\"A\xC3\xA9\":2", "A\xC3\xA9"},
      {"\"\\/\\\"\":1", "\"/\\u0022\":2", "/\""},
      {"\"\\uD83D\\uDE00\":1", "\"\xF0\x9F\x98\x80\":2", "\xF0\x9F\x98\x80"},
      {"\"\":1", "\"\":2", ""},
      {"\"a\":1", "\"A\":2", nullptr},
      {"\"ab\":1", "\"a\":2", nullptr},
  };
  for (const size_t width : {0, 1000}) {
    std::string before = WideObject(width);
    before.pop_back();
    if (width > 0) before += ',';
    for (const auto& c : cases) {
      const std::string text = before + c.first + "," + c.second + "}";
      json::Object object;
      try {
        object.Parse(text);
        EXPECT_EQ(c.duplicate, nullptr) << c.second << " after " << width;
        EXPECT_EQ(object.Size(), width + 2) << c.second << " after " << width;
      } catch (const ParseException& e) {
        ASSERT_NE(c.duplicate, nullptr) << e.what() << ": " << c.second << " after " << width;
        EXPECT_EQ(e.what(), std::string("Duplicate object member token: ") + c.duplicate);
        const size_t at = before.size() + std::string(c.first).size() + 1;
        const size_t end = at + std::string(c.second).find(':');
        EXPECT_EQ(Where(e.m_locTokenBegin), "0:" + std::to_string(at) + ":" + std::to_string(at)) << c.second;
        EXPECT_EQ(Where(e.m_locTokenEnd), "0:" + std::to_string(end) + ":" + std::to_string(end)) << c.second;
        EXPECT_EQ(object.Size(), width + 1) << c.second << " after " << width;
      }
    }
  }
}

}  // namespace
