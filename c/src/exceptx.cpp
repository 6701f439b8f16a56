#include "exceptx.h"

#include <cerrno>
#include <cstring>

size_t errstr(char* error, size_t len) {
  const int _eno = errno;
  if (_eno == 0 || len == 0) return 0;
  int n = std::snprintf(error, len, ":errno(%u):error(%s)", static_cast<unsigned>(_eno), std::strerror(_eno));
  // strerror may itself set errno; the caller's errno must stay as it was.
  errno = _eno;
  return n > 0 ? static_cast<size_t>(n) : 0;
}
