// The in-memory form of a JSON document: objects, arrays, numbers, strings,
// booleans and null, and UnknownElement, which holds one value of any kind.
// Including this header also brings in the reader and the writer, since every
// element reads and writes itself through them.
// The JSON module needs C++17 (std::from_chars).
#ifndef ZELKORA_JSON_ELEMENTS_H
#define ZELKORA_JSON_ELEMENTS_H

#include <cstddef>
#include <deque>
#include <iosfwd>
#include <list>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "visitor.h"

namespace json {

enum ElementType {
  TYPE_OBJECT = 0,
  TYPE_ARRAY = 1,
  TYPE_NUMBER = 2,
  TYPE_BOOLEAN = 3,
  TYPE_STRING = 4,
  TYPE_NULL = 5,
};

// Every error of the JSON module is one of these (or derived from it).
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& sMessage);
  ~Exception() override;
};

class Reader;
class Writer;

// The text operations every element has. Elements are held by value and never
// deleted through this base, so its destructor is protected and not virtual.
template <typename ElementTypeT>
class BaseElement {
 public:
  // Reads one complete JSON text of this element's kind from istr.
  virtual void Load(std::istream& istr);
  // Writes the element in the indented (compact = false) or compact form, then flushes.
  virtual void Dump(std::ostream& ostr, bool compact) const;
  // Reads from a text through Load; an empty text changes nothing.
  virtual void Parse(const std::string& str);
  // The text that Dump writes.
  virtual std::string Pack(bool compact) const;

 protected:
  BaseElement() = default;
  BaseElement(const BaseElement&) = default;
  BaseElement& operator=(const BaseElement&) = default;
  ~BaseElement() = default;
};

// A value of any kind, a Null when nothing else was given. It owns its value
// exclusively; every copy is a deep copy. The element classes that nothing
// derives from are final: containers destroy them by their own type.
class UnknownElement final : public BaseElement<UnknownElement> {
 public:
  UnknownElement();
  UnknownElement(const UnknownElement& unknown);
  // Takes the value over; `unknown` is left holding a Null.
  UnknownElement(UnknownElement&& unknown);
  UnknownElement(const Object& object);
  UnknownElement(const Array& array);
  UnknownElement(const Number& number);
  UnknownElement(const Boolean& boolean);
  UnknownElement(const String& string);
  UnknownElement(const Null& null);
  ~UnknownElement();

  // Each assignment builds the new value before it releases the old one, so the
  // source may be this element itself or live anywhere inside it.
  UnknownElement& operator=(const UnknownElement& unknown);
  UnknownElement& operator=(UnknownElement&& unknown);
  UnknownElement& operator=(const std::string& value);
  // A null pointer throws std::invalid_argument; the element keeps its value.
  UnknownElement& operator=(const char* value);
  UnknownElement& operator=(const bool& value);
  // There is no numeric assignment: without this a number would be taken by the
  // boolean assignment and silently become true or false.
  template <
      typename ValueT,
      typename std::enable_if<std::is_arithmetic<ValueT>::value && !std::is_same<ValueT, bool>::value, int>::type = 0>
  UnknownElement& operator=(const ValueT& value) = delete;

  // Const access: the held value, which must already be of that kind ("Bad cast").
  operator const Object&() const;
  operator const Array&() const;
  operator const Number&() const;
  operator const Boolean&() const;
  operator const String&() const;
  operator const Null&() const;

  // Non-const access: the held value, first replaced by the kind's empty value
  // when it is of another kind.
  operator Object&();
  operator Array&();
  operator Number&();
  operator Boolean&();
  operator String&();
  operator Null&();

  ElementType Type() const;

  template <typename ElementTypeT>
  ElementTypeT& ConvertTo();

  template <typename ElementTypeT>
  const ElementTypeT& CastTo() const;

  // The member `key`; a value that is not an object becomes an empty object
  // first, and an absent member is appended as Null.
  UnknownElement& operator[](const std::string& key);
  // The member `key` of the held object: "Bad cast" when it is no object,
  // "Object member not found: " when the member is absent.
  const UnknownElement& operator[](const std::string& key) const;

  void Accept(ConstVisitor& visitor) const;
  void Accept(Visitor& visitor);

  bool operator==(const UnknownElement& element) const;

