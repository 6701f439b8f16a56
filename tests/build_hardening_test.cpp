// The library and the program carry the hardening of distribution builds, read off the
// built files with readelf: a read-only relocation segment, stack protector checks, and
// fortified libc calls in optimized builds without sanitizers; and no immediate binding.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "run_program.h"

namespace {

std::string readelf(const char* option, const char* file) {
  const program_run run = run_program({"/usr/bin/readelf", option, "-W", file});
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

TEST(build_hardening, library_and_program_are_built_hardened) {
  for (const char* file : {ZELKORA_SDK_PATH, ZELKORA_CLI_PATH}) {
    SCOPED_TRACE(file);
    EXPECT_NE(readelf("--program-headers", file).find("GNU_RELRO"), std::string::npos);
    const std::string dynamic = readelf("--dynamic", file);
    EXPECT_EQ(dynamic.find("BIND_NOW"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find(" NOW"), std::string::npos) << dynamic;
    // Undefined dynamic symbols: what the file takes from libc.
    const std::string symbols = readelf("--dyn-syms", file);
    EXPECT_TRUE(std::regex_search(symbols, std::regex(R"(UND __stack_chk_fail\b)"))) << symbols;
    const bool fortified = std::regex_search(symbols, std::regex(R"(UND __\w+_chk\b)"));
    if (ZELKORA_FORTIFIED) {
      EXPECT_TRUE(fortified) << symbols;
    }
  }
}

}  // namespace
