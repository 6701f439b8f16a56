// CJson: the canonical signing text of a JSON object.
#include "json/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

// Members come out sorted by name in byte order (dim, n, name, price, tags), a nested object as
// its own sorted pairs, and an array flattened into comma-joined text. The empty string before
// "red" leaves no trace, and null is written as the word null.
TEST(JsonCJsonTest, WorkedExamples) {
  EXPECT_EQ(CJson("{\"tags\":[\"\",\"red\"],\"price\":2.5,\"name\":\"pen\",\"n\":null,"
                  "\"dim\":{\"w\":3,\"h\":[1,[2,3]]}}")
                .Marshal('&'),
            "dim=h=1,2,3&w=3&n=null&name=pen&price=2.5&tags=red");
  // "a" sorts before "b" whatever the text order, and the nested object {"z":true} becomes the
  // text z=true.
  EXPECT_EQ(CJson("{\"b\":[1,\"x\"],\"a\":{\"z\":true}}").Marshal('&'), "a=z=true&b=1,x");
}

TEST(JsonCJsonTest, EdgeCases) {
  const struct {
    const char* text;
    const char* marshalled;
  } cases[] = {
      {"", ""},
      {"{}", ""},
      {"{\"a\":{}}", "a="},
      {"{\"a\":[]}", "a="},
      {"{\"a\":[\"\",\"\"]}", "a="},
      {"{\"a\":[\"x\",\"\"]}", "a=x,"},
      {"{\"a\":[\"\",\"x\"]}", "a=x"},
      {"{\"a\":[{},[],\"x\",[],\"y\"]}", "a=x,,y"},
      {"{\"a\":[[1,2],[3]]}", "a=1,2,3"},
      {"{\"a\":[{\"y\":1,\"x\":2}]}", "a=x=2&y=1"},
      {"{\"k\":\"a&b=c\",\"k,\":\"=\"}", "k=a&b=c&k,=="},
      {"{\"q\":\"a\\\"b/c\\\\d\"}", "q=a\\\"b/c\\\\d"},
      {"{\"t\":\"a\\tb\\nc\\rd\\be\\ff\"}", "t=a\\tb\\nc\\rd\\be\\ff"},
      {"{\"u\":\"\\u00e9\xE2\x82\xAC\"}", "u=\xC3\xA9\xE2\x82\xAC"},
      {"{\"ab\":1,\"a_b\":2,\"a\":3,\"Z\":4,\"\xC3\xA9\":5}", "Z=4&a=3&a_b=2&ab=1&\xC3\xA9=5"},
      {"{\"n\":100,\"p\":0.1,\"e\":1e21,\"z\":-0}", "e=1e+21&n=100&p=0.10000000000000000555&z=-0"},
      {"{\"t\":true,\"f\":false,\"n\":null}", "f=false&n=null&t=true"},
  };
  // The input text is streamed after a failure so the failing case can be told apart from the
  // others.
  for (const auto& c : cases) EXPECT_EQ(CJson(c.text).Marshal('&'), c.marshalled) << c.text;
}

// All 24 orders of the four members must give one and the same text.
TEST(JsonCJsonTest, MemberOrderDoesNotMatter) {
  std::vector<std::string> members = {"\"a\":1", "\"b\":{\"y\":[1,2],\"x\":\"s\"}", "\"c\":[true,null]", "\"d\":\"\""};
  // next_permutation visits every order only when it starts from the sorted, smallest arrangement;
  // without this sort some orders would be skipped.
  std::sort(members.begin(), members.end());
  const std::string expected = "a=1&b=x=s&y=1,2&c=true,null&d=";
  do {
    std::string text = "{";
    for (size_t i = 0; i < members.size(); ++i) text += (i ? "," : "") + members[i];
    text += "}";
    EXPECT_EQ(CJson(text).Marshal('&'), expected) << text;
  } while (std::next_permutation(members.begin(), members.end()));
}

// The separator also joins pairs inside nested objects, even an object inside an array:
// {"q":2,"p":1} becomes p=1;q=2 within y's list.
TEST(JsonCJsonTest, TheSeparatorJoinsNestedPairsToo) {
  EXPECT_EQ(CJson("{\"b\":3,\"a\":{\"y\":[1,{\"q\":2,\"p\":1}],\"x\":1}}").Marshal(';'), "a=x=1;y=1,p=1;q=2;b=3");
}

// Marshal sorts only in its output: afterwards the object still equals a plain parse, and Pack
// still writes b before a.
TEST(JsonCJsonTest, MarshalLeavesTheObjectAsItWas) {
  const std::string text = "{\"b\":[1,{\"c\":[]}],\"a\":{\"z\":\"\\\"\"}}";
  const CJson cjson(text);
  const json::Object before(text);
  EXPECT_EQ(cjson.Marshal('&'), "a=z=\\\"&b=1,c=");
  EXPECT_TRUE(static_cast<const json::Object&>(cjson) == before);
  EXPECT_EQ(cjson.Pack(true), "{\"b\":[1,{\"c\":[]}],\"a\":{\"z\":\"\\\"\"}}") << "written as an object";
}

// Construction passes on the reader's exceptions. The typeid checks demand the exact class, so a
// class derived from either would not count, and the messages must match word for word.
TEST(JsonCJsonTest, ConstructionPropagatesTheReadersErrors) {
  const struct {
    const char* text;
    bool scan;
    const char* message;
  } cases[] = {
      {"[1]", false, "Unexpected token: ["},
      {"{", false, "Unexpected End of token stream"},
      {"{\"a\":1} 2", false, "Expected End of token stream; found 2"},
      {"{\"a\":1,\"a\":2}", false, "Duplicate object member token: a"},
      {"{\"a\":x}", true, "Unexpected character in stream: x"},
  };
  for (const auto& c : cases) {
    try {
      CJson cjson(c.text);
      ADD_FAILURE() << "nothing thrown for " << c.text;
    } catch (const json::Exception& e) {
      EXPECT_EQ(typeid(e) == typeid(json::Reader::ScanException), c.scan) << c.text;
      EXPECT_EQ(typeid(e) == typeid(json::Reader::ParseException), !c.scan) << c.text;
      EXPECT_STREQ(e.what(), c.message) << c.text;
    }
  }
}

}  // namespace
