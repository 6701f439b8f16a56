#include "strconv.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "exceptx.h"

namespace {

// The names as literals, so that the table below is built with one allocation of
// exactly its size and each text is made in place.
const char* const s_names[] = {
#include "charsets.inc"
};

}  // namespace

// The accepted charset names. Built when the library is loaded; the compiler
// registers its destructor with this library's handle, so it goes at exit or unload.
static const std::vector<std::string> s_codes(std::begin(s_names), std::end(s_names));

// Position of the selected name in s_codes, or unset. Constant-initialised, so it
// is unset from the moment the library is mapped, before any initialiser runs.
static constexpr size_t s_unset = SIZE_MAX;
static std::atomic_size_t s_index{s_unset};

namespace {

// The current multibyte charset: the selected name, else the locale's codeset.
// Read once per conversion, so a text converts wholly under one charset.
const char* mbs_name() {
  const size_t index = s_index.load();
  return index == s_unset ? nl_langinfo(CODESET) : s_codes[index].c_str();
}

// Owns one iconv descriptor; closing keeps errno, which a pending error text reads.
class iconv_handle {
 public:
  explicit iconv_handle(iconv_t id) : m_id(id) {}
  ~iconv_handle() {
    const int eno = errno;
    iconv_close(m_id);
    errno = eno;
  }
  iconv_handle(const iconv_handle&) = delete;
  iconv_handle& operator=(const iconv_handle&) = delete;
  iconv_t get() const { return m_id; }

 private:
  iconv_t m_id;
};

// Converts `size` bytes at `src` from charset `from` to charset `to` into `buf`.
// Each pass grows the output by (input bytes left + 1) sizing units, so that usual
// texts fit in the first pass; a full output buffer only starts another pass.
// Once the input is taken, a flush call writes what the converter still holds:
// some keep the last character back in case a combining mark follows, stateful
// charsets end with a shift back to their initial state.
template <typename _type_t>
void convto(const char* from, const char* to, const void* src, size_t size, std::string& buf) {
  iconv_t id = iconv_open(to, from);
  if (id == reinterpret_cast<iconv_t>(-1)) {
    errthrow<std::runtime_error>(errstr, "convto",
                                 "[strconv:%s:338][runtime_error]:src(0x%p):size(%zu):conv_id(-1):from(%s):to(%s)", src,
                                 size, from, to);
  }
  iconv_handle conv_id(id);

  char* in = const_cast<char*>(static_cast<const char*>(src));
  size_t left = size;
  size_t len = 0;
  size_t done = 0;
  // Bytes beyond the converted text read as zero, also after a failure.
  buf.clear();
  for (;;) {
    len += (left + 1) * sizeof(_type_t);
    buf.resize(len);
    char* pbuf = &buf[done];
    size_t plen = len - done;
    size_t rc = iconv(conv_id.get(), &in, &left, &pbuf, &plen);
    done = len - plen;
    if (rc != static_cast<size_t>(-1)) {
      rc = iconv(conv_id.get(), nullptr, nullptr, &pbuf, &plen);
      if (rc != static_cast<size_t>(-1)) {
        buf.resize(len - plen);
        return;
      }
      // A flush that runs out of room puts the converter back as it was before
      // the flush, though a later step may already have written part of its
      // output: that part is dropped, and the next pass (no input left, one more
      // unit of room) flushes again.
      std::fill(buf.begin() + done, buf.end() - plen, '\0');
      plen = len - done;
    }
    if (errno != E2BIG) {
      errthrow<std::runtime_error>(errstr, "convto",
                                   "[strconv:%s:352][runtime_error]:src(0x%p):size(%zu):plen(%zu):from(%s):to(%s)",
                                   static_cast<const void*>(in), left, plen, from, to);
    }
  }
}

const char s_utf8[] = "UTF-8";
const char s_ucs2[] = "UCS-2";

}  // namespace

