// The strconv unit: the process-wide choice of the local multibyte charset and
// the converters between it, UCS-2 and UTF-8 over the platform's iconv.
//
// The multibyte charset is the name last selected with util::set_charset, or the
// codeset of the locale in force while nothing has been selected. Each conversion
// reads that choice once and opens and closes its own iconv descriptor, so any
// number of threads may convert at once. Every failure is a standard exception
// with an errfmt text.
#pragma once

#include <cstddef>
#include <string>

namespace util {

// Selects the accepted charset named exactly `_charset` (no case folding, no
// trimming). A name that is not accepted, the empty name and a null pointer throw
// std::invalid_argument and leave the earlier choice in force.
void set_charset(const char* _charset);

// True when the `size` bytes at `src` are well-formed UTF-8; a zero byte where a
// character would start ends the check with true. A null `src` or a `size` of 0
// throws std::invalid_argument.
bool code_chk_u8(const void* src, size_t size);

// The converters: each replaces `dest` with the `size` bytes at `src` converted
// from the first encoding named to the second (mbs: the multibyte charset, u16:
// UCS-2 in the platform's byte order, u8: UTF-8). A null `src` or a `size` of 0
// throws std::invalid_argument; a failed conversion throws std::runtime_error.
// code_mbs_u8 copies input that already is well-formed UTF-8; code_u8_mbs copies
// input that is not.
void code_mbs_u8(const void* src, size_t size, std::string& dest);
void code_u8_mbs(const void* src, size_t size, std::string& dest);
void code_u16_u8(const void* src, size_t size, std::string& dest);
void code_u16_mbs(const void* src, size_t size, std::string& dest);
void code_u8_u16(const void* src, size_t size, std::string& dest);
void code_mbs_u16(const void* src, size_t size, std::string& dest);

// One direction of conversion. It holds no descriptor and no buffer, so one
// object may be used by several threads at once.
class strconv {
 public:
  // A fixed underlying type: values outside the three encodings may be stored;
  // code() answers them with an empty text.
  enum code_t : int { mbs = 0, utf16 = 1, utf8 = 2 };

  strconv(code_t from, code_t to);

  // The `size` bytes at `src` converted from m_from to m_to; a copy when the two
  // are equal. Converter exceptions pass through.
  std::string code(const char* src, size_t size) const;
  std::string code(const std::string& src) const;

 private:
  const code_t m_from;
  const code_t m_to;
};

}  // namespace util
