// Member names are written byte for byte, without escapes, so a document whose
// names a string value would escape does not read back. The fuzz targets that
// check a read-back leave such documents out of it.
#ifndef ZELKORA_FUZZ_NAMES_PLAIN_H
#define ZELKORA_FUZZ_NAMES_PLAIN_H

#include <sstream>
#include <string>

#include "json/elements.h"
#include "json/writer.h"

namespace fuzz {

// True when the writer's quoted form of the name is the name between quotes.
inline bool name_plain(const std::string& name) {
  std::ostringstream quoted;
  json::Writer::WriteString(json::String(name), quoted);
  return quoted.str() == '"' + name + '"';
}

// True when every member name in the element, at any depth, is plain.
inline bool names_plain(const json::UnknownElement& element) {
  if (element.Type() == json::TYPE_OBJECT) {
    const json::Object& object = element.CastTo<json::Object>();
    for (json::Object::const_iterator it = object.Begin(); it != object.End(); ++it) {
      if (!name_plain(it->name) || !names_plain(it->element)) return false;
    }
  } else if (element.Type() == json::TYPE_ARRAY) {
    const json::Array& array = element.CastTo<json::Array>();
    for (json::Array::const_iterator it = array.Begin(); it != array.End(); ++it) {
      if (!names_plain(*it)) return false;
    }
  }
  return true;
}

}  // namespace fuzz

#endif
