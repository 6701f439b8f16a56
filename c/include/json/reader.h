// The JSON reader: a scanner cuts the whole text into tokens, then a parser
// builds the element from them.
// The JSON module needs C++17 (std::from_chars).
//
// The element model includes this header itself once its classes are complete,
// so the guard comes after that include: a translation unit that includes this
// header first goes through the element model, which comes back here.
#include "elements.h"

#ifndef ZELKORA_JSON_READER_H
#define ZELKORA_JSON_READER_H

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace json {

class Reader {
 public:
  // A position in the text; lines and offsets count from 0.
  struct Location {
    Location();

    std::uint32_t m_nLine;        // line feeds read
    std::uint32_t m_nLineOffset;  // characters read since the last line feed
    std::uint32_t m_nDocOffset;   // characters read since the start
  };

  // A character-level fault, at the location of the offending character.
  class ScanException : public Exception {
   public:
    ScanException(const std::string& sMessage, const Location& locError);

    Location m_locError;
  };

  // A token-level fault, with the locations of the offending token.
  class ParseException : public Exception {
   public:
    ParseException(const std::string& sMessage, const Location& locTokenBegin, const Location& locTokenEnd);

    Location m_locTokenBegin;
    Location m_locTokenEnd;
  };

  // Each reads one complete JSON text of the element's kind from istr. Objects
  // and arrays are added to what the element already holds.
  static void Read(Object& object, std::istream& istr);
  static void Read(Array& array, std::istream& istr);
  static void Read(String& string, std::istream& istr);
  static void Read(Number& number, std::istream& istr);
  static void Read(Boolean& boolean, std::istream& istr);
  static void Read(Null& null, std::istream& istr);
  static void Read(UnknownElement& unknown, std::istream& istr);

 private:
  struct Token {
    enum Type {
      TOKEN_OBJECT_BEGIN = 0,   // {
      TOKEN_OBJECT_END = 1,     // }
      TOKEN_ARRAY_BEGIN = 2,    // [
      TOKEN_ARRAY_END = 3,      // ]
      TOKEN_NEXT_ELEMENT = 4,   // ,
      TOKEN_MEMBER_ASSIGN = 5,  // :
      TOKEN_STRING = 6,         // the decoded text, without quotes
      TOKEN_NUMBER = 7,         // the raw run of number characters
      TOKEN_BOOLEAN = 8,        // true or false
      TOKEN_NULL = 9,           // null
    };

    Type nType;
    std::string sValue;
    Location locBegin;
    Location locEnd;
  };

  // The tokens in chunks of at most s_nChunkTokens: a large text's tokens then need
  // no block of tens of megabytes, which the allocator would map afresh for every
  // read and the system fault in page by page.
  static constexpr size_t s_nChunkTokens = 1024;
  typedef std::vector<std::vector<Token>> Tokens;

  class InputStream;
  class TokenStream;

  template <typename ElementTypeT>
  static void Read_i(ElementTypeT& element, std::istream& istr);

  void Scan(Tokens& tokens, InputStream& inputStream);
  // A new token at the end of the last chunk, or of a new one when that is full.
  static Token& AddToken(Tokens& tokens, const InputStream& inputStream);

  void EatWhiteSpace(InputStream& inputStream);
  void MatchString(std::string& string, InputStream& inputStream);
  void MatchNumber(std::string& sNumber, InputStream& inputStream);
  void MatchExpectedString(const std::string& sExpected, InputStream& inputStream);

  void Parse(UnknownElement& element, TokenStream& tokenStream);
  void Parse(Object& object, TokenStream& tokenStream);
  void Parse(Array& array, TokenStream& tokenStream);
  void Parse(String& string, TokenStream& tokenStream);
  void Parse(Number& number, TokenStream& tokenStream);
  void Parse(Boolean& boolean, TokenStream& tokenStream);
  void Parse(Null& null, TokenStream& tokenStream);

  const std::string& MatchExpectedToken(Token::Type nExpected, TokenStream& tokenStream);
  Token& TakeExpectedToken(Token::Type nExpected, TokenStream& tokenStream);

  // Nested objects and arrays are parsed with a stack of open levels instead of
  // recursion, so deep input costs no thread stack; copies, comparisons, the
  // writer and CJson walk elements the same way. Deeper than s_nMaxDepth is
  // refused.
  static constexpr size_t s_nMaxDepth = 512;
  struct Level;
  typedef std::vector<Level> Levels;

  void ParseLevels(UnknownElement* pValue, Levels& levels, TokenStream& tokenStream);
  UnknownElement* ParseValue(UnknownElement& element, Levels& levels, TokenStream& tokenStream);
  UnknownElement* OpenLevel(Object* pObject, Array* pArray, Levels& levels, TokenStream& tokenStream);
  UnknownElement* NextInLevel(Levels& levels, TokenStream& tokenStream);
  UnknownElement* BeginSlot(Level& level, TokenStream& tokenStream);
  void CloseLevel(Levels& levels, TokenStream& tokenStream);
};

}  // namespace json

#include "reader.inl"

#endif  // ZELKORA_JSON_READER_H
