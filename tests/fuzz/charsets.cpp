// Fuzz target: the charset converters with "GBK" and with "UTF-8" selected, and
// code_chk_u8 against a reference check of well-formed UTF-8 written from the
// table of well-formed byte sequences.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "strconv.h"

namespace {

// Well-formed UTF-8 by the table of byte ranges: for each lead range, the range
// of the second byte; the third and fourth are 80..BF. A zero byte where a
// character would start ends the text.
bool reference_u8(const unsigned char* p, size_t size) {
  struct row {
    unsigned char lead_lo, lead_hi, second_lo, second_hi;
    size_t count;
  };
  static const row rows[] = {
      {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
      {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
      {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  size_t i = 0;
  while (i < size) {
    if (p[i] == 0) return true;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const row* match = nullptr;
    for (const row& r : rows) {
      if (p[i] >= r.lead_lo && p[i] <= r.lead_hi) match = &r;
    }
    if (match == nullptr || size - i < match->count) return false;
    if (p[i + 1] < match->second_lo || p[i + 1] > match->second_hi) return false;
    for (size_t k = 2; k < match->count; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    }
    i += match->count;
  }
  return true;
}

typedef void (*convert_f)(const void* src, size_t size, std::string& dest);

const convert_f s_converters[] = {
    util::code_mbs_u8, util::code_u8_mbs, util::code_u16_u8, util::code_u16_mbs, util::code_u8_u16, util::code_mbs_u16,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte: charset and converter; the rest is the text.
  util::set_charset((data[0] & 0x80) ? "UTF-8" : "GBK");
  const unsigned char* text = data + 1;
  const size_t textsize = size - 1;

  if (util::code_chk_u8(text, textsize) != reference_u8(text, textsize)) std::abort();

  std::string dest;
  try {
    s_converters[(data[0] & 0x7F) % 6](text, textsize, dest);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
