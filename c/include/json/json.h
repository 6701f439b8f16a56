// CJson: a JSON object that gives its canonical signing text, independent of the
// order of its members.
#ifndef ZELKORA_JSON_JSON_H
#define ZELKORA_JSON_JSON_H

#include <map>
#include <string>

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
};

inline CJson::CJson(const std::string& str) : json::Object(str) {}

inline std::string CJson::Marshal(char separator) const {
  // The protected operations take the object as non-const and leave it unchanged.
  return Marshal(separator, const_cast<CJson&>(*this));
}

inline std::string CJson::Marshal(char separator, json::Object& object) const {
  std::map<std::string, std::string> texts;
  for (json::Object::iterator it = object.Begin(); it != object.End(); ++it) {
    texts[it->name] = Marshal(separator, it->element);
  }

  std::string result;
  for (std::map<std::string, std::string>::const_iterator it = texts.begin(); it != texts.end(); ++it) {
    if (!result.empty()) result += separator;
    result += it->first;
    result += '=';
    result += it->second;
  }
  return result;
}

inline std::string CJson::Marshal(char separator, json::Array& array) const {
  std::string result;
  for (json::Array::iterator it = array.Begin(); it != array.End(); ++it) {
    const std::string text = Marshal(separator, *it);
    // A "," only where text was written before: leading empty texts add nothing.
    if (!result.empty()) result += ',';
    result += text;
  }
  return result;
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

#endif  // ZELKORA_JSON_JSON_H
