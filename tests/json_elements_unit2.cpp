// The second translation unit of the element test program: it instantiates the
// whole module once more, so the program links only when every definition in the
// headers may appear in several units. It includes the writer first, the first
// unit the element model.
#include <string>

#include "json/json.h"
#include "json/writer.h"

// Parses, copies, compares and writes a text in this unit.
std::string PackedInSecondUnit(const std::string& text, bool compact) {
  json::UnknownElement element;
  element.Parse(text);
  const json::UnknownElement copy(element);
  if (!(copy == element)) return "copy differs";
  return copy.Pack(compact);
}

std::string MarshalledInSecondUnit(const std::string& text) { return CJson(text).Marshal('&'); }
