// The JSON writer and the element text operations: the indented and compact
// forms, escapes, the 20-digit number form, member texts (Pack(true)), Parse,
// flushing, the caller's stream and round trips through the reader.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <locale>
#include <sstream>
#include <streambuf>
#include <string>

#include "json/writer.h"

namespace {

// Starts from a default element and lets Parse give it the kind the text holds. An empty text
// would leave it default, as ParseOfAnEmptyTextChangesNothing shows.
json::UnknownElement Parsed(const std::string& text) {
  json::UnknownElement element;
  element.Parse(text);
  return element;
}

// The array 1, "a", {"k": []}, [true, null], built member by member.
json::Array ExampleArray() {
  json::Array array;
  // Members come out in the order they are inserted, as the expected texts show.
  array.Insert(json::Number(1));
  array.Insert(json::String("a"));
  json::Object object;
  // An empty array as a member value checks that an empty container stays on the name's line even
  // inside the indented form.
  object["k"] = json::Array();
  array.Insert(object);
  json::Array inner;
  inner.Insert(json::Boolean(true));
  inner.Insert(json::Null());
  array.Insert(inner);
  return array;
}

TEST(JsonWriterTest, CompactAndIndentedForms) {
  const json::Array array = ExampleArray();
  // The compact form has no spaces or line breaks, not even after colons or commas.
  EXPECT_EQ(array.Pack(true), "[1,\"a\",{\"k\":[]},[true,null]]");
  // The indented form uses one tab per nesting level and puts each member on its own line. There
  // is no space after the colon, and "k" keeps its empty [] on the same line.
  const std::string indented =
      "[\n"
      "\t1,\n"
      "\t\"a\",\n"
      "\t{\n"
      "\t\t\"k\":[]\n"
      "\t},\n"
      "\t[\n"
      "\t\ttrue,\n"
      "\t\tnull\n"
      "\t]\n"
      "]";
  EXPECT_EQ(array.Pack(false), indented);

  std::ostringstream out;
  // Writer::Write with compact false must give the same text as Pack(false), so both paths share
  // one format.
  json::Writer::Write(array, out, false);
  EXPECT_EQ(out.str(), indented);
  // Wrapping a container in UnknownElement leaves its text unchanged. Only a bare string loses its
  // quotes that way (see MemberTextsOfEachKind).
  EXPECT_EQ(json::UnknownElement(array).Pack(false), indented);
}

TEST(JsonWriterTest, EmptyContainersStayOnTheirLine) {
  const struct {
    const char* text;
    const char* compact;
    const char* indented;
  } cases[] = {
      {"{}", "{}", "{}"},
      {"[]", "[]", "[]"},
      {"{\"a\":{},\"b\":[]}", "{\"a\":{},\"b\":[]}", "{\n\t\"a\":{},\n\t\"b\":[]\n}"},
      {"[[],[{}]]", "[[],[{}]]", "[\n\t[],\n\t[\n\t\t{}\n\t]\n]"},
  };
  // An empty object or array never opens a new line, whether it is the whole text, a member value
  // or an array item. A non-empty container around it still breaks lines, e.g. the [{}] inside the
  // outer array.
  for (const auto& c : cases) {
    const json::UnknownElement element = Parsed(c.text);
    EXPECT_EQ(element.Pack(true), c.compact) << c.text;
    EXPECT_EQ(element.Pack(false), c.indented) << c.text;
  }
}

// Written JSON, quotes around strings included.
template <typename ElementT>
std::string Written(const ElementT& element, bool compact) {
  std::ostringstream out;
  json::Writer::Write(element, out, compact);
  return out.str();
}

TEST(JsonWriterTest, NamesGetTheStringEscapesAndReadBack) {
  // Reading the name a\"b stores a quote in it, and packing writes the escape back.
  EXPECT_EQ(json::Object("{\"a\\\"b\":1}").Pack(true), "{\"a\\\"b\":1}");

  const struct {
    std::string name;
    std::string written;  // between the quotes
  } cases[] = {
      {"q\"n", "q\\\"n"},      {"b\\s", "b\\\\s"},
      {"\bx", "\\bx"},         {"\fx", "\\fx"},
      {"line\nx", "line\\nx"}, {"\rx", "\\rx"},
      {"tab\tx", "tab\\tx"},   {"plain /\x01\xC3\xA9", "plain /\x01\xC3\xA9"},
  };
  // Each name is written escaped in both forms, read back equal and rewritten identically. Slash,
  // the byte 0x01 and bytes above 0x7F are written as they are.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    json::Object object;
    object[c.name] = json::Object("{\"in\":1}");
    json::Array array;
    array.Insert(object);
    EXPECT_EQ(Written(array, true), "[{\"" + c.written + "\":{\"in\":1}}]");
    EXPECT_EQ(Written(array, false), "[\n\t{\n\t\t\"" + c.written + "\":{\n\t\t\t\"in\":1\n\t\t}\n\t}\n]");
    // The reader must undo every escape the writer adds, so the reparsed array compares equal and
    // writes the same text in each form.
    for (const bool compact : {true, false}) {
      json::Array again(Written(array, compact));
      EXPECT_TRUE(again == array);
      EXPECT_EQ(Written(again, compact), Written(array, compact));
    }
    // The member text is a signing text: names stay as stored there, as the
    // service builds the same text.
    EXPECT_EQ(json::UnknownElement(object).Pack(true), "{\"" + c.name + "\":{\"in\":1}}");
  }
}

