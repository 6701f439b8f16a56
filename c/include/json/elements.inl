// Definitions of the element model; included at the end of elements.h.
#include <functional>
#include <iterator>
#include <locale>
#include <new>
#include <sstream>
#include <utility>

namespace json {

inline Exception::Exception(const std::string& sMessage) : std::runtime_error(sMessage) {}

inline Exception::~Exception() {}

// ---- Value holders and cast visitors of UnknownElement ----

class UnknownElement::Imp {
 public:
  virtual ~Imp() {}
  virtual Imp* Clone() const = 0;
  virtual bool Compare(const Imp& imp) const = 0;
  virtual void Accept(ConstVisitor& visitor) const = 0;
  virtual void Accept(Visitor& visitor) = 0;
  virtual ElementType Type() const = 0;
};

template <typename ElementTypeT>
class UnknownElement::Imp_T : public UnknownElement::Imp {
 public:
  Imp_T() : m_Element() {}
  explicit Imp_T(const ElementTypeT& element) : m_Element(element) {}

  Imp* Clone() const override { return new Imp_T<ElementTypeT>(m_Element); }

  bool Compare(const Imp& imp) const override {
    ConstCastVisitor_T<ElementTypeT> castVisitor;
    imp.Accept(castVisitor);
    return castVisitor.m_pElement != nullptr && m_Element == *castVisitor.m_pElement;
  }

  void Accept(ConstVisitor& visitor) const override { visitor.Visit(m_Element); }
  void Accept(Visitor& visitor) override { visitor.Visit(m_Element); }
  ElementType Type() const override { return m_Element.Type(); }

  ElementTypeT m_Element;
};

class UnknownElement::CastVisitor : public Visitor {
 public:
  void Visit(Array&) override {}
  void Visit(Object&) override {}
  void Visit(Number&) override {}
  void Visit(String&) override {}
  void Visit(Boolean&) override {}
  void Visit(Null&) override {}
};

template <typename ElementTypeT>
class UnknownElement::CastVisitor_T : public UnknownElement::CastVisitor {
 public:
  using CastVisitor::Visit;
  void Visit(ElementTypeT& element) override { m_pElement = &element; }

  ElementTypeT* m_pElement = nullptr;
};

class UnknownElement::ConstCastVisitor : public ConstVisitor {
 public:
  void Visit(const Array&) override {}
  void Visit(const Object&) override {}
  void Visit(const Number&) override {}
  void Visit(const String&) override {}
  void Visit(const Boolean&) override {}
  void Visit(const Null&) override {}
};

template <typename ElementTypeT>
class UnknownElement::ConstCastVisitor_T : public UnknownElement::ConstCastVisitor {
 public:
  using ConstCastVisitor::Visit;
  void Visit(const ElementTypeT& element) override { m_pElement = &element; }

