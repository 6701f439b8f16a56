// Definitions of the JSON writer; included at the end of writer.h.
#include <charconv>
#include <ios>
#include <locale>

namespace json {

inline Writer::Writer(std::ostream& ostr, bool compact, bool rawNames)
    : m_ostr(ostr), m_nTabDepth(0), m_bCompact(compact), m_bRawNames(rawNames), m_pLevels(nullptr) {}

inline void Writer::Write(const UnknownElement& elementRoot, std::ostream& ostr, bool compact) {
  Write_i(elementRoot, ostr, compact);
}
inline void Writer::Write(const Object& object, std::ostream& ostr, bool compact) { Write_i(object, ostr, compact); }
inline void Writer::Write(const Array& array, std::ostream& ostr, bool compact) { Write_i(array, ostr, compact); }
inline void Writer::Write(const String& string, std::ostream& ostr, bool ignore) { Write_i(string, ostr, ignore); }
inline void Writer::Write(const Number& number, std::ostream& ostr, bool ignore) { Write_i(number, ostr, ignore); }
inline void Writer::Write(const Boolean& boolean, std::ostream& ostr, bool ignore) { Write_i(boolean, ostr, ignore); }
inline void Writer::Write(const Null& null, std::ostream& ostr, bool ignore) { Write_i(null, ostr, ignore); }

inline void Writer::WriteString(const String& string, std::ostream& ostr) { Write_s(string, ostr); }

inline void Writer::WriteMemberText(const UnknownElement& element, std::ostream& ostr, bool compact) {
  Writer writer(ostr, compact, true);
  writer.Write_i(element);
  ostr.flush();
}

template <typename ElementTypeT>
void Writer::Write_i(const ElementTypeT& element, std::ostream& ostr, bool compact) {
  Writer writer(ostr, compact);
  writer.Write_i(element);
  ostr.flush();
}

inline void Writer::Write_s(const String& string, std::ostream& ostr) {
  Writer writer(ostr, true);
  writer.Write_s(string);
}

// Inside a walk a nested object or array becomes the innermost level.
inline void Writer::Write_i(const Object& object) {
  if (m_pLevels != nullptr) {
    OpenLevel(&object, nullptr, *m_pLevels);
  } else {
    WriteLevels(&object, nullptr);
  }
}

inline void Writer::Write_i(const Array& array) {
  if (m_pLevels != nullptr) {
    OpenLevel(nullptr, &array, *m_pLevels);
  } else {
    WriteLevels(nullptr, &array);
  }
}

inline void Writer::WriteLevels(const Object* pObject, const Array* pArray) {
  Levels levels;
  // Records rarely nest deeper than this: one allocation for the usual document.
  levels.reserve(8);
  OpenLevel(pObject, pArray, levels);
  m_pLevels = &levels;
  while (!levels.empty()) {
    // The innermost level runs on until it ends or a nested object or array opens
    // a level of its own, which moves the levels; that one ends this member or
    // element when it closes.
    if (levels.back().pObject != nullptr ? WriteMembers(levels) : WriteElements(levels)) continue;
    if (!m_bCompact) --m_nTabDepth;
    WriteTabPrefix();
    WriteChar(levels.back().pObject != nullptr ? '}' : ']');
    levels.pop_back();
    if (!levels.empty()) EndValue(levels.back());
  }
  m_pLevels = nullptr;
}

// True when a nested level opened before the innermost object ended.
inline bool Writer::WriteMembers(Levels& levels) {
  const size_t nDepth = levels.size();
  Level& level = levels.back();
  while (level.itMember != level.pObject->End()) {
    const Object::Member& member = *level.itMember++;
    WriteTabPrefix();
    // A name gets the escapes of a string value, so that the text reads back;
    // a member text keeps it as stored.
    WriteChar('"');
    if (m_bRawNames) {
      WriteText(member.name.data(), member.name.size());
    } else {
      WriteEscaped(member.name);
    }
    WriteText("\":", 2);
    Write_i(member.element);
    if (levels.size() != nDepth) return true;
    EndValue(level);
  }
  return false;
}

inline bool Writer::WriteElements(Levels& levels) {
  const size_t nDepth = levels.size();
  Level& level = levels.back();
  while (level.itElement != level.pArray->End()) {
    const UnknownElement& element = *level.itElement++;
    WriteTabPrefix();
    Write_i(element);
    if (levels.size() != nDepth) return true;
    EndValue(level);
  }
  return false;
}

// An empty object or array is written whole ("{}" or "[]" in both forms);
// otherwise its opening is written and it becomes the innermost level.
inline void Writer::OpenLevel(const Object* pObject, const Array* pArray, Levels& levels) {
  if (pObject != nullptr ? pObject->Empty() : pArray->Empty()) {
    WriteText(pObject != nullptr ? "{}" : "[]", 2);
    return;
  }
  WriteChar(pObject != nullptr ? '{' : '[');
  if (!m_bCompact) {
    WriteLineBreak();
    ++m_nTabDepth;
  }
  levels.emplace_back(pObject, pArray);
}

// After a member or element: a comma when another follows, then the indented
// form's line break.
inline void Writer::EndValue(const Level& level) {
  if (!level.AtEnd()) WriteChar(',');
  if (!m_bCompact) WriteLineBreak();
}

inline void Writer::Write_i(const String& stringElement) {
  WriteChar('"');
  Write_s(stringElement);
  WriteChar('"');
}

inline void Writer::Write_i(const Number& numberElement) {
  // Both settings stay on the caller's stream; the floating format is left as it is.
  m_ostr.setf(std::ios_base::dec, std::ios_base::basefield);
  m_ostr.precision(20);

  // With the default floating format, no sign, point or case flags, no width and
  // the classic locale, the stream's insertion gives exactly the %.20g text, which
  // to_chars makes much faster. Any other stream gets the insertion itself.
  const std::ios_base::fmtflags nFlags =
      std::ios_base::floatfield | std::ios_base::showpos | std::ios_base::showpoint | std::ios_base::uppercase;
  if ((m_ostr.flags() & nFlags) == 0 && m_ostr.width() == 0 && m_ostr.getloc() == std::locale::classic()) {
    char sText[40];
    const std::to_chars_result result =
        std::to_chars(sText, sText + sizeof(sText), numberElement.Value(), std::chars_format::general, 20);
    WriteText(sText, static_cast<size_t>(result.ptr - sText));
  } else {
    m_ostr << numberElement.Value();
  }
}

inline void Writer::Write_i(const Boolean& booleanElement) {
  if (booleanElement.Value()) {
    WriteText("true", 4);
  } else {
    WriteText("false", 5);
  }
}

inline void Writer::Write_i(const Null&) { WriteText("null", 4); }

inline void Writer::Write_i(const UnknownElement& unknown) { unknown.Accept(*this); }

inline void Writer::Write_s(const String& stringElement) { WriteEscaped(stringElement.Value()); }

inline void Writer::WriteEscaped(const std::string& s) {
  // Only these seven bytes are escaped: no hexadecimal escapes, no UTF-8 check.
  const char* p = s.data();
  const char* const pEnd = p + s.size();
  const char* pRun = p;
  for (; p != pEnd; ++p) {
    char e;
    switch (*p) {
      case '\b':
        e = 'b';
        break;
      case '\t':
        e = 't';
        break;
      case '\n':
        e = 'n';
        break;
      case '\f':
        e = 'f';
        break;
      case '\r':
        e = 'r';
        break;
      case '"':
        e = '"';
        break;
      case '\\':
        e = '\\';
        break;
      default:
        continue;
    }
    if (p != pRun) WriteText(pRun, static_cast<size_t>(p - pRun));
    const char escape[2] = {'\\', e};
    WriteText(escape, 2);
    pRun = p + 1;
  }
  if (p != pRun) WriteText(pRun, static_cast<size_t>(p - pRun));
}

inline void Writer::Visit(const Array& array) { Write_i(array); }
inline void Writer::Visit(const Object& object) { Write_i(object); }
inline void Writer::Visit(const Number& number) { Write_i(number); }
inline void Writer::Visit(const String& string) { Write_i(string); }
inline void Writer::Visit(const Boolean& boolean) { Write_i(boolean); }
inline void Writer::Visit(const Null& null) { Write_i(null); }

inline void Writer::WriteTabPrefix() {
  static const char s_tabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
  const int nChunk = static_cast<int>(sizeof(s_tabs) - 1);
  for (int n = m_nTabDepth; n > 0; n -= nChunk) WriteText(s_tabs, static_cast<size_t>(n < nChunk ? n : nChunk));
}

inline void Writer::WriteLineBreak() { m_ostr << std::endl; }

inline void Writer::WriteChar(char c) {
  typedef std::ostream::traits_type Traits;
  if (m_ostr.good() && Traits::eq_int_type(m_ostr.rdbuf()->sputc(c), Traits::eof())) {
    m_ostr.setstate(std::ios_base::badbit);
  }
}

inline void Writer::WriteText(const char* pText, size_t nSize) {
  const std::streamsize n = static_cast<std::streamsize>(nSize);
  if (m_ostr.good() && m_ostr.rdbuf()->sputn(pText, n) != n) m_ostr.setstate(std::ios_base::badbit);
}

}  // namespace json