// Only the seven characters of the first case are escaped. Slash, 0x01, 0x7F, NUL and high bytes
// pass through raw. The NUL case uses the length-4 constructor so the literal is not cut at the
// NUL.
TEST(JsonWriterTest, ValuesAreEscaped) {
  const struct {
    std::string value;
    std::string written;
  } cases[] = {
      {"\b\t\n\f\r\"\\", "\\b\\t\\n\\f\\r\\\"\\\\"},
      {std::string("/\x01\0\x7F", 4), std::string("/\x01\0\x7F", 4)},
      {"\xC3\xA9\xE2\x82\xAC\xFF", "\xC3\xA9\xE2\x82\xAC\xFF"},
      {"tab\there", "tab\\there"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    // WriteString writes the escaped text without quotes; String::Pack adds them.
    json::Writer::WriteString(json::String(c.value), out);
    EXPECT_EQ(out.str(), c.written);
    EXPECT_EQ(json::String(c.value).Pack(true), "\"" + c.written + "\"");
  }
}

// This is the stream's default float output at precision 20, which drops trailing zeros. 1e19
// still prints in full because its 20 digits fit, while 1e20 needs 21 and switches to an exponent.
// Values show their binary approximation, e.g. 0.1 becomes 0.10000000000000000555.
TEST(JsonWriterTest, NumbersHaveTwentySignificantDigits) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1, "1"},
      {0.5, "0.5"},
      {0.1, "0.10000000000000000555"},
      {123.456, "123.45600000000000307"},
      {1e19, "10000000000000000000"},
      {1e20, "1e+20"},
      {0.0001, "0.00010000000000000000479"},
      {1e-7, "9.9999999999999995475e-08"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::max(), "1.7976931348623157081e+308"},
      {-2.5, "-2.5"},
      {100, "100"},
      {1e-310, "9.9999999999999694493e-311"},
  };
  for (const auto& c : cases) {
    // A bare number has no layout, so the compact and indented texts are the same.
    EXPECT_EQ(json::Number(c.value).Pack(true), c.text);
    EXPECT_EQ(json::UnknownElement(json::Number(c.value)).Pack(false), c.text);
    // The same text as the stream's own insertion at precision 20.
    std::ostringstream own;
    // This is the reference: plain insertion at precision 20 must give each listed text, so the
    // writer adds no formatting of its own.
    own.precision(20);
    own << c.value;
    EXPECT_EQ(own.str(), c.text);
  }
}

