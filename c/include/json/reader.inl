// Definitions of the JSON reader; included at the end of reader.h.
#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <limits>
#include <system_error>
#include <type_traits>

namespace json {

namespace detail {

// Converts a complete decimal number text as strtod does in the C locale, whatever
// the process locale is: correctly rounded, and the largest finite double with
// its sign when the magnitude is beyond it.
inline double DecimalToDouble(const char* pBegin, const char* pEnd) {
  double dValue = 0;
  const std::from_chars_result result = std::from_chars(pBegin, pEnd, dValue);
  if (result.ec == std::errc() && result.ptr == pEnd) return dValue;
  // Out of range: strtod tells the clamped overflow from the underflow, whose
  // value (a zero with its sign) from_chars does not give.
  static const locale_t s_cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const std::string sText(pBegin, pEnd);
  dValue = strtod_l(sText.c_str(), nullptr, s_cLocale);
  if (dValue > std::numeric_limits<double>::max()) return std::numeric_limits<double>::max();
  if (dValue < -std::numeric_limits<double>::max()) return -std::numeric_limits<double>::max();
  return dValue;
}

// Reads a double from the start of sValue as a formatted stream extraction in the
// classic locale does; nTaken is the length of the prefix it takes. A prefix that
// strtod cannot use whole (no digit, or an exponent mark without digits) reads as 0.
inline double ExtractDouble(const std::string& sValue, size_t& nTaken) {
  const size_t nSize = sValue.size();
  size_t i = 0;
  if (i < nSize && (sValue[i] == '-' || sValue[i] == '+')) ++i;
  bool bDigits = false;
  bool bPoint = false;
  for (; i < nSize; ++i) {
    const char c = sValue[i];
    if (c >= '0' && c <= '9') {
      bDigits = true;
    } else if (c == '.' && !bPoint) {
      bPoint = true;
    } else {
      break;
    }
  }
  bool bComplete = bDigits;
  if (bDigits && i < nSize && (sValue[i] == 'e' || sValue[i] == 'E')) {
    ++i;
    if (i < nSize && (sValue[i] == '+' || sValue[i] == '-')) ++i;
    bool bExponentDigits = false;
    for (; i < nSize && sValue[i] >= '0' && sValue[i] <= '9'; ++i) bExponentDigits = true;
    bComplete = bExponentDigits;
  }
  nTaken = i;
  if (!bComplete) return 0;
  // from_chars takes no plus sign, strtod does.
  const char* pBegin = sValue.data();
  if (*pBegin == '+') ++pBegin;
  return DecimalToDouble(pBegin, sValue.data() + i);
}

// Appends the code point in UTF-8: one to three bytes up to U+FFFF (a surrogate
// half too), four beyond.
inline void AppendUtf8(std::string& string, unsigned nCode) {
  if (nCode < 0x80) {
    string.push_back(static_cast<char>(nCode));
  } else if (nCode < 0x800) {
    string.push_back(static_cast<char>(0xC0 | (nCode >> 6)));
    string.push_back(static_cast<char>(0x80 | (nCode & 0x3F)));
  } else if (nCode < 0x10000) {
    string.push_back(static_cast<char>(0xE0 | (nCode >> 12)));
    string.push_back(static_cast<char>(0x80 | ((nCode >> 6) & 0x3F)));
    string.push_back(static_cast<char>(0x80 | (nCode & 0x3F)));
  } else {
    string.push_back(static_cast<char>(0xF0 | (nCode >> 18)));
    string.push_back(static_cast<char>(0x80 | ((nCode >> 12) & 0x3F)));
    string.push_back(static_cast<char>(0x80 | ((nCode >> 6) & 0x3F)));
    string.push_back(static_cast<char>(0x80 | (nCode & 0x3F)));
  }
}

}  // namespace detail

// ---- Locations and exceptions ----

inline Reader::Location::Location() : m_nLine(0), m_nLineOffset(0), m_nDocOffset(0) {}

inline Reader::ScanException::ScanException(const std::string& sMessage, const Location& locError)
    : Exception(sMessage), m_locError(locError) {}

inline Reader::ParseException::ParseException(const std::string& sMessage, const Location& locTokenBegin,
                                              const Location& locTokenEnd)
    : Exception(sMessage), m_locTokenBegin(locTokenBegin), m_locTokenEnd(locTokenEnd) {}

// ---- Character input with locations ----

// Reads a good stream through its buffer: the stream's own peek and get would
// build a sentry for every character. The stream's flags end as they would have:
// end-of-file once the end was seen, failure after a get past the end. A stream
// that is not good on entry is read through its own peek and get, which fail
// without reading: the end value, read as the byte 0xFF, and the end-of-file flag
// only when it was set already.
class Reader::InputStream {
 public:
  explicit InputStream(std::istream& iStr) : m_iStr(iStr), m_pBuf(iStr.good() ? iStr.rdbuf() : nullptr) {}

