// The JSON element model: kinds and conversion, key and index access, copies and
// assignment, equality, wide objects, failed allocations, every operation of the
// module at the nesting bound on a small stack, and the module's use from two
// translation units.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "failing_new.h"
#include "json/elements.h"
#include "json/json.h"
#include "small_stack.h"

// Defined in json_elements_unit2.cpp.
std::string PackedInSecondUnit(const std::string& text, bool compact);
std::string MarshalledInSecondUnit(const std::string& text);

namespace {

// 0: no failure planned; otherwise the number of the allocation through operator
// new, counted from when it was planned, that fails.
std::atomic<size_t> s_failAt{0};
// Counts the allocations made since the failure was planned; the test resets it before each run.
std::atomic<size_t> s_allocations{0};
// Set when the planned allocation was reached. This tells the test whether the operation was cut
// short or ran to completion.
std::atomic<bool> s_failed{false};

}  // namespace

// Called by the replacement operator new for each allocation. The && short-circuits, so nothing is
// counted while no failure is planned. With s_failAt 3, calls one and two count 1 and 2 and
// succeed, call three counts 3 and fails, and call four counts 4 and succeeds again.
bool allocation_fails_now() {
  if (s_failAt == 0 || ++s_allocations != s_failAt) return false;
  s_failed = true;
  return true;
}

