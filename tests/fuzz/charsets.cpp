// Fuzz target: the charset converters under a few selected charsets against a
// reference conversion straight through iconv(3), and code_chk_u8 against a
// reference check of well-formed UTF-8 written from the table of well-formed
// byte sequences.
#include <iconv.h>

#include <cerrno>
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

// The selectable charsets: GBK and UTF-8, then converters that hold the last
// character back and stateful charsets that end with a closing shift. Left out
// are converters of glibc that go wrong when a pass resumes after the output ran
// out of room, whatever the flush does: ISO-2022-CN writes its shift-out byte
// twice, and TSCII loses track of a character that expands to several.
const char* const s_charsets[] = {
    "GBK",         "UTF-8",  "CP1258", "CP1255", "TCVN",       "IBM1390",      "ISO-2022-JP",    "ISO-2022-JP-3",
    "ISO-2022-KR", "IBM930", "IBM933", "UTF-7",  "BIG5-HKSCS", "EUC-JISX0213", "SHIFT_JISX0213", "GB18030",
};
const size_t s_charset_count = sizeof s_charsets / sizeof s_charsets[0];

typedef void (*convert_f)(const void* src, size_t size, std::string& dest);

// How a converter treats its input before it converts: copies UTF-8, copies
// anything but UTF-8, or never copies.
enum copy_t { copy_u8, copy_other, copy_never };

struct converter {
  convert_f convert;
  const char* from;  // null: the selected charset
  const char* to;
  copy_t copy;
};

const converter s_converters[] = {
    {util::code_mbs_u8, nullptr, "UTF-8", copy_u8},    {util::code_u8_mbs, "UTF-8", nullptr, copy_other},
    {util::code_u16_u8, "UCS-2", "UTF-8", copy_never}, {util::code_u16_mbs, "UCS-2", nullptr, copy_never},
    {util::code_u8_u16, "UTF-8", "UCS-2", copy_never}, {util::code_mbs_u16, nullptr, "UCS-2", copy_never},
};

// One iconv(3) call into room for any text of these charsets (a byte gives at
// most 12 bytes of UTF-8), then the call that flushes a held character or the
// shift state. 1 done, 0 failed, -1 out of room after all (no verdict).
int reference_conversion(const char* from, const char* to, const unsigned char* src, size_t size, std::string& dest) {
  const iconv_t id = iconv_open(to, from);
  if (id == reinterpret_cast<iconv_t>(-1)) return 0;
  dest.assign(16 * size + 64, '\0');
  char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(src));
  size_t left = size;
  char* out = &dest[0];
  size_t room = dest.size();
  size_t rc = iconv(id, &in, &left, &out, &room);
  if (rc != static_cast<size_t>(-1)) rc = iconv(id, nullptr, nullptr, &out, &room);
  const int eno = errno;
  iconv_close(id);
  dest.resize(dest.size() - room);
  if (rc != static_cast<size_t>(-1)) return 1;
  return eno == E2BIG ? -1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte: converter (byte % 6) and charset (byte / 6); the rest is the text.
  const converter& c = s_converters[data[0] % 6];
  const char* charset = s_charsets[data[0] / 6 % s_charset_count];
  util::set_charset(charset);
  const unsigned char* text = data + 1;
  const size_t textsize = size - 1;

  const bool u8 = reference_u8(text, textsize);
  if (util::code_chk_u8(text, textsize) != u8) std::abort();

  std::string dest;
  bool converted = true;
  try {
    c.convert(text, textsize, dest);
  } catch (const std::runtime_error&) {
    converted = false;
  }

  std::string expected;
  int verdict = 1;
  if ((c.copy == copy_u8 && u8) || (c.copy == copy_other && !u8)) {
    expected.assign(reinterpret_cast<const char*>(text), textsize);
  } else {
    verdict = reference_conversion(c.from != nullptr ? c.from : charset, c.to != nullptr ? c.to : charset, text,
                                   textsize, expected);
  }
  if (verdict >= 0 && (converted != (verdict == 1) || (converted && dest != expected))) std::abort();
  return 0;
}
