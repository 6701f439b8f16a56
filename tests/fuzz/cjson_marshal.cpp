// Fuzz target: CJson::Marshal of every object text that parses, with both
// separators the system uses. Member names are written unescaped, so a name
// holding a quote or a backslash need not read back; Marshal must not fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the separator, the rest the object text.
  const char separator = (data[0] & 1) ? '&' : ',';
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    const CJson first(text);
    const std::string signing = first.Marshal(separator);
    // The signing text does not depend on the members' order.
    CJson reversed("");
    for (json::Object::const_iterator it = first.Begin(); it != first.End(); ++it) {
      reversed.Insert(*it, reversed.Begin());
    }
    if (reversed.Marshal(separator) != signing) std::abort();
  } catch (const json::Exception&) {
  }
  return 0;
}