TEST(JsonWriterTest, TheCallersStreamKeepsDecimalAndPrecision20) {
  std::ostringstream out;
  // The writer switches the stream to decimal and precision 20 and leaves it so. The 255 inserted
  // after it prints as 255, not ff, and the later 0.1 gets 20 digits.
  out << std::hex << 255 << ' ';
  json::Writer::Write(json::Number(255), out, false);
  out << ' ' << 0.1 << ' ' << 255;
  EXPECT_EQ(out.str(), "ff 255 0.10000000000000000555 255");

  // Flags the writer leaves alone still shape the number, as the stream's own
  // insertion does.
  std::ostringstream signs;
  // showpos and scientific are not reset. Scientific at precision 20 means 20 digits after the
  // point, so 1.5 becomes +1.50000000000000000000e+00.
  signs << std::showpos << std::scientific;
  json::Writer::Write(json::Number(1.5), signs, true);
  EXPECT_EQ(signs.str(), "+1.50000000000000000000e+00");
}

// A String's own Pack quotes and escapes it, while an UnknownElement holding it gives the escaped
// text without quotes. Every other kind packs the same either way.
TEST(JsonWriterTest, MemberTextsOfEachKind) {
  const struct {
    json::UnknownElement element;
    const char* itself;   // Pack(true) of the element kind itself
    const char* unknown;  // Pack(true) of an UnknownElement holding it
  } cases[] = {
      {json::Number(7), "7", "7"},
      {json::String("ab"), "\"ab\"", "ab"},
      {json::String("a\"b"), "\"a\\\"b\"", "a\\\"b"},
      {json::Boolean(true), "true", "true"},
      {json::Boolean(false), "false", "false"},
      {json::Null(), "null", "null"},
      {json::Object(), "{}", "{}"},
      {Parsed("{\"k\":1}"), "{\"k\":1}", "{\"k\":1}"},
      {Parsed("[1,2]"), "[1,2]", "[1,2]"},
  };
  for (const auto& c : cases) {
    std::string itself;
    // CastTo reaches the concrete kind so its own Pack is used; scalar kinds must also give the
    // same text with compact false.
    switch (c.element.Type()) {
      case json::TYPE_OBJECT:
        itself = c.element.CastTo<json::Object>().Pack(true);
        break;
      case json::TYPE_ARRAY:
        itself = c.element.CastTo<json::Array>().Pack(true);
        break;
      case json::TYPE_NUMBER:
        itself = c.element.CastTo<json::Number>().Pack(true);
        EXPECT_EQ(c.element.CastTo<json::Number>().Pack(false), c.itself);
        break;
      case json::TYPE_STRING:
        itself = c.element.CastTo<json::String>().Pack(true);
        EXPECT_EQ(c.element.CastTo<json::String>().Pack(false), c.itself);
        break;
      case json::TYPE_BOOLEAN:
        itself = c.element.CastTo<json::Boolean>().Pack(true);
        EXPECT_EQ(c.element.CastTo<json::Boolean>().Pack(false), c.itself);
        break;
      case json::TYPE_NULL:
        itself = c.element.CastTo<json::Null>().Pack(true);
        EXPECT_EQ(c.element.CastTo<json::Null>().Pack(false), c.itself);
        break;
    }
    EXPECT_EQ(itself, c.itself);
    EXPECT_EQ(c.element.Pack(true), c.unknown);
    // Containers are skipped because their indented text differs from the compact one.
    if (c.element.Type() != json::TYPE_OBJECT && c.element.Type() != json::TYPE_ARRAY) {
      EXPECT_EQ(c.element.Pack(false), c.unknown);
    }
  }
  // Written alone an UnknownElement string has no quotes; inside a container it has.
  EXPECT_EQ(Parsed("[\"s\"]").Pack(true), "[\"s\"]");
}

