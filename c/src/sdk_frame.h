// What every exported function shares: the per-thread error text and the
// boundary that turns exceptions into result codes.
#pragma once

#include <cstddef>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "Zelkora_SDK.h"

// The thread's last error text; exported under this name. Its definition
// (Zelkora_SDK.cpp) is protected, which binds the library's own references to it.
extern "C" __thread char s_error[ZELKORA_ERROR_SIZE];

namespace sdk {

// Copies `text` into s_error, cut to ZELKORA_ERROR_SIZE - 1 characters.
inline void set_error(const char* text) {
  size_t n = std::strlen(text);
  if (n > ZELKORA_ERROR_SIZE - 1) n = ZELKORA_ERROR_SIZE - 1;
  std::memcpy(s_error, text, n);
  s_error[n] = '\0';
}

// Refuses a null output buffer. Functions with several outputs check them all
// before the first is written.
inline void require_out(const char* out, const char* func, const char* name) {
  if (out == nullptr) throw std::invalid_argument(std::string(func) + ": the output buffer " + name + " is null");
}

// Zero-fills one fixed-size output buffer; a null one is refused before anything
// is written.
inline void clear_out(char* out, size_t size, const char* func, const char* name) {
  require_out(out, func, name);
  std::memset(out, 0, size);
}

// Text of a zero-terminated input; a null pointer fails as the standard string does.
inline std::string text_of(const char* text) { return std::string(text); }

// Runs `work` (which returns the function's own result) with s_error emptied first;
// any exception becomes -1 with its text in s_error.
template <typename _work_t>
int boundary(_work_t&& work) noexcept {
  s_error[0] = '\0';
  try {
    return work();
  } catch (const std::exception& e) {
    set_error(e.what());
  } catch (...) {
    set_error("unknown exception");
  }
  return -1;
}

}  // namespace sdk