  // Peeks, then answers whether the end-of-file flag is set.
  bool EOS() {
    if (m_pBuf == nullptr) {
      m_iStr.peek();
      return m_iStr.eof();
    }
    if (!Traits::eq_int_type(m_pBuf->sgetc(), Traits::eof())) return false;
    m_iStr.setstate(std::ios_base::eofbit);
    return true;
  }

  char Peek() { return Traits::to_char_type(m_pBuf != nullptr ? m_pBuf->sgetc() : m_iStr.peek()); }

  // Takes one character; at the end of the input it yields the byte 0xFF. The
  // location advances in both cases.
  char Get() {
    const Traits::int_type nChar = m_pBuf != nullptr ? m_pBuf->sbumpc() : m_iStr.get();
    if (m_pBuf != nullptr && Traits::eq_int_type(nChar, Traits::eof())) {
      m_iStr.setstate(std::ios_base::eofbit | std::ios_base::failbit);
    }
    const char c = Traits::to_char_type(nChar);
    ++m_Location.m_nDocOffset;
    if (c == '\n') {
      ++m_Location.m_nLine;
      m_Location.m_nLineOffset = 0;
    } else {
      ++m_Location.m_nLineOffset;
    }
    return c;
  }

  const Location& GetLocation() const { return m_Location; }

  // A guess at the number of tokens from the characters the stream has at hand
  // (all of them for a string stream), so that a short text's tokens take one
  // block of about their size; past a chunk the tokens go into further chunks.
  size_t TokensExpected() const {
    const std::streamsize nAvail = m_pBuf != nullptr ? m_pBuf->in_avail() : 0;
    const size_t nGuess = nAvail > 0 ? static_cast<size_t>(nAvail) / 2 + 16 : 16;
    return nGuess < s_nChunkTokens ? nGuess : s_nChunkTokens;
  }

 private:
  typedef std::istream::traits_type Traits;

  std::istream& m_iStr;
  std::streambuf* m_pBuf;
  Location m_Location;
};

// ---- Token input ----

// No chunk is empty.
class Reader::TokenStream {
 public:
  explicit TokenStream(Tokens& tokens) : m_Tokens(tokens), m_nChunk(0), m_nToken(0) {}

  // Callers test EOS() first.
  Token& Peek() { return m_Tokens[m_nChunk][m_nToken]; }
  Token& Get() {
    Token& token = Peek();
    if (++m_nToken == m_Tokens[m_nChunk].size()) {
      ++m_nChunk;
      m_nToken = 0;
    }
    return token;
  }
  bool EOS() const { return m_nChunk == m_Tokens.size(); }

