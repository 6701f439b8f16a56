// Error texts of the SDK library: one format for every failure the library raises.
//
//   "[unit:function:number][kind]:name(value):name(value)" + appendix
//
// The appendix is the platform's word on the failure: errno's text (errstr) or the
// newest OpenSSL error of the thread (crypto_errstr, private to the crypto unit).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Writes ":errno(%u):error(%s)" for a non-zero errno into `error` (at most len - 1
// characters); writes nothing and returns 0 when errno is 0. Leaves errno as it is.
size_t errstr(char* error, size_t len);

// The type of an appendix function: errstr, or the crypto unit's OpenSSL appendix.
typedef size_t (*errstr_f)(char* error, size_t len);

// Builds one message: `fmt` formatted with `_func_` for its first "%s" and `args`
// for the rest, one trailing ':' dropped, then the appendix.
template <typename... _args_t>
std::string errfmt(errstr_f errstr, const char* _func_, const char* fmt, _args_t... args) {
  // The appendix is read first, so that errno and OpenSSL's queue show as they stood
  // at the failing place, before this function allocates or formats anything.
  char appendix[4096] = {0};
  errstr(appendix, sizeof appendix);

  int need = std::snprintf(nullptr, 0, fmt, _func_, args...);
  std::string text;
  if (need > 0) {
    text.resize(static_cast<size_t>(need) + 1);
    int done = std::snprintf(&text[0], text.size(), fmt, _func_, args...);
    size_t len = done > 0 ? static_cast<size_t>(done) : 0;
    if (len > text.size() - 1) len = text.size() - 1;
    // Formats that end with a pair followed by ':' lose that one colon.
    if (len != 0 && text[len - 1] == ':') --len;
    text.resize(len);
  }
  text.append(appendix);
  return text;
}

// Builds the message and throws it as `_except_t`; the one way a throw site raises.
template <typename _except_t, typename... _args_t>
[[noreturn]] void errthrow(errstr_f appendix, const char* _func_, const char* fmt, _args_t... args) {
  throw _except_t(errfmt(appendix, _func_, fmt, args...));
}