TEST(JsonWriterTest, ParseOfAnEmptyTextChangesNothing) {
  json::Object object("{\"a\":1}");
  // An empty text leaves the parsed contents untouched. A single space reaches the tokenizer with
  // no token and throws.
  object.Parse("");
  EXPECT_EQ(object.Pack(true), "{\"a\":1}");
  json::UnknownElement number = Parsed("3");
  number.Parse("");
  EXPECT_EQ(number.Pack(true), "3");

  // Every concrete kind throws this message, but UnknownElement's has a lowercase "end", so the
  // texts are compared exactly.
  const char* const endToken = "Unexpected End of token stream";
  const struct {
    std::function<void()> parse;
    const char* message;
  } cases[] = {
      {[] { json::Object().Parse(" "); }, endToken},
      {[] { json::Array().Parse(" "); }, endToken},
      {[] { json::Number().Parse(" "); }, endToken},
      {[] { json::String().Parse(" "); }, endToken},
      {[] { json::Boolean().Parse(" "); }, endToken},
      {[] { json::Null().Parse(" "); }, endToken},
      {[] { json::UnknownElement().Parse(" "); }, "Unexpected end of token stream"},
  };
  for (const auto& c : cases) {
    try {
      c.parse();
      // Reached only when the parse did not throw.
      ADD_FAILURE() << "nothing thrown";
    } catch (const json::Reader::ParseException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(JsonWriterTest, RoundTripThroughTheReader) {
  const struct {
    const char* text;
    const char* compact;
  } cases[] = {
      {" { \"z\" : [ 1 , 2 ] ,\n\t\"a\" : null } ", "{\"z\":[1,2],\"a\":null}"},
      {"[\"\\/\\u00e9\\u0041\"]",
       "[\"/\xC3\xA9"
       "A\"]"},
      {"[0.1, 1E2, -0, 1e400]", "[0.10000000000000000555,100,-0,1.7976931348623157081e+308]"},
      {"{\"s\":\"line\\nbreak \\\"q\\\"\"}", "{\"s\":\"line\\nbreak \\\"q\\\"\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parsed(c.text).Pack(true), c.compact) << c.text;
    // Reading the indented output back must give the same compact text, so the indented form is
    // valid input.
    EXPECT_EQ(Parsed(Parsed(c.text).Pack(false)).Pack(true), c.compact) << c.text;
  }
}

// Counts the flushes that reach the buffer and keeps the text.
class CountingBuf : public std::stringbuf {
 public:
  // Public so the test can read the count after a write.
  int m_nSyncs = 0;

 protected:
  // Runs for each flush of the ostream that reaches this buffer, so the count shows how often the
  // writer flushes.
  int sync() override {
    ++m_nSyncs;
    return std::stringbuf::sync();
  }
};

TEST(JsonWriterTest, EveryLineBreakFlushes) {
  CountingBuf buf;
  std::ostream out(&buf);
  json::Writer::Write(ExampleArray(), out, false);
  // The indented ExampleArray text has ten line breaks, and each one flushes, plus one flush at
  // the end of Write. The compact text has no breaks, so it gets only the final flush.
  EXPECT_EQ(buf.m_nSyncs, 10 + 1) << "ten line breaks, then the final flush";

  CountingBuf compact;
  std::ostream outCompact(&compact);
  json::Writer::Write(ExampleArray(), outCompact, true);
  EXPECT_EQ(compact.m_nSyncs, 1);
}

TEST(JsonWriterTest, AFailedStreamLosesTheTextSilently) {
  std::ostringstream out;
  // With failbit set every insertion does nothing. The writer neither throws nor clears the flag,
  // so the text is lost and the stream stays failed.
  out.setstate(std::ios_base::failbit);
  json::Writer::Write(ExampleArray(), out, false);
  json::Writer::Write(json::Number(1), out, true);
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(out.fail());
}

// A decimal comma wherever a locale can put it.
struct CommaNumpunct : std::numpunct<char> {
  // Only the decimal point changes; every other facet comes from the classic locale.
  char do_decimal_point() const override { return ','; }
};

TEST(JsonWriterTest, MemberTextsIgnoreTheGlobalLocale) {
  // The comma locale applies to streams built after this call, and Pack must still write a point.
  // The previous locale is restored before the checks so later tests get it back.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaNumpunct));
  const std::string packed = Parsed("[0.5,{\"n\":2.25}]").Pack(true);
  const std::string unknown = Parsed("0.5").Pack(true);
  std::locale::global(previous);
  EXPECT_EQ(packed, "[0.5,{\"n\":2.25}]");
  EXPECT_EQ(unknown, "0.5");
}

}  // namespace