 private:
  Tokens& m_Tokens;
  size_t m_nChunk;
  size_t m_nToken;
};

// ---- Reading ----

inline void Reader::Read(Object& object, std::istream& istr) { Read_i(object, istr); }
inline void Reader::Read(Array& array, std::istream& istr) { Read_i(array, istr); }
inline void Reader::Read(String& string, std::istream& istr) { Read_i(string, istr); }
inline void Reader::Read(Number& number, std::istream& istr) { Read_i(number, istr); }
inline void Reader::Read(Boolean& boolean, std::istream& istr) { Read_i(boolean, istr); }
inline void Reader::Read(Null& null, std::istream& istr) { Read_i(null, istr); }
inline void Reader::Read(UnknownElement& unknown, std::istream& istr) { Read_i(unknown, istr); }

template <typename ElementTypeT>
void Reader::Read_i(ElementTypeT& element, std::istream& istr) {
  Reader reader;

  // The whole text is scanned before anything is parsed, so the element is left
  // untouched by a scan error anywhere in it.
  Tokens tokens;
  InputStream inputStream(istr);
  reader.Scan(tokens, inputStream);

  TokenStream tokenStream(tokens);
  reader.Parse(element, tokenStream);

  if (!tokenStream.EOS()) {
    const Token& token = tokenStream.Peek();
    throw ParseException("Expected End of token stream; found " + token.sValue, token.locBegin, token.locEnd);
  }
}

// ---- Scanning ----

inline void Reader::Scan(Tokens& tokens, InputStream& inputStream) {
  while (true) {
    EatWhiteSpace(inputStream);
    if (inputStream.EOS()) return;

    Token& token = AddToken(tokens, inputStream);
    token.locBegin = inputStream.GetLocation();

    const char c = inputStream.Peek();
    switch (c) {
      case '{':
        token.nType = Token::TOKEN_OBJECT_BEGIN;
        token.sValue.assign(1, inputStream.Get());
        break;
      case '}':
        token.nType = Token::TOKEN_OBJECT_END;
        token.sValue.assign(1, inputStream.Get());
        break;
      case '[':
        token.nType = Token::TOKEN_ARRAY_BEGIN;
        token.sValue.assign(1, inputStream.Get());
        break;
      case ']':
        token.nType = Token::TOKEN_ARRAY_END;
        token.sValue.assign(1, inputStream.Get());
        break;
      case ',':
        token.nType = Token::TOKEN_NEXT_ELEMENT;
        token.sValue.assign(1, inputStream.Get());
        break;
      case ':':
        token.nType = Token::TOKEN_MEMBER_ASSIGN;
        token.sValue.assign(1, inputStream.Get());
        break;
      case '"':
        token.nType = Token::TOKEN_STRING;
        MatchString(token.sValue, inputStream);
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        token.nType = Token::TOKEN_NUMBER;
        MatchNumber(token.sValue, inputStream);
        break;
      case 't':
        token.nType = Token::TOKEN_BOOLEAN;
        token.sValue = "true";
        MatchExpectedString(token.sValue, inputStream);
        break;
      case 'f':
        token.nType = Token::TOKEN_BOOLEAN;
        token.sValue = "false";
        MatchExpectedString(token.sValue, inputStream);
        break;
      case 'n':
        token.nType = Token::TOKEN_NULL;
        token.sValue = "null";
        MatchExpectedString(token.sValue, inputStream);
        break;
      default:
        throw ScanException(std::string("Unexpected character in stream: ") + c, inputStream.GetLocation());
    }

    token.locEnd = inputStream.GetLocation();
  }
}

inline Reader::Token& Reader::AddToken(Tokens& tokens, const InputStream& inputStream) {
  if (tokens.empty() || tokens.back().size() == tokens.back().capacity()) {
    std::vector<Token> chunk;
    chunk.reserve(tokens.empty() ? inputStream.TokensExpected() : s_nChunkTokens);
    tokens.push_back(std::move(chunk));
  }
  tokens.back().emplace_back();
  return tokens.back().back();
}

inline void Reader::EatWhiteSpace(InputStream& inputStream) {
  // The C locale's six white-space characters, whatever the process locale is.
  while (!inputStream.EOS()) {
    const char c = inputStream.Peek();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') return;
    inputStream.Get();
  }
}

inline void Reader::MatchExpectedString(const std::string& sExpected, InputStream& inputStream) {
  for (const char c : sExpected) {
    // Taken before compared: after a mismatch the location lies just past it.
    if (inputStream.EOS() || inputStream.Get() != c) {
      throw ScanException("Expected string: " + sExpected, inputStream.GetLocation());
    }
  }
}

inline void Reader::MatchString(std::string& string, InputStream& inputStream) {
  MatchExpectedString("\"", inputStream);

  // A high-surrogate escape appended last, as its three bytes, or 0: a low-surrogate
  // escape right after it replaces those bytes by the pair's one code point.
  unsigned nHigh = 0;
  while (!inputStream.EOS() && inputStream.Peek() != '"') {
    const unsigned nHighBefore = nHigh;
    nHigh = 0;
    const char c = inputStream.Get();
    if (c != '\\' || inputStream.EOS()) {
      // Raw control characters and bytes 0x80 to 0xFF alike; a backslash that
      // ends the input stays as it is.
      string.push_back(c);
      continue;
    }

    const char e = inputStream.Get();
    switch (e) {
      case '"':
      case '/':
      case '\\':
        string.push_back(e);
        break;
      case 'b':
        string.push_back('\b');
        break;
      case 'f':
        string.push_back('\f');
        break;
      case 'n':
        string.push_back('\n');
        break;
      case 'r':
        string.push_back('\r');
        break;
      case 't':
        string.push_back('\t');
        break;
      case 'u': {
        // Four digits, taken without testing for the end: there Get yields 0xFF,
        // which is no digit.
        unsigned nCode = 0;
        for (int i = 0; i < 4; ++i) {
          const char h = inputStream.Get();
          unsigned nDigit;
          if (h >= '0' && h <= '9') {
            nDigit = static_cast<unsigned>(h - '0');
          } else if (h >= 'a' && h <= 'f') {
            nDigit = static_cast<unsigned>(h - 'a' + 10);
          } else if (h >= 'A' && h <= 'F') {
            nDigit = static_cast<unsigned>(h - 'A' + 10);
          } else {
            throw ScanException(std::string("Unrecognized hexadecimal character found in string: ") + h,
                                inputStream.GetLocation());
          }
          nCode = nCode * 16 + nDigit;
        }
        if (nHighBefore != 0 && nCode >= 0xDC00 && nCode <= 0xDFFF) {
          // Characters beyond U+FFFF come as such pairs from most JSON writers.
          string.resize(string.size() - 3);
          detail::AppendUtf8(string, 0x10000 + ((nHighBefore - 0xD800) << 10) + (nCode - 0xDC00));
          break;
        }
        // Any other escape, an unpaired half too, is encoded alone.
        detail::AppendUtf8(string, nCode);
        if (nCode >= 0xD800 && nCode <= 0xDBFF) nHigh = nCode;
        break;
      }
      default:
        throw ScanException(std::string("Unrecognized escape sequence found in string: \\") + e,
                            inputStream.GetLocation());
    }
  }

  MatchExpectedString("\"", inputStream);
}

inline void Reader::MatchNumber(std::string& sNumber, InputStream& inputStream) {
  // Any run of the number characters is one token; Parse judges it.
  while (!inputStream.EOS()) {
    const char c = inputStream.Peek();
    if ((c < '0' || c > '9') && c != '.' && c != 'e' && c != 'E' && c != '-' && c != '+') return;
    sNumber.push_back(inputStream.Get());
  }
}

// ---- Parsing ----

// One open object or array. An object's member under way stays out of the
// object, in `pending`, until its value is complete; then its node is linked in
// without copying.
struct Reader::Level {
  Level(Object* pObjectIn, Array* pArrayIn) : pObject(pObjectIn), pArray(pArrayIn), pTokenName(nullptr), nHash(0) {}

