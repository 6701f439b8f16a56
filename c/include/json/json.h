// CJson: a JSON object that gives its canonical signing text, independent of the
// order of its members.
// The JSON module needs C++17 (std::from_chars).
#ifndef ZELKORA_JSON_JSON_H
#define ZELKORA_JSON_JSON_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "elements.h"

class CJson : public json::Object {
 public:
  // The members of one JSON object text; an empty text gives an empty object.
  // The reader's ScanException or ParseException propagates.
  explicit CJson(const std::string& str);

  // The members sorted by name in byte order, each as name "=" text, joined by
  // `separator`. A nested object gives its own canonical text, an array its
  // elements' texts joined by ",", any other value its member text (Pack(true)).
  // Nothing is quoted or escaped by the join itself.
  std::string Marshal(char separator) const;

 protected:
  // These reach the values through ConvertTo, only ever of the kind they already
  // hold, so nothing is changed.
  std::string Marshal(char separator, json::Object& object) const;
  std::string Marshal(char separator, json::Array& array) const;
  std::string Marshal(char separator, json::UnknownElement& element) const;

 private:
  // Nested objects and arrays are walked with a stack of open levels instead of
  // recursion, so deep documents need no deep stack.
  struct Level;
  static std::string MarshalLevels(char separator, const json::Object* pObject, const json::Array* pArray);
};

inline CJson::CJson(const std::string& str) : json::Object(str) {}

inline std::string CJson::Marshal(char separator) const {
  // The protected operations take the object as non-const and leave it unchanged.
  return Marshal(separator, const_cast<CJson&>(*this));
}

inline std::string CJson::Marshal(char separator, json::Object& object) const {
  return MarshalLevels(separator, &object, nullptr);
}

inline std::string CJson::Marshal(char separator, json::Array& array) const {
  return MarshalLevels(separator, nullptr, &array);
}

inline std::string CJson::Marshal(char separator, json::UnknownElement& element) const {
  switch (element.Type()) {
    case json::TYPE_OBJECT:
      return Marshal(separator, element.ConvertTo<json::Object>());
    case json::TYPE_ARRAY:
      return Marshal(separator, element.ConvertTo<json::Array>());
    default:
      return element.Pack(true);
  }
}

// One open object or array: its value due next and the texts of those done.
struct CJson::Level : json::LevelCursor {
  Level(const json::Object* pObjectIn, const json::Array* pArrayIn) : json::LevelCursor(pObjectIn, pArrayIn) {}

  // Takes the text of the current value and moves past it.
  void Add(std::string&& value) {
    if (pObject != nullptr) {
      // Names are unique in an object; a later entry would replace an earlier one.
      texts[itMember->name] = std::move(value);
      ++itMember;
    } else {
      // A "," only where text was written before: leading empty texts add nothing.
      if (!text.empty()) text += ',';
      text += value;
      ++itElement;
    }
  }

  // An object's pairs in byte order of the names; an array's texts as joined.
  std::string Finish(char separator) {
    if (pArray != nullptr) return std::move(text);
    for (std::map<std::string, std::string>::const_iterator it = texts.begin(); it != texts.end(); ++it) {
      if (!text.empty()) text += separator;
      text += it->first;
      text += '=';
      text += it->second;
    }
    return std::move(text);
  }

  std::map<std::string, std::string> texts;  // an object's texts by name
  std::string text;
};

inline std::string CJson::MarshalLevels(char separator, const json::Object* pObject, const json::Array* pArray) {
  std::vector<Level> levels;
  levels.emplace_back(pObject, pArray);
  while (true) {
    Level& level = levels.back();
    if (level.AtEnd()) {
      std::string text = level.Finish(separator);
      levels.pop_back();
      if (levels.empty()) return text;
      levels.back().Add(std::move(text));
      continue;
    }
    // A nested object or array opens a level (which invalidates `level`); its text
    // goes to this one when it closes.
    const json::UnknownElement& element = level.Current();
    switch (element.Type()) {
      case json::TYPE_OBJECT:
        levels.emplace_back(&element.CastTo<json::Object>(), nullptr);
        break;
      case json::TYPE_ARRAY:
        levels.emplace_back(nullptr, &element.CastTo<json::Array>());
        break;
      default:
        level.Add(element.Pack(true));
        break;
    }
  }
}

#endif  // ZELKORA_JSON_JSON_H