namespace util {

void set_charset(const char* _charset) {
  if (_charset != nullptr) {
    const size_t len = std::strlen(_charset);
    for (size_t i = 0; i < s_codes.size(); ++i) {
      if (s_codes[i].size() == len && std::memcmp(s_codes[i].data(), _charset, len) == 0) {
        s_index.store(i);
        return;
      }
    }
  }
  errthrow<std::invalid_argument>(errstr, "set_charset", "[strconv:%s:246][invalid_argument]:_charset(%s):unexists",
                                  _charset != nullptr ? _charset : "(null)");
}

bool code_chk_u8(const void* src, size_t size) {
  if (src == nullptr || size == 0) {
    errthrow<std::invalid_argument>(errstr, "code_chk_u8", "[strconv:%s:252][invalid_argument]:src(0x%p):size(%zu)",
                                    src, size);
  }
  const unsigned char* p = static_cast<const unsigned char*>(src);
  const unsigned char* const end = p + size;
  while (p != end) {
    const unsigned lead = *p;
    if (lead < 0x80) {
      // Whatever follows a zero byte is not part of the text.
      if (lead == 0) return true;
      ++p;
      continue;
    }
    size_t count;
    uint32_t point;
    uint32_t least;  // the smallest code point that needs `count` bytes
    if (lead >= 0xC0 && lead <= 0xDF) {
      count = 2, point = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      count = 3, point = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
      count = 4, point = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (static_cast<size_t>(end - p) < count) return false;
    for (size_t i = 1; i < count; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      point = (point << 6) | (p[i] & 0x3F);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    p += count;
  }
  return true;
}

void code_mbs_u16(const void* src, size_t size, std::string& dest) {
  if (src == nullptr || size == 0) {
    errthrow<std::invalid_argument>(errstr, "code_mbs_u16", "[strconv:%s:368][invalid_argument]:src(0x%p):size(%zu)",
                                    src, size);
  }
  convto<wchar_t>(mbs_name(), s_ucs2, src, size, dest);
}

void code_u16_mbs(const void* src, size_t size, std::string& dest) {
  if (src == nullptr || size == 0) {
    errthrow<std::invalid_argument>(errstr, "code_u16_mbs", "[strconv:%s:383][invalid_argument]:src(0x%p):size(%zu)",
                                    src, size);
  }
  convto<char>(s_ucs2, mbs_name(), src, size, dest);
}

void code_u16_u8(const void* src, size_t size, std::string& dest) {
  if (src == nullptr || size == 0) {
    errthrow<std::invalid_argument>(errstr, "code_u16_u8", "[strconv:%s:398][invalid_argument]:src(0x%p):size(%zu)",
                                    src, size);
  }
  convto<char>(s_ucs2, s_utf8, src, size, dest);
}

void code_u8_u16(const void* src, size_t size, std::string& dest) {
  if (src == nullptr || size == 0) {
    errthrow<std::invalid_argument>(errstr, "code_u8_u16", "[strconv:%s:411][invalid_argument]:src(0x%p):size(%zu)",
                                    src, size);
  }
  convto<wchar_t>(s_utf8, s_ucs2, src, size, dest);
}

void code_mbs_u8(const void* src, size_t size, std::string& dest) {
  if (src == nullptr || size == 0) {
    errthrow<std::invalid_argument>(errstr, "code_mbs_u8", "[strconv:%s:424][invalid_argument]:src(0x%p):size(%zu)",
                                    src, size);
  }
  // Text that already is UTF-8 is taken as it stands, whatever the charset.
  if (code_chk_u8(src, size)) {
    dest.assign(static_cast<const char*>(src), size);
    return;
  }
  convto<wchar_t>(mbs_name(), s_utf8, src, size, dest);
}

void code_u8_mbs(const void* src, size_t size, std::string& dest) {
  if (src == nullptr || size == 0) {
    errthrow<std::invalid_argument>(errstr, "code_u8_mbs", "[strconv:%s:446][invalid_argument]:src(0x%p):size(%zu)",
                                    src, size);
  }
  // Text that is no UTF-8 is taken to be in the multibyte charset already.
  if (!code_chk_u8(src, size)) {
    dest.assign(static_cast<const char*>(src), size);
    return;
  }
  convto<char>(s_utf8, mbs_name(), src, size, dest);
}

namespace {

typedef void (*convert_f)(const void* src, size_t size, std::string& dest);

// The converter of each (from, to) pair, indexed by strconv::code_t; the
// diagonal is never reached, equal encodings being copied.
const convert_f s_converters[3][3] = {
    {nullptr, code_mbs_u16, code_mbs_u8},
    {code_u16_mbs, nullptr, code_u16_u8},
    {code_u8_mbs, code_u8_u16, nullptr},
};

bool is_code(strconv::code_t code) { return code >= strconv::mbs && code <= strconv::utf8; }

}  // namespace

strconv::strconv(code_t from, code_t to) : m_from(from), m_to(to) {}

std::string strconv::code(const char* src, size_t size) const {
  if (m_from == m_to) return std::string(src, size);
  std::string dest;
  if (is_code(m_from) && is_code(m_to)) s_converters[m_from][m_to](src, size, dest);
  return dest;
}

std::string strconv::code(const std::string& src) const { return code(src.data(), src.size()); }

}  // namespace util
