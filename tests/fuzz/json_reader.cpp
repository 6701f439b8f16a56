// Fuzz target: the JSON reader into Object, Array and UnknownElement. Any text
// either fails with the module's own exception or parses; a text that parses,
// written compact and read again, gives an equal element and the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "json/elements.h"
#include "json/writer.h"

namespace {

// Member names are written byte for byte, without escapes, so a name that a
// string value would escape does not read back; such documents are left out of
// the round trip (they must still write without failing).
bool names_plain(const json::UnknownElement& element);

bool names_plain(const json::Object& object) {
  for (json::Object::const_iterator it = object.Begin(); it != object.End(); ++it) {
    std::ostringstream quoted;
    json::Writer::WriteString(json::String(it->name), quoted);
    if (quoted.str() != '"' + it->name + '"') return false;
    if (!names_plain(it->element)) return false;
  }
  return true;
}

bool names_plain(const json::Array& array) {
  for (json::Array::const_iterator it = array.Begin(); it != array.End(); ++it) {
    if (!names_plain(*it)) return false;
  }
  return true;
}

bool names_plain(const json::UnknownElement& element) {
  if (element.Type() == json::TYPE_OBJECT) return names_plain(element.CastTo<json::Object>());
  if (element.Type() == json::TYPE_ARRAY) return names_plain(element.CastTo<json::Array>());
  return true;
}

// The writer's own text, quotes around strings included (UnknownElement's Pack
// leaves them out by design).
template <typename ElementT>
std::string written(const ElementT& element, bool compact) {
  std::ostringstream ostr;
  json::Writer::Write(element, ostr, compact);
  return ostr.str();
}

template <typename ElementT>
void round_trip(const std::string& text) {
  ElementT first;
  try {
    first.Parse(text);
  } catch (const json::Exception&) {
    return;
  }
  const std::string compact = written(first, true);
  const std::string indented = written(first, false);
  if (!names_plain(json::UnknownElement(first))) return;

  ElementT second;
  second.Parse(compact);
  if (!(second == first)) std::abort();
  if (written(second, true) != compact) std::abort();
  ElementT third;
  third.Parse(indented);
  if (!(third == first)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  round_trip<json::Object>(text);
  round_trip<json::Array>(text);
  round_trip<json::UnknownElement>(text);
  return 0;
}