namespace {

// Passes when `action` throws exactly ExceptionT (not a class derived from it)
// with exactly `message`.
template <typename ExceptionT>
::testing::AssertionResult ThrowsExactly(const std::function<void()>& action, const std::string& message) {
  // Only exceptions derived from std::exception are caught here; any other kind leaves the helper.
  // typeid of the caught reference gives the thrown class, so a derived class is refused.
  try {
    action();
  } catch (const std::exception& e) {
    if (typeid(e) != typeid(ExceptionT)) {
      return ::testing::AssertionFailure() << "threw " << typeid(e).name() << ": " << e.what();
    }
    if (message != e.what()) return ::testing::AssertionFailure() << "message: " << e.what();
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "nothing thrown";
}

// Reads any kind of top-level value into an UnknownElement, unlike the containers' own text
// constructors.
json::UnknownElement Parsed(const std::string& text) {
  json::UnknownElement element;
  element.Parse(text);
  return element;
}

// Besides each kind's Type(), the case list pins the enumerators to 0..5 in this order, and
// default-made values are 0, the empty string and false.
TEST(JsonElementsTest, KindsAndTheirTypes) {
  EXPECT_EQ(json::UnknownElement().Type(), json::TYPE_NULL);
  const struct {
    json::UnknownElement element;
    json::ElementType type;
    int value;
  } cases[] = {
      {json::Object(), json::TYPE_OBJECT, 0},    {json::Array(), json::TYPE_ARRAY, 1},
      {json::Number(1), json::TYPE_NUMBER, 2},   {json::Boolean(true), json::TYPE_BOOLEAN, 3},
      {json::String("s"), json::TYPE_STRING, 4}, {json::Null(), json::TYPE_NULL, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.element.Type(), c.type);
    EXPECT_EQ(static_cast<int>(c.type), c.value);
  }
  EXPECT_EQ(json::Number().Value(), 0.0);
  EXPECT_EQ(json::String().Value(), "");
  EXPECT_FALSE(json::Boolean().Value());
}

// A non-const key on any element that is not an object replaces it with an object holding one null
// member under that key.
TEST(JsonElementsTest, NonConstKeyAccessMakesAnObject) {
  for (const char* text : {"null", "\"text\"", "12", "[1]", "true"}) {
    json::UnknownElement element = Parsed(text);
    EXPECT_EQ(element["a"].Type(), json::TYPE_NULL) << text;
    EXPECT_EQ(element.Pack(true), "{\"a\":null}") << text;
  }
  json::UnknownElement object = Parsed("{\"a\":1}");
  object["a"] = true;
  EXPECT_EQ(object.Pack(true), "{\"a\":true}") << "an existing member is reached, not appended";
}

// Const key access throws instead of converting or adding a member. A string's Pack(true) gives
// its text without quotes.
TEST(JsonElementsTest, ConstKeyAccessNeverChangesTheElement) {
  const json::UnknownElement text = Parsed("\"abc\"");
  EXPECT_TRUE(ThrowsExactly<json::Exception>([&] { text["a"]; }, "Bad cast"));
  const json::UnknownElement object = Parsed("{\"b\":1}");
  EXPECT_TRUE(ThrowsExactly<json::Exception>([&] { object["a"]; }, "Object member not found: a"));
  EXPECT_EQ(object["b"].Pack(true), "1");
  EXPECT_EQ(text.Pack(true), "abc");
  EXPECT_EQ(object.Pack(true), "{\"b\":1}");
}

// Assigning to an existing name replaces its value in place, so "a" keeps its second position and
// the size stays 3.
TEST(JsonElementsTest, MembersKeepTheirOrderOfCreation) {
  json::Object object;
  object["z"] = "1";
  object["a"] = "2";
  object["m"] = "3";
  object["a"] = "4";
  EXPECT_EQ(object.Pack(true), "{\"z\":\"1\",\"a\":\"4\",\"m\":\"3\"}");
  EXPECT_EQ(object.Size(), 3u);
  EXPECT_EQ(object.Find("m")->element.Pack(true), "3");
  EXPECT_TRUE(object.Find("A") == object.End()) << "names compare by bytes, with case";
}

// A duplicate name is refused with the object unchanged. Insert with a position puts the member
// just before that iterator and returns an iterator to it.
TEST(JsonElementsTest, InsertRefusesADuplicateAndLeavesTheObject) {
  json::Object object("{\"a\":1,\"b\":2}");
  const json::Object before(object);
  EXPECT_TRUE(ThrowsExactly<json::Exception>([&] { object.Insert(json::Object::Member("a", json::String("x"))); },
                                             "Object member already exists: a"));
  EXPECT_TRUE(object == before);

  const json::Object::iterator it = object.Insert(json::Object::Member("c"), object.Find("b"));
  EXPECT_EQ(it->name, "c");
  EXPECT_EQ(object.Pack(true), "{\"a\":1,\"c\":null,\"b\":2}");
}

// The names "m0", "m1", ... of a wide object.
std::vector<std::string> WideNames(size_t width) {
  std::vector<std::string> names;
  for (size_t i = 0; i < width; ++i) names.push_back("m" + std::to_string(i));
  return names;
}

// Measures with steady_clock, which is not moved by changes to the system clock.
double SecondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Whether the object holds `names` in that order, each member with its name as its text.
::testing::AssertionResult HoldsInOrder(const json::Object& object, const std::vector<std::string>& names) {
  if (object.Size() != names.size()) return ::testing::AssertionFailure() << object.Size() << " members";
  size_t i = 0;
  for (json::Object::const_iterator it = object.Begin(); it != object.End(); ++it, ++i) {
    if (it->name != names[i] || it->element.CastTo<json::String>().Value() != names[i]) {
      return ::testing::AssertionFailure() << "member " << i << " is " << it->name;
    }
  }
  return ::testing::AssertionSuccess();
}

// Whether Find gives each member of `object` by its name, and End() for `absent`.
::testing::AssertionResult FindsEachMember(const json::Object& object, const std::string& absent) {
  // Find must return the very position of each member, not just a member with an equal name.
  for (json::Object::const_iterator it = object.Begin(); it != object.End(); ++it) {
    if (object.Find(it->name) != it) return ::testing::AssertionFailure() << "no member " << it->name;
  }
  if (object.Find(absent) != object.End()) return ::testing::AssertionFailure() << "found " << absent;
  return ::testing::AssertionSuccess();
}

TEST(JsonElementsTest, WideObjectsAreBuiltAndSearchedInTimeProportionalToTheirWidth) {
  // Each of these calls once compared its name with every member's: 200,000 members
  // then took minutes instead of a fraction of a second. The bound is orders of
  // magnitude from both, and grows with the time the same work on an array takes
  // in slow (sanitizer) builds and on busy machines.
  const size_t width = 200000;
  // The bound is the larger of 10 s and twenty times the array's time: an array time of 0.2 s
  // gives 10 s, and 1.5 s gives 30 s.
  const std::vector<std::string> names = WideNames(width);
  json::Array array;
  size_t arrayFound = 0;
  const double arraySeconds = SecondsOf([&] {
    for (size_t i = 0; i < width; ++i) array.Insert(json::String(names[i]));
    for (size_t i = 0; i < width; ++i) array[i] = names[i];
    const json::Array& constant = array;
    for (size_t i = 0; i < width; ++i) arrayFound += constant[i].Type() == json::TYPE_STRING;
  });
  json::Object indexed;
  json::Object inserted;
  size_t found = 0;
  const double objectSeconds = SecondsOf([&] {
    for (size_t i = 0; i < width; ++i) indexed[names[i]] = names[i];
    for (size_t i = 0; i < width; ++i) inserted.Insert(json::Object::Member(names[i], json::String(names[i])));
    const json::Object& constant = inserted;
    for (size_t i = 0; i < width; ++i) {
      // Each count checks both the non-const Find on the object built by key and the const
      // operator[] on the object built by Insert.
      found += indexed.Find(names[i]) != indexed.End() && constant[names[i]].Type() == json::TYPE_STRING;
    }
  });
  EXPECT_LT(objectSeconds, std::max(10.0, 20 * arraySeconds)) << "the array took " << arraySeconds << " s";
  EXPECT_EQ(arrayFound, width);
  EXPECT_EQ(found, width);
  EXPECT_TRUE(HoldsInOrder(indexed, names));
  EXPECT_TRUE(HoldsInOrder(inserted, names));
  // The two objects, built by different calls, hold the same members in the same order and so
  // compare equal.
  EXPECT_TRUE(indexed == inserted);

  // A duplicate is refused after many members too, and a member goes where it is put.
  EXPECT_TRUE(ThrowsExactly<json::Exception>([&] { inserted.Insert(json::Object::Member("m199999")); },
                                             "Object member already exists: m199999"));
  EXPECT_TRUE(HoldsInOrder(inserted, names));
  // Placed before m100000, the new member sits right after m99999.
  const json::Object::iterator it = inserted.Insert(json::Object::Member("new"), inserted.Find("m100000"));
  EXPECT_EQ(std::prev(it)->name, "m99999");
  EXPECT_EQ(std::next(it)->name, "m100000");
  EXPECT_TRUE(inserted.Find("new") == it);
  // The names run m0..m199999, so m200000 is absent.
  EXPECT_TRUE(FindsEachMember(inserted, "m200000"));
  EXPECT_TRUE(ThrowsExactly<json::Exception>([&] { static_cast<const json::Object&>(inserted)["m200000"]; },
                                             "Object member not found: m200000"));
}

// A copy holds its own members: the element addresses differ, and changing or adding in the copy
// leaves the original as it was.
TEST(JsonElementsTest, CopiesAndMovesOfWideObjectsFindTheirOwnMembers) {
  const std::vector<std::string> names = WideNames(20000);
  json::Object original;
  for (const std::string& name : names) original[name] = name;

  json::Object copy(original);
  EXPECT_TRUE(copy == original);
  EXPECT_TRUE(FindsEachMember(copy, "new"));
  EXPECT_NE(&copy.Find("m5")->element, &original.Find("m5")->element);
  copy["m5"] = "changed";
  EXPECT_FALSE(copy == original);
  EXPECT_EQ(original.Find("m5")->element.Pack(true), "m5");
  copy["new"] = "added";
  EXPECT_TRUE(original.Find("new") == original.End());

  json::Object assigned;
  assigned["old"] = "gone";
  // Copy assignment replaces the old contents entirely, so "old" is no longer found.
  assigned = copy;
  EXPECT_TRUE(assigned == copy);
  EXPECT_TRUE(FindsEachMember(assigned, "old"));

  // The move leaves the source empty, and it can still take members and be assigned again.
  json::Object moved(std::move(copy));
  EXPECT_TRUE(moved == assigned);
  EXPECT_TRUE(FindsEachMember(moved, "old"));
  // NOLINTNEXTLINE(bugprone-use-after-move): left empty, and usable
  EXPECT_TRUE(copy.Empty() && copy.Find("m1") == copy.End());
  copy["m1"] = "again";
  EXPECT_EQ(copy.Pack(true), "{\"m1\":\"again\"}");
  copy = std::move(moved);
  EXPECT_TRUE(copy == assigned);
  EXPECT_TRUE(FindsEachMember(copy, "old"));

  // Inside an array, and a copy of it.
  json::UnknownElement holder;
  // Index 0 on the array made by ConvertTo grows it to one element, which then takes a copy of the
  // wide object.
  holder.ConvertTo<json::Array>()[0] = original;
  const json::UnknownElement copied(holder);
  const json::Object& inner = copied.CastTo<json::Array>()[0].CastTo<json::Object>();
  EXPECT_TRUE(inner == original);
  EXPECT_TRUE(FindsEachMember(inner, "new"));
  EXPECT_EQ(copied.CastTo<json::Array>()[0]["m19999"].Pack(true), "m19999");
}

// Each operation, made to fail at each of its allocations in turn, leaves an object as
// it was, one that still finds each member and takes new ones: at every width up to
// twice the widest one searched member by member, and around the widths where an
// index of the names needs more room.
TEST(JsonElementsTest, AFailedAllocationLeavesTheObjectAsItWas) {
  // The copy assignment operation assigns this 40-member object, whose names all start with "o".
  json::Object other;
  for (const std::string& name : WideNames(40)) other["o" + name] = name;
  const struct {
    const char* name;
    std::function<void(json::Object&)> run;
  } operations[] = {
      {"insert at the end", [](json::Object& o) { o.Insert(json::Object::Member("new", json::String("value"))); }},
      {"insert at the start",
       [](json::Object& o) { o.Insert(json::Object::Member("new", json::String("value")), o.Begin()); }},
      {"key access", [](json::Object& o) { o["new"]; }},
      {"read", [](json::Object& o) { o.Parse("{\"new\":\"value\"}"); }},
      {"copy",
       [](json::Object& o) {
         const json::Object copy(o);
         if (!(copy == o) || !FindsEachMember(copy, "new")) throw std::logic_error("the copy differs");
       }},
      {"copy assignment", [&other](json::Object& o) { o = other; }},
  };
  // Every width from 0 to 34 is tried, plus the widths on either side of 64 and 128.
  std::vector<size_t> widths;
  for (size_t width = 0; width <= 34; ++width) widths.push_back(width);
  for (const size_t width : {63, 64, 65, 127, 128, 129}) widths.push_back(width);
  for (const size_t width : widths) {
    const std::vector<std::string> names = WideNames(width);
    json::Object before;
    for (const std::string& name : names) before[name] = name;
    for (const auto& operation : operations) {
      // The result without any failure, which the object must equal when the planned allocation is
      // never reached.
      json::Object done(before);
      operation.run(done);
      // k goes up until a run never reaches its planned allocation, so each allocation the
      // operation makes fails once. An operation of 3 allocations fails at k = 1, 2 and 3; at k =
      // 4 it completes and the loop ends.
      for (size_t k = 1;; ++k) {
        // The copy is made while no failure is planned, so its allocations are neither counted nor
        // failed.
        json::Object object(before);
        s_failed = false;
        s_allocations = 0;
        // Set last, after the counters are reset, so counting starts at the first allocation of
        // the operation.
        s_failAt = k;
        // Only bad_alloc is caught. The copy case's logic_error, or any other exception, leaves
        // the test and fails it.
        try {
          operation.run(object);
        } catch (const std::bad_alloc&) {
        }
        // Planning is turned off before the checks, so their own allocations succeed.
        s_failAt = 0;
        SCOPED_TRACE(std::string(operation.name) + ", " + std::to_string(width) + " members, allocation " +
                     std::to_string(k));
        ASSERT_TRUE(object == (s_failed ? before : done));
        ASSERT_TRUE(FindsEachMember(object, "another"));
        // The object must still take a new member and then find it along with all the others.
        object.Insert(json::Object::Member("another"));
        ASSERT_TRUE(FindsEachMember(object, "absent"));
        if (!s_failed) break;
      }
    }
  }
}

// A non-const index past the end grows the array with nulls: index 3 on an empty array gives four
// elements.
TEST(JsonElementsTest, ArrayIndexing) {
  json::Array array;
  EXPECT_EQ(array[3].Type(), json::TYPE_NULL);
  EXPECT_EQ(array.Pack(true), "[null,null,null,null]");

  const json::Array& constant = array;
  // A const index past the end throws instead of growing the array.
  EXPECT_TRUE(ThrowsExactly<json::Exception>([&] { constant[4]; }, "Array out of bounds"));

  array.Resize(2);
  EXPECT_EQ(array.Size(), 2u);
  // Resize(2) cut the four nulls to two; Insert at Begin puts 7 first, and Insert without a
  // position appends.
  array.Insert(json::Number(7), array.Begin());
  array.Insert(json::Boolean(false));
  EXPECT_EQ(array.Pack(true), "[7,null,null,false]");
}

// An index whose array size cannot be reached throws std::length_error, and the array is unchanged
// afterwards.
TEST(JsonElementsTest, AnIndexTheArrayCannotGrowToThrows) {
  json::Array array("[1]");
  for (const size_t index : {std::numeric_limits<size_t>::max(), json::Array::Elements().max_size()}) {
    EXPECT_THROW(array[index], std::length_error) << index;
    EXPECT_EQ(array.Pack(true), "[1]");
  }
}

// ConvertTo to another kind replaces the value with that kind's default, so the string "12"
// becomes 0, not 12. ConvertTo to the same kind keeps the value and gives access to it.
TEST(JsonElementsTest, ConvertToReplacesAnotherKindAndKeepsTheSame) {
  json::UnknownElement element = Parsed("\"12\"");
  EXPECT_EQ(element.ConvertTo<json::Number>().Value(), 0.0) << "text is not converted to a number";
  element.ConvertTo<json::Number>().Value() = 5;
  EXPECT_EQ(element.ConvertTo<json::Number>().Value(), 5.0);

  json::UnknownElement object = Parsed("{\"a\":[1]}");
  object.ConvertTo<json::Object>()["b"] = true;
  EXPECT_EQ(object.Pack(true), "{\"a\":[1],\"b\":true}");

  const struct {
    std::function<void(json::UnknownElement&)> convert;
    const char* packed;
  } cases[] = {
      {[](json::UnknownElement& e) { e.ConvertTo<json::Object>(); }, "{\"x\":[1,2]}"},
      {[](json::UnknownElement& e) { e.ConvertTo<json::Array>(); }, "[]"},
      {[](json::UnknownElement& e) { e.ConvertTo<json::Number>(); }, "0"},
      {[](json::UnknownElement& e) { e.ConvertTo<json::String>(); }, ""},
      {[](json::UnknownElement& e) { e.ConvertTo<json::Boolean>(); }, "false"},
      {[](json::UnknownElement& e) { e.ConvertTo<json::Null>(); }, "null"},
  };
  // Starting each time from the same object, only the Object conversion keeps {"x":[1,2]}. A
  // string packs as its bare text, so the empty string packs to nothing.
  for (const auto& c : cases) {
    json::UnknownElement e = Parsed("{\"x\":[1,2]}");
    c.convert(e);
    EXPECT_EQ(e.Pack(true), c.packed);
  }
}

// The const conversion to the wrong kind throws Bad cast and leaves the array. The non-const
// conversions convert it: first to an object, then to a number.
TEST(JsonElementsTest, ConversionOperators) {
  json::UnknownElement element = Parsed("[1]");
  const json::UnknownElement& constant = element;
  EXPECT_TRUE(ThrowsExactly<json::Exception>(
      [&] {
        const json::Object& object = constant;
        (void)object;
      },
      "Bad cast"));
  EXPECT_EQ(static_cast<const json::Array&>(constant).Size(), 1u);
  EXPECT_EQ(element.Type(), json::TYPE_ARRAY) << "const access changes nothing";

  json::Object& object = element;
  object["k"] = "v";
  EXPECT_EQ(element.Pack(true), "{\"k\":\"v\"}");

  json::Number& number = element;
  number = 2.5;
  const double& value = static_cast<const json::Number&>(constant);
  EXPECT_EQ(value, 2.5);
  EXPECT_TRUE(ThrowsExactly<json::Exception>([&] { constant.CastTo<json::String>(); }, "Bad cast"));
}

// Assigning from itself, or from a member inside it, must give that value, even though the source
// belongs to the element being replaced.
TEST(JsonElementsTest, AssignmentFromItselfAndFromInside) {
  json::UnknownElement element = Parsed("{\"a\":{\"b\":[1,2]},\"c\":3}");
  const json::UnknownElement& self = element;
  element = self;
  EXPECT_EQ(element.Pack(true), "{\"a\":{\"b\":[1,2]},\"c\":3}");

  element = element["a"];
  EXPECT_EQ(element.Pack(true), "{\"b\":[1,2]}");
  element = std::move(element["b"]);
  EXPECT_EQ(element.Pack(true), "[1,2]");

  json::UnknownElement text = Parsed("{\"s\":\"inner\"}");
  // The assigned string lives inside the object being replaced; the assignment on 1242 passes a
  // pointer into the element's own string.
  text = text.CastTo<json::Object>()["s"].CastTo<json::String>().Value();
  EXPECT_EQ(text.Pack(false), "inner");
  text = static_cast<json::String&>(text).Value().c_str();
  EXPECT_EQ(text.Pack(false), "inner");
}

TEST(JsonElementsTest, KeyAccessWithTheElementsOwnText) {
  // The key lives in the string that the conversion to an object drops.
  json::UnknownElement element = Parsed("\"a key longer than any short-string buffer\"");
  const std::string& key = element.CastTo<json::String>().Value();
  element[key] = true;
  EXPECT_EQ(element.Pack(true), "{\"a key longer than any short-string buffer\":true}");
}

// A null char pointer throws std::invalid_argument with this exact message, and the element keeps
// its array.
TEST(JsonElementsTest, NullTextPointerIsRefused) {
  json::UnknownElement element = Parsed("[1]");
  const char* none = nullptr;
  EXPECT_TRUE(
      ThrowsExactly<std::invalid_argument>([&] { element = none; }, "Null text pointer assigned to an element"));
  EXPECT_EQ(element.Pack(true), "[1]");
}

// Copies are deep: a change three levels down in the copy, or a member added to a json::Object
// copied out with CastTo, leaves the original as it was. A moved-from element holds Null.
TEST(JsonElementsTest, CopiesAreDeepAndMovesLeaveNull) {
  json::UnknownElement original = Parsed("{\"a\":[1,{\"b\":\"x\"}]}");
  json::UnknownElement copy(original);
  copy["a"].ConvertTo<json::Array>()[1]["b"] = "changed";
  EXPECT_EQ(original.Pack(true), "{\"a\":[1,{\"b\":\"x\"}]}");

  json::Object object = original.CastTo<json::Object>();
  object["new"] = false;
  EXPECT_EQ(original.Pack(true), "{\"a\":[1,{\"b\":\"x\"}]}");

  json::UnknownElement moved(std::move(copy));
  EXPECT_EQ(moved.Pack(true), "{\"a\":[1,{\"b\":\"changed\"}]}");
  EXPECT_EQ(copy.Type(), json::TYPE_NULL);  // NOLINT(bugprone-use-after-move): left holding Null
}

// Numbers compare as doubles, so 0 equals -0 and NaN never equals itself. Strings compare all
// their bytes, zero bytes included. Objects are unequal when their members come in a different
// order. Each case is checked both ways round.
TEST(JsonElementsTest, Equality) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    json::UnknownElement left;
    json::UnknownElement right;
    bool equal;
  } cases[] = {
      {json::Number(0.0), json::Number(-0.0), true},
      {json::Number(nan), json::Number(nan), false},
      {json::Number(1), json::String("1"), false},
      {json::Null(), json::Null(), true},
      {json::Boolean(true), json::Boolean(false), false},
      {json::String(std::string("a\0b", 3)), json::String(std::string("a\0c", 3)), false},
      {json::String(std::string("a\0b", 3)), json::String(std::string("a\0b", 3)), true},
      {Parsed("{\"a\":1,\"b\":2}"), Parsed("{\"b\":2,\"a\":1}"), false},
      {Parsed("{\"a\":1,\"b\":[2,{}]}"), Parsed("{\"a\":1,\"b\":[2,{}]}"), true},
      {Parsed("{\"a\":1}"), Parsed("{\"a\":1,\"b\":1}"), false},
      {Parsed("[1,2]"), Parsed("[1,2,3]"), false},
      {Parsed("[]"), Parsed("{}"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.left == c.right, c.equal) << c.left.Pack(true) << " vs " << c.right.Pack(true);
    EXPECT_EQ(c.right == c.left, c.equal) << c.right.Pack(true) << " vs " << c.left.Pack(true);
  }
}

// Empty text gives an empty container. The wrong top-level kind, or text after the value, throws
// ParseException with the reader's message.
TEST(JsonElementsTest, ContainersFromText) {
  EXPECT_TRUE(json::Object("").Empty());
  EXPECT_TRUE(json::Array("").Empty());
  EXPECT_TRUE(ThrowsExactly<json::Reader::ParseException>([] { json::Object("[1]"); }, "Unexpected token: ["));
  EXPECT_TRUE(ThrowsExactly<json::Reader::ParseException>([] { json::Object("{\"a\":1} {}"); },
                                                          "Expected End of token stream; found {"));
  EXPECT_TRUE(ThrowsExactly<json::Reader::ParseException>([] { json::Array("{}"); }, "Unexpected token: {"));
  EXPECT_EQ(json::Array("[1,[2]]").Size(), 2u);
}

// Drops `element` on a thread whose stack is 256 KiB.
void DropOnSmallStack(json::UnknownElement&& element) {
  // The element is moved into a local, then replaced by Null on the small-stack thread, where its
  // whole tree is destroyed. A 200,000-level tree must therefore be dropped without stack in
  // proportion to its depth.
  json::UnknownElement dropped(std::move(element));
  run_on_stack(256 * 1024, [&dropped] { dropped = json::UnknownElement(); });
  EXPECT_EQ(dropped.Type(), json::TYPE_NULL);
}

TEST(JsonElementsTest, DeepTreesAreDroppedWithoutDeepRecursion) {
  // Far deeper than the reader accepts: built by hand, one level at a time.
  json::UnknownElement objects;
  json::UnknownElement arrays;
  // Each pass wraps the last tree: the object becomes {"a":previous,"b":"leaf"}, and index 1 grows
  // the array to [null,previous].
  for (int i = 0; i < 200000; ++i) {
    json::UnknownElement object;
    object["a"] = std::move(objects);
    object["b"] = "leaf";
    objects = std::move(object);
    json::UnknownElement array;
    array.ConvertTo<json::Array>()[1] = std::move(arrays);
    arrays = std::move(array);
  }
  DropOnSmallStack(std::move(objects));
  DropOnSmallStack(std::move(arrays));
}

// A document of `depth` nested levels, each an object {"n":1,"a":...,"e":{}} or an
// array [1,...,[]] around the next one, the innermost an empty object or array;
// `kinds` gives the kind of each level ('o' or 'a') in turn, from the top. Its
// texts are built here level by level, independently of the module.
struct Deep {
  // Example with depth 3 and kinds "oa": level 0 is an object and level 1 an array, and level 2 is
  // 'o' again (2 % 2 = 0) and becomes the innermost {}. The compact text is
  // {"n":1,"a":[1,{},[]],"e":{}}. flipInnermost swaps only the innermost kind, so two such
  // documents differ only at the bottom.
  Deep(int depth, const std::string& kinds, bool flipInnermost = false) {
    const auto kind = [&](int level) {
      const bool object = kinds[static_cast<size_t>(level) % kinds.size()] == 'o';
      return level == depth - 1 && flipInnermost ? !object : object;
    };
    const auto tabs = [](int n) { return std::string(static_cast<size_t>(n), '\t'); };
    // From the innermost level outwards: the text before it and the text after it.
    std::vector<std::string> compactOpen, indentedOpen, marshalledOpen;
    std::string compactClose, indentedClose, marshalledClose;
    // The loop starts at depth - 2 because the innermost level is only "{}" or "[]", which joined
    // puts in the middle.
    for (int level = depth - 2; level >= 0; --level) {
      if (kind(level)) {
        compactOpen.push_back("{\"n\":1,\"a\":");
        compactClose += ",\"e\":{}}";
        indentedOpen.push_back("{\n" + tabs(level + 1) + "\"n\":1,\n" + tabs(level + 1) + "\"a\":");
        indentedClose += ",\n" + tabs(level + 1) + "\"e\":{}\n" + tabs(level) + "}";
        // Names in byte order; the empty object's text is empty.
        marshalledOpen.push_back("a=");
        marshalledClose += "&e=&n=1";
      } else {
        compactOpen.push_back("[1,");
        compactClose += ",[]]";
        indentedOpen.push_back("[\n" + tabs(level + 1) + "1,\n" + tabs(level + 1));
        indentedClose += ",\n" + tabs(level + 1) + "[]\n" + tabs(level) + "]";
        // The empty array after text leaves a trailing comma.
        marshalledOpen.push_back("1,");
        marshalledClose += ",";
      }
    }
    // Open pieces were gathered innermost first, so they are joined in reverse. The close pieces
    // were appended innermost first, which is already the right order.
    const auto joined = [](const std::vector<std::string>& open, const std::string& middle, const std::string& close) {
      std::string text;
      for (auto it = open.rbegin(); it != open.rend(); ++it) text += *it;
      return text + middle + close;
    };
    const std::string innermost = kind(depth - 1) ? "{}" : "[]";
    compact = joined(compactOpen, innermost, compactClose);
    indented = joined(indentedOpen, innermost, indentedClose);
    marshalled = joined(marshalledOpen, "", marshalledClose);
  }