  Object* pObject;  // exactly one of the two is set
  Array* pArray;
  Object::Members pending;
  const Token* pTokenName;
  size_t nHash;  // the pending name's, from Object::Anticipate
};

// Growing the level stack moves the levels; pointers into pending members must
// survive that, which only a move (not a copy) of the list guarantees.
static_assert(std::is_nothrow_move_constructible<Object::Members>::value, "the level stack must move its levels");

inline void Reader::Parse(UnknownElement& element, TokenStream& tokenStream) {
  Levels levels;
  ParseLevels(ParseValue(element, levels, tokenStream), levels, tokenStream);
}

inline void Reader::Parse(Object& object, TokenStream& tokenStream) {
  Levels levels;
  ParseLevels(OpenLevel(&object, nullptr, levels, tokenStream), levels, tokenStream);
}

inline void Reader::Parse(Array& array, TokenStream& tokenStream) {
  Levels levels;
  ParseLevels(OpenLevel(nullptr, &array, levels, tokenStream), levels, tokenStream);
}

// pValue is the place of the value due next, or null when the innermost open
// level has just completed a value (or was closed). Returns when no level is open.
inline void Reader::ParseLevels(UnknownElement* pValue, Levels& levels, TokenStream& tokenStream) {
  while (true) {
    while (pValue == nullptr) {
      if (levels.empty()) return;
      pValue = NextInLevel(levels, tokenStream);
    }
    pValue = ParseValue(*pValue, levels, tokenStream);
  }
}

// Reads a scalar into element (and returns null), or opens the object or array
// that begins there (and returns the place of its first value, or null when it
// closed at once). The element is converted to the token's kind first: a value of
// that kind is kept, objects and arrays are added to.
inline UnknownElement* Reader::ParseValue(UnknownElement& element, Levels& levels, TokenStream& tokenStream) {
  // A value is due here: "end" in lower case.
  if (tokenStream.EOS()) throw ParseException("Unexpected end of token stream", Location(), Location());

  const Token& token = tokenStream.Peek();
  switch (token.nType) {
    case Token::TOKEN_OBJECT_BEGIN:
      return OpenLevel(&element.ConvertTo<Object>(), nullptr, levels, tokenStream);
    case Token::TOKEN_ARRAY_BEGIN:
      return OpenLevel(nullptr, &element.ConvertTo<Array>(), levels, tokenStream);
    case Token::TOKEN_STRING:
      Parse(element.ConvertTo<String>(), tokenStream);
      return nullptr;
    case Token::TOKEN_NUMBER:
      Parse(element.ConvertTo<Number>(), tokenStream);
      return nullptr;
    case Token::TOKEN_BOOLEAN:
      Parse(element.ConvertTo<Boolean>(), tokenStream);
      return nullptr;
    case Token::TOKEN_NULL:
      Parse(element.ConvertTo<Null>(), tokenStream);
      return nullptr;
    default:
      throw ParseException("Unexpected token: " + token.sValue, token.locBegin, token.locEnd);
  }
}

inline UnknownElement* Reader::OpenLevel(Object* pObject, Array* pArray, Levels& levels, TokenStream& tokenStream) {
  const Token& tokenOpen =
      TakeExpectedToken(pObject != nullptr ? Token::TOKEN_OBJECT_BEGIN : Token::TOKEN_ARRAY_BEGIN, tokenStream);
  if (levels.size() == s_nMaxDepth) {
    throw ParseException("Maximum nesting depth exceeded", tokenOpen.locBegin, tokenOpen.locEnd);
  }
  levels.emplace_back(pObject, pArray);

  const Token::Type nClose = pObject != nullptr ? Token::TOKEN_OBJECT_END : Token::TOKEN_ARRAY_END;
  if (!tokenStream.EOS() && tokenStream.Peek().nType != nClose) return BeginSlot(levels.back(), tokenStream);
  CloseLevel(levels, tokenStream);
  return nullptr;
}

// The value in the innermost level is complete: an object's member is inserted;
// then either the next value follows a comma, or the level closes.
inline UnknownElement* Reader::NextInLevel(Levels& levels, TokenStream& tokenStream) {
  Level& level = levels.back();
  if (level.pObject != nullptr) {
    // The value is parsed before the name is compared, so an error inside it is
    // reported first.
    if (!level.pObject->Link(level.pending, level.pObject->End(), level.nHash)) {
      throw ParseException("Duplicate object member token: " + level.pending.back().name, level.pTokenName->locBegin,
                           level.pTokenName->locEnd);
    }
  }

  if (!tokenStream.EOS() && tokenStream.Peek().nType == Token::TOKEN_NEXT_ELEMENT) {
    tokenStream.Get();
    return BeginSlot(level, tokenStream);
  }
  CloseLevel(levels, tokenStream);
  return nullptr;
}

// The place of the level's next value: for an object, a new member whose name
// and ':' are read here; for an array, a Null appended at its end and parsed in
// place, so that after a failure the array keeps the element under way.
inline UnknownElement* Reader::BeginSlot(Level& level, TokenStream& tokenStream) {
  if (level.pArray != nullptr) {
    level.pArray->m_Elements.emplace_back();
    return &level.pArray->m_Elements.back();
  }

  level.pending.emplace_back();
  Object::Member& member = level.pending.back();
  Token& tokenName = TakeExpectedToken(Token::TOKEN_STRING, tokenStream);
  // The tokens die with the read: the name is moved, not copied.
  member.name.swap(tokenName.sValue);
  level.pTokenName = &tokenName;
  // The object's index is looked at once the value is read: its entry can be on the
  // way meanwhile.
  level.nHash = level.pObject->Anticipate(member.name);
  MatchExpectedToken(Token::TOKEN_MEMBER_ASSIGN, tokenStream);
  return &member.element;
}

inline void Reader::CloseLevel(Levels& levels, TokenStream& tokenStream) {
  MatchExpectedToken(levels.back().pObject != nullptr ? Token::TOKEN_OBJECT_END : Token::TOKEN_ARRAY_END, tokenStream);
  levels.pop_back();
}

inline void Reader::Parse(String& string, TokenStream& tokenStream) {
  // The tokens die with the read: the text is moved, not copied.
  string.Value().swap(TakeExpectedToken(Token::TOKEN_STRING, tokenStream).sValue);
}

inline void Reader::Parse(Number& number, TokenStream& tokenStream) {
  const Token& token = TakeExpectedToken(Token::TOKEN_NUMBER, tokenStream);
  size_t nTaken = 0;
  const double dValue = detail::ExtractDouble(token.sValue, nTaken);
  if (nTaken < token.sValue.size()) {
    throw ParseException("Unexpected character in NUMBER token: " + token.sValue.substr(nTaken, 1), token.locBegin,
                         token.locEnd);
  }
  number.Value() = dValue;
}

inline void Reader::Parse(Boolean& boolean, TokenStream& tokenStream) {
  boolean.Value() = MatchExpectedToken(Token::TOKEN_BOOLEAN, tokenStream) == "true";
}

inline void Reader::Parse(Null&, TokenStream& tokenStream) { MatchExpectedToken(Token::TOKEN_NULL, tokenStream); }

inline const std::string& Reader::MatchExpectedToken(Token::Type nExpected, TokenStream& tokenStream) {
  return TakeExpectedToken(nExpected, tokenStream).sValue;
}

inline Reader::Token& Reader::TakeExpectedToken(Token::Type nExpected, TokenStream& tokenStream) {
  // A particular token is due here: "End" with a capital.
  if (tokenStream.EOS()) throw ParseException("Unexpected End of token stream", Location(), Location());
  // Taken even when it is of the wrong type.
  Token& token = tokenStream.Get();
  if (token.nType != nExpected) throw ParseException("Unexpected token: " + token.sValue, token.locBegin, token.locEnd);
  return token;
}

}  // namespace json
