// The library's own references bind to its own definitions: consumers that define a
// function or a variable under one of the library's exported names still get the
// library's results, and a consumer that reads the exported error text directly reads
// the library's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "elf_symbols.h"
#include "run_program.h"
#include "shell_word.h"

namespace {

// The names defined in the dynamic symbol table of the ELF file at `path`, mangled.
std::set<std::string> dynamic_symbols(const std::string& path) {
  const std::vector<std::string> names = defined_dynamic_symbols(path, false);
  return std::set<std::string>(names.begin(), names.end());
}

// The symbols that the dynamic relocations of the ELF file at `path` name, mangled and
// without version or addend.
std::set<std::string> relocated_symbols(const std::string& path) {
  std::set<std::string> names;
  FILE* pipe = popen(("objdump -R " + shell_word(path)).c_str(), "r");
  if (pipe == nullptr) return names;
  char line[4096];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    // "<offset> <type> <symbol>[@version][+addend]"
    char offset[64], type[64], value[4000];
    if (std::sscanf(line, "%63s %63s %3999s", offset, type, value) != 3 || std::string(type).rfind("R_", 0) != 0)
      continue;
    const std::string name(value);
    names.insert(name.substr(0, name.find_first_of("@+")));
  }
  pclose(pipe);
  return names;
}

// The line of `name` in the dynamic symbol table of the ELF file at `path`, as
// readelf shows it.
std::string dynamic_symbol_line(const std::string& path, const std::string& name) {
  std::string found;
  FILE* pipe = popen(("readelf --dyn-syms -W " + shell_word(path)).c_str(), "r");
  if (pipe == nullptr) return found;
  char line[4096];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.size() > name.size() && text.compare(text.size() - name.size() - 1, std::string::npos, " " + name) == 0)
      found = text;
  }
  pclose(pipe);
  return found;
}

TEST(SdkBindingTest, NoReferenceOfTheLibraryGoesThroughItsOwnExportsButTheErrorText) {
  const std::set<std::string> exported = dynamic_symbols(ZELKORA_SDK_LIBRARY);
  ASSERT_FALSE(exported.empty());
  std::set<std::string> own;
  for (const std::string& name : relocated_symbols(ZELKORA_SDK_LIBRARY)) {
    if (exported.count(name)) own.insert(name);
  }
  // The functions are bound when the library is linked. The thread-local error text
  // keeps its module and offset relocations, which the dynamic linker resolves
  // within the library because the symbol is protected.
  EXPECT_EQ(own, std::set<std::string>{"s_error"});
  const std::string s_error = dynamic_symbol_line(ZELKORA_SDK_LIBRARY, "s_error");
  EXPECT_NE(s_error.find(" TLS "), std::string::npos) << s_error;
  EXPECT_NE(s_error.find(" PROTECTED "), std::string::npos) << s_error;
}

struct consumer_case {
  const char* name;
  const char* path;
  // The library's exported names (mangled prefix) that the consumer defines itself;
  // null for a consumer that defines none.
  const char* own_names;
  const char* expected_out;
};

const consumer_case s_consumers[] = {
    {"own crypto::sha256", ZELKORA_BINDING_SHA256, "_ZN6crypto6sha256E",
     "own sha256: 32 zero bytes\n"
     "GenerateAddrByPubkey: 0 1F8yFZ3weRyZg9KT26g1u2VEggR45SLev4\n"},
    {"own char s_error[64]", ZELKORA_BINDING_S_ERROR, "s_error",
     "SetCharset(utf8): -1 [strconv:set_charset:246][invalid_argument]:_charset(utf8):unexists\n"
     "SetCharset(UTF-8): 0 []\n"
     "own s_error: untouched\n"},
    {"reads the exported s_error", ZELKORA_BINDING_READER, nullptr,
     "SetCharset(utf8): -1\n"
     "main thread: same storage [[strconv:set_charset:246][invalid_argument]:_charset(utf8):unexists]\n"
     "other thread: same storage []\n"},
};

TEST(SdkBindingTest, ConsumersGetTheLibrarysOwnResults) {
  const std::set<std::string> exported = dynamic_symbols(ZELKORA_SDK_LIBRARY);
  ASSERT_FALSE(exported.empty());
  for (const consumer_case& c : s_consumers) {
    SCOPED_TRACE(c.name);
    if (c.own_names != nullptr) {
      // The consumer's own definitions are in its dynamic symbol table under exactly
      // the names the library exports, so the dynamic linker would offer them to the
      // library first.
      size_t shared = 0;
      for (const std::string& name : dynamic_symbols(c.path)) {
        if (name.rfind(c.own_names, 0) != 0) continue;
        EXPECT_TRUE(exported.count(name)) << "not a name of the library: " << name;
        ++shared;
      }
      EXPECT_NE(shared, 0u) << "the consumer defines no " << c.own_names;
    }
    const program_run run = run_program({c.path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.expected_out);
  }
}

}  // namespace