  std::string compact;
  std::string indented;
  // Every kinds string used starts with 'o', so level 0 is always an object.
  std::string marshalled;  // with the separator "&"; the top level must be an object
};

TEST(JsonElementsTest, EveryOperationAtTheNestingBoundOnASmallStack) {
  for (const std::string kinds : {"o", "oa", "oaa"}) {
    const Deep deep(512, kinds);
    // The element tree is built on the normal stack; only the operations below run on the small
    // one.
    const json::UnknownElement element = Parsed(deep.compact);
    const json::UnknownElement same = Parsed(deep.compact);
    // This document differs only at the innermost level, so the comparison must reach the bottom
    // to find the difference.
    const json::UnknownElement otherAtTheBottom = Parsed(Deep(512, kinds, true).compact);
    const struct {
      const char* operation;
      std::function<std::string()> run;
      std::string expected;
    } cases[] = {
        {"read", [&] { return Parsed(deep.compact).Pack(true); }, deep.compact},
        {"read indented", [&] { return Parsed(deep.indented).Pack(true); }, deep.compact},
        {"copy",
         [&] {
           const json::UnknownElement copy(element);
           json::Object object(element.CastTo<json::Object>());
           object = same.CastTo<json::Object>();
           json::UnknownElement assigned;
           assigned = object;
           // The source is the element's own member, 511 levels deep.
           assigned = assigned["a"];
           return copy.Pack(true) + " " + assigned.Pack(true);
         },
         deep.compact + " " + Parsed(deep.compact)["a"].Pack(true)},
        {"compare",
         [&] {
           // The expected text is "equal unequal unequal": the same document compares equal, and
           // the one flipped at the bottom is unequal both as elements and as objects.
           return std::string(element == same ? "equal" : "unequal") + " " +
                  (element == otherAtTheBottom ? "equal" : "unequal") + " " +
                  (element.CastTo<json::Object>() == otherAtTheBottom.CastTo<json::Object>() ? "equal" : "unequal");
         },
         "equal unequal unequal"},
        {"compact", [&] { return element.Pack(true); }, deep.compact},
        {"indented", [&] { return element.Pack(false); }, deep.indented},
        {"marshal", [&] { return CJson(deep.compact).Marshal('&'); }, deep.marshalled},
    };
    for (const auto& c : cases) {
      std::string result;
      // An exception is turned into the result text, so a throw shows up as a mismatch naming its
      // class and message instead of leaving the thread.
      run_on_stack(kSmallStack, [&] {
        try {
          result = c.run();
        } catch (const std::exception& e) {
          result = std::string("threw ") + typeid(e).name() + ": " + e.what();
        }
      });
      // The 512-level texts are long, so the message shows only their first 200 characters.
      EXPECT_TRUE(result == c.expected) << c.operation << " of levels " << kinds << ": " << result.substr(0, 200);
    }
  }
}

TEST(JsonElementsTest, TwoTranslationUnitsShareTheModule) {
  const std::string text = "{\"b\":[1,\"x\",{\"c\":null}],\"a\":0.1,\"t\":true}";
  EXPECT_EQ(PackedInSecondUnit(text, true), Parsed(text).Pack(true));
  EXPECT_EQ(PackedInSecondUnit(text, false), Parsed(text).Pack(false));
  EXPECT_EQ(MarshalledInSecondUnit(text), CJson(text).Marshal('&'));
  EXPECT_EQ(MarshalledInSecondUnit(text), "a=0.10000000000000000555&b=1,x,c=null&t=true");
}

}  // namespace
