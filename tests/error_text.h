// Error texts compared by their fixed part: what varies from run to run (addresses,
// the platform's appendix) is masked or cut off.
#pragma once

#include <cstdio>
#include <string>

// A pointer as the error texts show it: "0x", then glibc's "%p" with its own "0x",
// so the texts read "0x0x...".
inline std::string ptr(const void* p) {
  char text[64];
  std::snprintf(text, sizeof text, "0x%p", p);
  return text;
}

// An error text with its run-dependent parts masked: addresses read "0x*" and the
// OpenSSL appendix ":errno(N):error(openssl)". The errno appendix stays as it is.
inline std::string masked(const std::string& text) {
  auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  auto is_upper_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 4, "0x0x") == 0 && i + 4 < text.size() && is_hex(text[i + 4])) {
      out += "0x*";
      for (i += 4; i < text.size() && is_hex(text[i]); ++i) {
      }
    } else {
      out += text[i++];
    }
  }
  // At the very end: ":errno(" digits "):error(error:" eight hex digits ":" ... ")".
  const size_t head = out.rfind(":errno(");
  if (head == std::string::npos || out.back() != ')') return out;
  size_t i = head + 7;
  const size_t digits_at = i;
  while (i < out.size() && out[i] >= '0' && out[i] <= '9') ++i;
  if (i == digits_at || out.compare(i, 14, "):error(error:") != 0) return out;
  i += 14;
  const size_t code_at = i;
  while (i < out.size() && is_upper_hex(out[i])) ++i;
  if (i - code_at != 8 || i >= out.size() || out[i] != ':') return out;
  return out.substr(0, head) + ":errno(N):error(openssl)";
}

// The fixed part of an error text: the platform appendix, when there is one, must
// have the ":errno(N):error(...)" shape and is cut off; any other text stays whole.
inline std::string head_of(const std::string& text) {
  const size_t at = text.find(":errno(");
  if (at == std::string::npos) return text;
  size_t i = at + 7, digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == digits || text.compare(i, 8, "):error(") != 0 || text.back() != ')') return text;
  return text.substr(0, at);
}
