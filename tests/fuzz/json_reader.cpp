// Fuzz target: the JSON reader into Object, Array and UnknownElement. Any text
// either fails with the module's own exception or parses; a text that parses,
// written compact or indented and read again, gives an equal element, which
// writes the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "json/elements.h"
#include "json/writer.h"

namespace {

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
  for (const bool compact : {true, false}) {
    const std::string text = written(first, compact);
    ElementT again;
    again.Parse(text);
    if (!(again == first)) std::abort();
    if (written(again, compact) != text) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  round_trip<json::Object>(text);
  round_trip<json::Array>(text);
  round_trip<json::UnknownElement>(text);
  return 0;
}