  const ElementTypeT* m_pElement = nullptr;
};

// ---- UnknownElement ----

inline UnknownElement::UnknownElement() : m_pImp(new Imp_T<Null>()) {}

inline UnknownElement::UnknownElement(const UnknownElement& unknown) : m_pImp(unknown.m_pImp->Clone()) {}

inline UnknownElement::UnknownElement(UnknownElement&& unknown) : m_pImp(new Imp_T<Null>()) {
  std::swap(m_pImp, unknown.m_pImp);
}

inline UnknownElement::UnknownElement(const Object& object) : m_pImp(new Imp_T<Object>(object)) {}

inline UnknownElement::UnknownElement(const Array& array) : m_pImp(new Imp_T<Array>(array)) {}

inline UnknownElement::UnknownElement(const Number& number) : m_pImp(new Imp_T<Number>(number)) {}

inline UnknownElement::UnknownElement(const Boolean& boolean) : m_pImp(new Imp_T<Boolean>(boolean)) {}

inline UnknownElement::UnknownElement(const String& string) : m_pImp(new Imp_T<String>(string)) {}

inline UnknownElement::UnknownElement(const Null& null) : m_pImp(new Imp_T<Null>(null)) {}

inline UnknownElement::~UnknownElement() { Release(m_pImp); }

inline UnknownElement& UnknownElement::operator=(const UnknownElement& unknown) {
  // Clone first: `unknown` may be this element or a member below it, which the
  // release of the old value destroys.
  Imp* pImp = unknown.m_pImp->Clone();
  Release(m_pImp);
  m_pImp = pImp;
  return *this;
}

inline UnknownElement& UnknownElement::operator=(UnknownElement&& unknown) {
  // `unknown` gets its Null before the old value goes, since it may live inside it.
  Imp* pNull = new Imp_T<Null>();
  Imp* pImp = unknown.m_pImp;
  unknown.m_pImp = pNull;
  Release(m_pImp);
  m_pImp = pImp;
  return *this;
}

inline UnknownElement& UnknownElement::operator=(const std::string& value) {
  Imp* pImp = new Imp_T<String>(String(value));
  Release(m_pImp);
  m_pImp = pImp;
  return *this;
}

inline UnknownElement& UnknownElement::operator=(const char* value) {
  if (value == nullptr) throw std::invalid_argument("Null text pointer assigned to an element");
  Imp* pImp = new Imp_T<String>(String(value));
  Release(m_pImp);
  m_pImp = pImp;
  return *this;
}

inline UnknownElement& UnknownElement::operator=(const bool& value) {
  Imp* pImp = new Imp_T<Boolean>(Boolean(value));
  Release(m_pImp);
  m_pImp = pImp;
  return *this;
}

inline UnknownElement::operator const Object&() const { return CastTo<Object>(); }
inline UnknownElement::operator const Array&() const { return CastTo<Array>(); }
inline UnknownElement::operator const Number&() const { return CastTo<Number>(); }
inline UnknownElement::operator const Boolean&() const { return CastTo<Boolean>(); }
inline UnknownElement::operator const String&() const { return CastTo<String>(); }
inline UnknownElement::operator const Null&() const { return CastTo<Null>(); }

inline UnknownElement::operator Object&() { return ConvertTo<Object>(); }
inline UnknownElement::operator Array&() { return ConvertTo<Array>(); }
inline UnknownElement::operator Number&() { return ConvertTo<Number>(); }
inline UnknownElement::operator Boolean&() { return ConvertTo<Boolean>(); }
inline UnknownElement::operator String&() { return ConvertTo<String>(); }
inline UnknownElement::operator Null&() { return ConvertTo<Null>(); }

inline ElementType UnknownElement::Type() const { return m_pImp->Type(); }

template <typename ElementTypeT>
ElementTypeT& UnknownElement::ConvertTo() {
  CastVisitor_T<ElementTypeT> castVisitor;
  m_pImp->Accept(castVisitor);
  if (castVisitor.m_pElement != nullptr) return *castVisitor.m_pElement;
  // Another kind: the old value is dropped for the kind's empty value.
  Imp_T<ElementTypeT>* pImp = new Imp_T<ElementTypeT>();
  Release(m_pImp);
  m_pImp = pImp;
  return pImp->m_Element;
}

template <typename ElementTypeT>
const ElementTypeT& UnknownElement::CastTo() const {
  ConstCastVisitor_T<ElementTypeT> castVisitor;
  m_pImp->Accept(castVisitor);
  if (castVisitor.m_pElement == nullptr) throw Exception("Bad cast");
  return *castVisitor.m_pElement;
}

inline UnknownElement& UnknownElement::operator[](const std::string& key) {
  // The key may be this element's own text, which the conversion to an object drops.
  const std::string sKey(key);
  return ConvertTo<Object>()[sKey];
}

inline const UnknownElement& UnknownElement::operator[](const std::string& key) const { return CastTo<Object>()[key]; }

inline void UnknownElement::Accept(ConstVisitor& visitor) const { m_pImp->Accept(visitor); }

inline void UnknownElement::Accept(Visitor& visitor) { m_pImp->Accept(visitor); }

inline bool UnknownElement::operator==(const UnknownElement& element) const { return m_pImp->Compare(*element.m_pImp); }

inline void UnknownElement::Release(Imp* pImp) {
  if (pImp == nullptr) return;
  const ElementType type = pImp->Type();
  if (type != TYPE_OBJECT && type != TYPE_ARRAY) {
    delete pImp;
    return;
  }

  std::vector<Imp*> pending;
  while (true) {
    DetachNested(*pImp, pending);
    // What is left below pImp is at most one level deep.
    delete pImp;
    if (pending.empty()) return;
    pImp = pending.back();
    pending.pop_back();
  }
}

// Moves the values of the non-empty objects and arrays directly below imp into
// pending, leaving their elements empty (null) for their destruction.
inline void UnknownElement::DetachNested(Imp& imp, std::vector<Imp*>& pending) {
  const auto detach = [&pending](UnknownElement& element) {
    if (!IsOpenContainer(*element.m_pImp)) return;
    pending.push_back(element.m_pImp);
    element.m_pImp = nullptr;
  };
  try {
    if (imp.Type() == TYPE_ARRAY) {
      Array& array = static_cast<Imp_T<Array>&>(imp).m_Element;
      for (Array::iterator it = array.Begin(); it != array.End(); ++it) detach(*it);
    } else if (imp.Type() == TYPE_OBJECT) {
      Object& object = static_cast<Imp_T<Object>&>(imp).m_Element;
      for (Object::iterator it = object.Begin(); it != object.End(); ++it) detach(it->element);
    }
  } catch (const std::bad_alloc&) {
    // No room for the list: what was not detached is deleted the recursive way.
  }
}

// A non-empty object or array: a value with a level below it.
inline bool UnknownElement::IsOpenContainer(const Imp& imp) {
  switch (imp.Type()) {
    case TYPE_OBJECT:
      return !static_cast<const Imp_T<Object>&>(imp).m_Element.Empty();
    case TYPE_ARRAY:
      return !static_cast<const Imp_T<Array>&>(imp).m_Element.Empty();
    default:
      return false;
  }
}

// Fills `copy`, an empty container, with a deep copy of `original`. A failure leaves
// `copy` holding a partial but complete tree, which its owner releases.
template <typename ContainerT>
void UnknownElement::CopyTree(const ContainerT& original, ContainerT& copy) {
  CopiesDue due;
  CopyLevel(original, copy, due);
  while (!due.empty()) {
    const UnknownElement& from = *due.back().first;
    UnknownElement& to = *due.back().second;
    due.pop_back();
    if (from.Type() == TYPE_OBJECT) {
      CopyLevel(from.CastTo<Object>(), to.ConvertTo<Object>(), due);
    } else {
      CopyLevel(from.CastTo<Array>(), to.ConvertTo<Array>(), due);
    }
  }
}

// Copies one level: scalars and empty containers whole; a nested container is
// appended empty and queued. Containers only grow at their end, so the queued
// elements stay where they are.
inline void UnknownElement::CopyLevel(const Object& original, Object& copy, CopiesDue& due) {
  copy.Reserve(copy.m_Members.size() + original.m_Members.size());
  for (const Object::Member& member : original.m_Members) {
    if (IsOpenContainer(*member.element.m_pImp)) {
      // Named before it is linked in and entered in the index.
      Object::Members node(1);
      node.front().name = member.name;
      copy.m_Members.splice(copy.m_Members.end(), node);
      copy.Enter(std::prev(copy.m_Members.end()), 0);
      OpenCopy(member.element, copy.m_Members.back().element, due);
    } else {
      copy.m_Members.push_back(member);
      copy.Enter(std::prev(copy.m_Members.end()), 0);
    }
  }
}

inline void UnknownElement::CopyLevel(const Array& original, Array& copy, CopiesDue& due) {
  for (const UnknownElement& element : original.m_Elements) {
    if (IsOpenContainer(*element.m_pImp)) {
      copy.m_Elements.emplace_back();
      OpenCopy(element, copy.m_Elements.back(), due);
    } else {
      copy.m_Elements.push_back(element);
    }
  }
}

// `copy` (a Null) becomes an empty container of the kind of `original`, due to be filled.
inline void UnknownElement::OpenCopy(const UnknownElement& original, UnknownElement& copy, CopiesDue& due) {
  if (original.Type() == TYPE_OBJECT) {
    copy.ConvertTo<Object>();
  } else {
    copy.ConvertTo<Array>();
  }
  due.emplace_back(&original, &copy);
}

template <typename ContainerT>
bool UnknownElement::EqualTrees(const ContainerT& left, const ContainerT& right) {
  ComparisonsDue due;
  if (!EqualLevel(left, right, due)) return false;
  while (!due.empty()) {
    const UnknownElement& l = *due.back().first;
    const UnknownElement& r = *due.back().second;
    due.pop_back();
    const bool bEqual = l.Type() == TYPE_OBJECT ? EqualLevel(l.CastTo<Object>(), r.CastTo<Object>(), due)
                                                : EqualLevel(l.CastTo<Array>(), r.CastTo<Array>(), due);
    if (!bEqual) return false;
  }
  return true;
}

// Compares one level: sizes, names and scalars now; nested containers of the same
// kind are queued.
inline bool UnknownElement::EqualLevel(const Object& left, const Object& right, ComparisonsDue& due) {
  if (left.m_Members.size() != right.m_Members.size()) return false;
  Object::const_iterator itRight = right.m_Members.begin();
  for (const Object::Member& member : left.m_Members) {
    if (member.name != itRight->name || !EqualValue(member.element, itRight->element, due)) return false;
    ++itRight;
  }
  return true;
}

inline bool UnknownElement::EqualLevel(const Array& left, const Array& right, ComparisonsDue& due) {
  if (left.m_Elements.size() != right.m_Elements.size()) return false;
  Array::const_iterator itRight = right.m_Elements.begin();
  for (const UnknownElement& element : left.m_Elements) {
    if (!EqualValue(element, *itRight, due)) return false;
    ++itRight;
  }
  return true;
}

inline bool UnknownElement::EqualValue(const UnknownElement& left, const UnknownElement& right, ComparisonsDue& due) {
  const ElementType type = left.Type();
  if (type != TYPE_OBJECT && type != TYPE_ARRAY) return left == right;
  if (right.Type() != type) return false;
  due.emplace_back(&left, &right);
  return true;
}

// ---- Object ----

inline Object::Member::Member() {}

inline Object::Member::Member(const std::string& nameIn, const UnknownElement& elementIn)
    : name(nameIn), element(elementIn) {}

inline bool Object::Member::operator==(const Member& member) const {
  return name == member.name && element == member.element;
}

// Matches a member by its name, byte for byte.
class Object::Finder {
 public:
  explicit Finder(const std::string& name) : m_name(name) {}
  bool operator()(const Member& member) const { return member.name == m_name; }

