// A text as one word of a /bin/sh command line, for the tests that run outside tools
// through std::system or popen: a checkout or a temporary directory may lie under a
// path with blanks, quotes or dollar signs.
#pragma once

#include <string>

// The text in single quotes, inside which the shell takes every byte as it stands; a
// single quote itself ends the quoted part, is given escaped, and opens a new one.
inline std::string shell_word(const std::string& text) {
  std::string word = "'";
  for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}
