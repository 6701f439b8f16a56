// Dispatch on the kind of a JSON element: one Visit per kind, over mutable or
// constant elements. The element model and the writer are built on these.
// The JSON module needs C++17 (std::from_chars).
#ifndef ZELKORA_JSON_VISITOR_H
#define ZELKORA_JSON_VISITOR_H

#include <string>

namespace json {

class Object;
class Array;
class Null;
template <typename DataTypeT>
class TrivialType_T;
typedef TrivialType_T<double> Number;
typedef TrivialType_T<bool> Boolean;
typedef TrivialType_T<std::string> String;

class Visitor {
 public:
  virtual ~Visitor() {}

  virtual void Visit(Array& array) = 0;
  virtual void Visit(Object& object) = 0;
  virtual void Visit(Number& number) = 0;
  virtual void Visit(String& string) = 0;
  virtual void Visit(Boolean& boolean) = 0;
  virtual void Visit(Null& null) = 0;
};

class ConstVisitor {
 public:
  virtual ~ConstVisitor() {}

  virtual void Visit(const Array& array) = 0;
  virtual void Visit(const Object& object) = 0;
  virtual void Visit(const Number& number) = 0;
  virtual void Visit(const String& string) = 0;
  virtual void Visit(const Boolean& boolean) = 0;
  virtual void Visit(const Null& null) = 0;
};

}  // namespace json

#endif  // ZELKORA_JSON_VISITOR_H
