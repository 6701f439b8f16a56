// The JSON writer: the indented form (one member or element per line, a tab per
// depth, every line break a line feed and a flush) and the compact form (no white
// space at all).
// The JSON module needs C++17 (std::from_chars).
//
// The element model includes this header itself once its classes are complete,
// so the guard comes after that include: a translation unit that includes this
// header first goes through the element model, which comes back here.
#include "elements.h"

#ifndef ZELKORA_JSON_WRITER_H
#define ZELKORA_JSON_WRITER_H

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace json {

class Writer : private ConstVisitor {
 public:
  // Each writes the element in the given form, then flushes ostr.
  static void Write(const UnknownElement& elementRoot, std::ostream& ostr, bool compact);
  static void Write(const Object& object, std::ostream& ostr, bool compact);
  static void Write(const Array& array, std::ostream& ostr, bool compact);
  // A scalar looks the same in both forms.
  static void Write(const String& string, std::ostream& ostr, bool ignore);
  static void Write(const Number& number, std::ostream& ostr, bool ignore);
  static void Write(const Boolean& boolean, std::ostream& ostr, bool ignore);
  static void Write(const Null& null, std::ostream& ostr, bool ignore);

  // The string's escaped characters, without the enclosing quotes.
  static void WriteString(const String& string, std::ostream& ostr);

  // An object or array as a member text (what UnknownElement's Dump writes): as
  // Write, but member names as stored, unescaped. Member texts go into signing
  // texts, which the service builds with the names as they are.
  static void WriteMemberText(const UnknownElement& element, std::ostream& ostr, bool compact);

 private:
  Writer(std::ostream& ostr, bool compact, bool rawNames = false);

  template <typename ElementTypeT>
  static void Write_i(const ElementTypeT& element, std::ostream& ostr, bool compact);
  static void Write_s(const String& string, std::ostream& ostr);

  void Write_i(const Object& object);
  void Write_i(const Array& array);
  void Write_i(const String& stringElement);
  void Write_i(const Number& numberElement);
  void Write_i(const Boolean& booleanElement);
  void Write_i(const Null&);
  void Write_i(const UnknownElement& unknown);
  void Write_s(const String& stringElement);

  void Visit(const Array& array) override;
  void Visit(const Object& object) override;
  void Visit(const Number& number) override;
  void Visit(const String& string) override;
  void Visit(const Boolean& boolean) override;
  void Visit(const Null& null) override;

  // Nested objects and arrays are written from a stack of open levels instead of
  // by recursion, so deep documents need no deep stack.
  typedef LevelCursor Level;
  typedef std::vector<Level> Levels;
  void WriteLevels(const Object* pObject, const Array* pArray);
  bool WriteMembers(Levels& levels);
  bool WriteElements(Levels& levels);
  void OpenLevel(const Object* pObject, const Array* pArray, Levels& levels);
  void EndValue(const Level& level);

  // A string's bytes with the seven escapes, without quotes.
  void WriteEscaped(const std::string& s);
  void WriteTabPrefix();
  void WriteLineBreak();
  // Straight into the stream's buffer: the stream's own put and write would build
  // a sentry for every piece. Nothing is written to a stream that has failed.
  void WriteChar(char c);
  void WriteText(const char* pText, size_t nSize);

  std::ostream& m_ostr;
  int m_nTabDepth;
  bool m_bCompact;
  bool m_bRawNames;   // member names as stored, for member texts
  Levels* m_pLevels;  // the open levels while a walk runs, else null
};

}  // namespace json

#include "writer.inl"

#endif  // ZELKORA_JSON_WRITER_H