 private:
  const std::string& m_name;
};

inline Object::Object() {}

inline Object::Object(const std::string& str) { Parse(str); }

inline Object::Object(const Object& object) : BaseElement<Object>(object) { UnknownElement::CopyTree(object, *this); }

inline Object::Object(Object&& object) noexcept
    : BaseElement<Object>(object), m_Members(std::move(object.m_Members)), m_Index(std::move(object.m_Index)) {
  // Both are left empty: an index may never outlive its members.
  object.m_Members.clear();
  object.m_Index.clear();
}

inline Object& Object::operator=(const Object& object) {
  // `object` may live inside this one: copied before the old members go.
  Object copy(object);
  m_Members.swap(copy.m_Members);
  m_Index.swap(copy.m_Index);
  return *this;
}

inline Object& Object::operator=(Object&& object) noexcept {
  // `object` may live inside this one: taken before the old members go.
  Object taken(std::move(object));
  m_Members.swap(taken.m_Members);
  m_Index.swap(taken.m_Index);
  return *this;
}

inline Object::iterator Object::Begin() { return m_Members.begin(); }
inline Object::iterator Object::End() { return m_Members.end(); }
inline Object::const_iterator Object::Begin() const { return m_Members.begin(); }
inline Object::const_iterator Object::End() const { return m_Members.end(); }

inline size_t Object::Size() const { return m_Members.size(); }
inline bool Object::Empty() const { return m_Members.empty(); }

inline Object::iterator Object::Find(const std::string& name) {
  size_t nHash = 0;
  return Locate<iterator>(*this, name, nHash);
}

inline Object::const_iterator Object::Find(const std::string& name) const {
  size_t nHash = 0;
  return Locate<const_iterator>(*this, name, nHash);
}

inline Object::iterator Object::Insert(const Member& member, iterator itWhere) {
  size_t nHash = 0;
  if (Locate<iterator>(*this, member.name, nHash) != End()) {
    throw Exception("Object member already exists: " + member.name);
  }
  Reserve(m_Members.size() + 1);
  const iterator it = m_Members.insert(itWhere, member);
  Enter(it, nHash);
  return it;
}

inline Object::iterator Object::Insert(const Member& member) { return Insert(member, End()); }

inline UnknownElement& Object::operator[](const std::string& name) {
  size_t nHash = 0;
  const iterator it = Locate<iterator>(*this, name, nHash);
  if (it != End()) return it->element;
  // Known to be absent: appended without a second search.
  Reserve(m_Members.size() + 1);
  m_Members.emplace_back(name);
  Enter(std::prev(m_Members.end()), nHash);
  return m_Members.back().element;
}

inline const UnknownElement& Object::operator[](const std::string& name) const {
  const_iterator it = Find(name);
  if (it == End()) throw Exception("Object member not found: " + name);
  return it->element;
}

inline size_t Object::HashOf(const std::string& name) noexcept {
  const size_t nHash = std::hash<std::string>()(name);
  return nHash != 0 ? nHash : 1;
}

template <typename IteratorT, typename ObjectT>
IteratorT Object::Locate(ObjectT& object, const std::string& name, size_t& nHash) {
  if (object.m_Index.empty()) {
    const Finder finder(name);
    IteratorT it = object.m_Members.begin();
    while (it != object.m_Members.end() && !finder(*it)) ++it;
    return it;
  }
  if (nHash == 0) nHash = HashOf(name);
  const Slot& slot = object.m_Index[object.Probe(name, nHash)];
  if (slot.nHash == 0) return object.m_Members.end();
  return slot.itMember;
}

inline size_t Object::Probe(const std::string& name, size_t nHash) const noexcept {
  // Linear probing: the entries of colliding names follow each other, and a free
  // entry ends every run.
  const size_t nMask = m_Index.size() - 1;
  size_t n = nHash & nMask;
  while (m_Index[n].nHash != 0 && (m_Index[n].nHash != nHash || m_Index[n].itMember->name != name)) {
    n = (n + 1) & nMask;
  }
  return n;
}

inline void Object::Place(Index& index, size_t nHash, iterator itMember) noexcept {
  const size_t nMask = index.size() - 1;
  size_t n = nHash & nMask;
  while (index[n].nHash != 0) n = (n + 1) & nMask;
  index[n].nHash = nHash;
  index[n].itMember = itMember;
}

inline void Object::Reserve(size_t nMembers) {
  if (m_Index.empty() ? nMembers <= s_nLinearMembers : nMembers <= m_Index.size() / 2) return;
  size_t nSlots = m_Index.empty() ? 4 * s_nLinearMembers : 2 * m_Index.size();
  while (nSlots / 2 < nMembers) nSlots *= 2;
  Index index(nSlots);
  if (m_Index.empty()) {
    for (iterator it = m_Members.begin(); it != m_Members.end(); ++it) Place(index, HashOf(it->name), it);
  } else {
    for (const Slot& slot : m_Index) {
      if (slot.nHash != 0) Place(index, slot.nHash, slot.itMember);
    }
  }
  m_Index.swap(index);
}

inline void Object::Enter(iterator itMember, size_t nHash) noexcept {
  if (!m_Index.empty()) Place(m_Index, nHash != 0 ? nHash : HashOf(itMember->name), itMember);
}

inline size_t Object::Anticipate(const std::string& name) const noexcept {
  if (m_Index.empty()) return 0;
  const size_t nHash = HashOf(name);
#if defined(__GNUC__)
  __builtin_prefetch(&m_Index[nHash & (m_Index.size() - 1)]);
#endif
  return nHash;
}

inline bool Object::Link(Members& nodes, iterator itWhere, size_t nHash) {
  if (Locate<iterator>(*this, nodes.front().name, nHash) != End()) return false;
  Reserve(m_Members.size() + 1);
  const iterator it = nodes.begin();
  m_Members.splice(itWhere, nodes, it);
  Enter(it, nHash);
  return true;
}

inline bool Object::operator==(const Object& object) const { return UnknownElement::EqualTrees(*this, object); }

inline ElementType Object::Type() const { return TYPE_OBJECT; }

// ---- Array ----

inline Array::Array() {}

inline Array::Array(const std::string& str) { Parse(str); }

inline Array::Array(const Array& array) : BaseElement<Array>(array) { UnknownElement::CopyTree(array, *this); }

inline Array& Array::operator=(const Array& array) {
  // `array` may live inside this one: copied before the old elements go.
  Array copy(array);
  m_Elements.swap(copy.m_Elements);
  return *this;
}

inline Array::iterator Array::Begin() { return m_Elements.begin(); }
inline Array::iterator Array::End() { return m_Elements.end(); }
inline Array::const_iterator Array::Begin() const { return m_Elements.begin(); }
inline Array::const_iterator Array::End() const { return m_Elements.end(); }

inline size_t Array::Size() const { return m_Elements.size(); }
inline bool Array::Empty() const { return m_Elements.empty(); }

inline Array::iterator Array::Insert(const UnknownElement& element, iterator itWhere) {
  return m_Elements.insert(itWhere, element);
}

inline Array::iterator Array::Insert(const UnknownElement& element) {
  m_Elements.push_back(element);
  return m_Elements.end() - 1;
}

inline void Array::Resize(size_t newSize) { m_Elements.resize(newSize); }

inline UnknownElement& Array::operator[](size_t index) {
  if (index >= m_Elements.size()) {
    // Also keeps index + 1 from wrapping around.
    if (index >= m_Elements.max_size()) throw std::length_error("Array index too large");
    m_Elements.resize(index + 1);
  }
  return m_Elements[index];
}

inline const UnknownElement& Array::operator[](size_t index) const {
  if (index >= m_Elements.size()) throw Exception("Array out of bounds");
  return m_Elements[index];
}

inline bool Array::operator==(const Array& array) const { return UnknownElement::EqualTrees(*this, array); }

inline ElementType Array::Type() const { return TYPE_ARRAY; }

// ---- LevelCursor ----

inline LevelCursor::LevelCursor(const Object* pObjectIn, const Array* pArrayIn) : pObject(pObjectIn), pArray(pArrayIn) {
  if (pObject != nullptr) {
    itMember = pObject->Begin();
  } else {
    itElement = pArray->Begin();
  }
}

inline bool LevelCursor::AtEnd() const {
  return pObject != nullptr ? itMember == pObject->End() : itElement == pArray->End();
}

inline const UnknownElement& LevelCursor::Current() const {
  return pObject != nullptr ? itMember->element : *itElement;
}

// ---- Number, Boolean, String and Null ----

template <typename DataTypeT>
TrivialType_T<DataTypeT>::TrivialType_T(const DataTypeT& t) : m_tValue(t) {}

template <typename DataTypeT>
TrivialType_T<DataTypeT>::operator DataTypeT&() {
  return m_tValue;
}

template <typename DataTypeT>
TrivialType_T<DataTypeT>::operator const DataTypeT&() const {
  return m_tValue;
}

template <typename DataTypeT>
DataTypeT& TrivialType_T<DataTypeT>::Value() {
  return m_tValue;
}

template <typename DataTypeT>
const DataTypeT& TrivialType_T<DataTypeT>::Value() const {
  return m_tValue;
}

template <typename DataTypeT>
bool TrivialType_T<DataTypeT>::operator==(const TrivialType_T<DataTypeT>& trivial) const {
  return m_tValue == trivial.m_tValue;
}

template <typename DataTypeT>
ElementType TrivialType_T<DataTypeT>::Type() const {
  static_assert(std::is_same<DataTypeT, double>::value || std::is_same<DataTypeT, bool>::value ||
                    std::is_same<DataTypeT, std::string>::value,
                "a trivial element holds a double, a bool or a std::string");
  return std::is_same<DataTypeT, double>::value ? TYPE_NUMBER
         : std::is_same<DataTypeT, bool>::value ? TYPE_BOOLEAN
                                                : TYPE_STRING;
}

inline bool Null::operator==(const Null&) const { return true; }

inline ElementType Null::Type() const { return TYPE_NULL; }

}  // namespace json