  // A string is written as its escaped text without quotes; every other value as
  // the writer writes it.
  void Dump(std::ostream& ostr, bool compact) const override;

 private:
  class Imp;
  template <typename ElementTypeT>
  class Imp_T;
  class CastVisitor;
  template <typename ElementTypeT>
  class CastVisitor_T;
  class ConstCastVisitor;
  template <typename ElementTypeT>
  class ConstCastVisitor_T;

  // Deletes a value and everything below it level by level instead of once per
  // level of recursion, so deep documents need no deep stack to be dropped.
  static void Release(Imp* pImp);
  static void DetachNested(Imp& imp, std::vector<Imp*>& pending);
  static bool IsOpenContainer(const Imp& imp);

  // Deep copies and comparisons of objects and arrays also go level by level: the
  // nested objects and arrays still to be done wait in a list.
  friend class Object;
  friend class Array;
  typedef std::vector<std::pair<const UnknownElement*, UnknownElement*>> CopiesDue;
  typedef std::vector<std::pair<const UnknownElement*, const UnknownElement*>> ComparisonsDue;

  template <typename ContainerT>
  static void CopyTree(const ContainerT& original, ContainerT& copy);
  static void CopyLevel(const Object& original, Object& copy, CopiesDue& due);
  static void CopyLevel(const Array& original, Array& copy, CopiesDue& due);
  static void OpenCopy(const UnknownElement& original, UnknownElement& copy, CopiesDue& due);

  template <typename ContainerT>
  static bool EqualTrees(const ContainerT& left, const ContainerT& right);
  static bool EqualLevel(const Object& left, const Object& right, ComparisonsDue& due);
  static bool EqualLevel(const Array& left, const Array& right, ComparisonsDue& due);
  static bool EqualValue(const UnknownElement& left, const UnknownElement& right, ComparisonsDue& due);

  Imp* m_pImp;  // null only while a tree is being released
};

// Members in insertion order, with unique names. A small object is searched member
// by member; a larger one also keeps an index of its names, so that finding,
// inserting and reading a member take the same time at any width. A member's name
// is not changed through an iterator: the index would not know it.
class Object : public BaseElement<Object> {
 public:
  struct Member {
    Member();
    Member(const std::string& nameIn, const UnknownElement& elementIn = UnknownElement());

    bool operator==(const Member& member) const;

    std::string name;
    UnknownElement element;
  };

  typedef std::list<Member> Members;
  typedef Members::iterator iterator;
  typedef Members::const_iterator const_iterator;

  Object();
  // The members of one JSON object text; an empty text gives an empty object.
  explicit Object(const std::string& str);
  // Deep copies; the assignment builds the copy before it releases the old members.
  Object(const Object& object);
  // Moves leave `object` empty; the assignment takes the members before it releases
  // the old ones, so `object` may live inside this one.
  Object(Object&& object) noexcept;
  Object& operator=(const Object& object);
  Object& operator=(Object&& object) noexcept;

  iterator Begin();
  iterator End();
  const_iterator Begin() const;
  const_iterator End() const;

  size_t Size() const;
  bool Empty() const;

  // The first member named `name`, or End().
  iterator Find(const std::string& name);
  const_iterator Find(const std::string& name) const;

  // Inserts a copy of `member` before itWhere; a name that exists already throws
  // "Object member already exists: " and leaves the object unchanged.
  iterator Insert(const Member& member, iterator itWhere);
  iterator Insert(const Member& member);

  // The element of member `name`, appended as Null at the end when absent.
  UnknownElement& operator[](const std::string& name);
  // The element of member `name`; "Object member not found: " when absent.
  const UnknownElement& operator[](const std::string& name) const;

  bool operator==(const Object& object) const;
  ElementType Type() const;

 private:
  class Finder;
  // The reader links each finished member into place without copying it.
  friend class Reader;
  // Copies and comparisons walk the members directly.
  friend class UnknownElement;

  // Up to this many members a search member by member is quicker than hashing the
  // name; past it the object keeps its index.
  static constexpr size_t s_nLinearMembers = 16;

  // An entry of the index: a member and the hash of its name; a hash of 0 marks a
  // free entry.
  struct Slot {
    size_t nHash;
    iterator itMember;
  };
  typedef std::vector<Slot> Index;

