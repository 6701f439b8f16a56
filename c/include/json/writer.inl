// Definitions of the JSON writer; included at the end of writer.h.
#include <charconv>
#include <ios>
#include <locale>

namespace json {

inline Writer::Writer(std::ostream& ostr, bool compact) : m_ostr(ostr), m_nTabDepth(0), m_bCompact(compact) {}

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

inline void Writer::Write_i(const Object& object) {
  if (object.Empty()) {
    WriteText("{}", 2);
    return;
  }

  WriteChar('{');
  if (!m_bCompact) {
    WriteLineBreak();
    ++m_nTabDepth;
  }

  for (Object::const_iterator it = object.Begin(); it != object.End();) {
    WriteTabPrefix();
    // Names are written as stored, without escapes.
    WriteChar('"');
    WriteText(it->name.data(), it->name.size());
    WriteText("\":", 2);
    Write_i(it->element);
    if (++it != object.End()) WriteChar(',');
    if (!m_bCompact) WriteLineBreak();
  }

  if (!m_bCompact) --m_nTabDepth;
  WriteTabPrefix();
  WriteChar('}');
}

inline void Writer::Write_i(const Array& array) {
  if (array.Empty()) {
    WriteText("[]", 2);
    return;
  }

  WriteChar('[');
  if (!m_bCompact) {
    WriteLineBreak();
    ++m_nTabDepth;
  }

  for (Array::const_iterator it = array.Begin(); it != array.End();) {
    WriteTabPrefix();
    Write_i(*it);
    if (++it != array.End()) WriteChar(',');
    if (!m_bCompact) WriteLineBreak();
  }

  if (!m_bCompact) --m_nTabDepth;
  WriteTabPrefix();
  WriteChar(']');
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

inline void Writer::Write_s(const String& stringElement) {
  // Only these seven bytes are escaped: no hexadecimal escapes, no UTF-8 check.
  const std::string& s = stringElement.Value();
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
