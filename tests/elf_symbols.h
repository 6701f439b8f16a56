// The dynamic symbols that an ELF file defines, as nm lists them: for the tests of what
// the library exports and how its own references bind.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "shell_word.h"

// The names in nm's order, demangled when asked.
inline std::vector<std::string> defined_dynamic_symbols(const std::string& path, bool demangle) {
  std::vector<std::string> names;
  const std::string command = std::string("nm -D --defined-only ") + (demangle ? "-C " : "") + shell_word(path);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[4096];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // "<address> <type> <name>"
    const size_t space = text.find(' ', text.find(' ') + 1);
    if (space != std::string::npos) names.push_back(text.substr(space + 1));
  }
  pclose(pipe);
  return names;
}