// The text operations need the reader and the writer, which need the element
// definitions above.
#include "reader.h"
#include "writer.h"

namespace json {

template <typename ElementTypeT>
void BaseElement<ElementTypeT>::Load(std::istream& istr) {
  Reader::Read(static_cast<ElementTypeT&>(*this), istr);
}

template <typename ElementTypeT>
void BaseElement<ElementTypeT>::Dump(std::ostream& ostr, bool compact) const {
  Writer::Write(static_cast<const ElementTypeT&>(*this), ostr, compact);
}

template <typename ElementTypeT>
void BaseElement<ElementTypeT>::Parse(const std::string& str) {
  if (str.empty()) return;
  std::istringstream istr(str);
  Load(istr);
}

template <typename ElementTypeT>
std::string BaseElement<ElementTypeT>::Pack(bool compact) const {
  std::ostringstream ostr;
  // Member texts are signed: numbers are written in the classic locale whatever
  // the program's global locale is.
  ostr.imbue(std::locale::classic());
  Dump(ostr, compact);
  return ostr.str();
}

inline void UnknownElement::Dump(std::ostream& ostr, bool compact) const {
  if (Type() == TYPE_STRING) {
    Writer::WriteString(CastTo<String>(), ostr);
    ostr.flush();
  } else {
    Writer::WriteMemberText(*this, ostr, compact);
  }
}

}  // namespace json