  // Never 0, the mark of a free entry.
  static size_t HashOf(const std::string& name) noexcept;
  // The member named `name` or the end, of `object` or of a const one. With an index,
  // nHash is the name's hash: given, or else (0) computed here.
  template <typename IteratorT, typename ObjectT>
  static IteratorT Locate(ObjectT& object, const std::string& name, size_t& nHash);
  // The position of the entry of `name` in the index, or of the free entry where it goes.
  size_t Probe(const std::string& name, size_t nHash) const noexcept;
  static void Place(Index& index, size_t nHash, iterator itMember) noexcept;
  // Makes room in the index for nMembers members, and builds it once the object has
  // more than s_nLinearMembers. Throws only std::bad_alloc, and then leaves the
  // object as it was.
  void Reserve(size_t nMembers);
  // Enters a member that was just linked in, once Reserve made room for it; nHash is
  // its name's hash, or 0 when not known yet.
  void Enter(iterator itMember, size_t nHash) noexcept;
  // The hash of `name` when the object has its index, 0 otherwise; the entry where
  // the name is looked up is fetched into the cache meanwhile.
  size_t Anticipate(const std::string& name) const noexcept;
  // Links the one member of `nodes` in before itWhere, unless the object has a member
  // of that name: then false, and `nodes` keeps it. nHash is what Anticipate gave for
  // the name, or 0. Throws only std::bad_alloc, and then leaves both as they were.
  bool Link(Members& nodes, iterator itWhere, size_t nHash);

  Members m_Members;
  // Empty while the object is searched member by member; otherwise an entry for each
  // member in a power of two of entries, at most half of them used.
  Index m_Index;
};

class Array final : public BaseElement<Array> {
 public:
  typedef std::deque<UnknownElement> Elements;
  typedef Elements::iterator iterator;
  typedef Elements::const_iterator const_iterator;

  Array();
  // The elements of one JSON array text; an empty text gives an empty array.
  explicit Array(const std::string& str);
  // Deep copies; the assignment builds the copy before it releases the old elements.
  Array(const Array& array);
  Array(Array&& array) = default;
  Array& operator=(const Array& array);
  Array& operator=(Array&& array) = default;

  iterator Begin();
  iterator End();
  const_iterator Begin() const;
  const_iterator End() const;

  size_t Size() const;
  bool Empty() const;

  iterator Insert(const UnknownElement& element, iterator itWhere);
  iterator Insert(const UnknownElement& element);
  // Grows with Null elements or drops elements from the end.
  void Resize(size_t newSize);

  // The element at `index`, after growing the array with Null elements to
  // index + 1 when needed; an index it cannot grow to throws std::length_error.
  UnknownElement& operator[](size_t index);
  // The element at `index`; "Array out of bounds" past the end.
  const UnknownElement& operator[](size_t index) const;

  bool operator==(const Array& array) const;
  ElementType Type() const;

 private:
  // The reader parses each element in place at the end of the array.
  friend class Reader;
  // Copies and comparisons walk the elements directly.
  friend class UnknownElement;

  Elements m_Elements;
};

// Number (double), Boolean (bool) and String (a byte string, no encoding assumed).
template <typename DataTypeT>
class TrivialType_T final : public BaseElement<TrivialType_T<DataTypeT>> {
 public:
  TrivialType_T(const DataTypeT& t = DataTypeT());

  operator DataTypeT&();
  operator const DataTypeT&() const;

  DataTypeT& Value();
  const DataTypeT& Value() const;

  bool operator==(const TrivialType_T<DataTypeT>& trivial) const;
  ElementType Type() const;

 private:
  DataTypeT m_tValue;
};

class Null final : public BaseElement<Null> {
 public:
  Null() = default;

  bool operator==(const Null& trivial) const;
  ElementType Type() const;
};

// One open object or array of a walk that goes level by level instead of by
// recursion (the writer, CJson): the member or element due next.
struct LevelCursor {
  LevelCursor(const Object* pObjectIn, const Array* pArrayIn);

  bool AtEnd() const;
  const UnknownElement& Current() const;

  const Object* pObject;  // exactly one of the two is set
  const Array* pArray;
  Object::const_iterator itMember;
  Array::const_iterator itElement;
};

}  // namespace json

#include "elements.inl"

#endif  // ZELKORA_JSON_ELEMENTS_H
