// The library and the program carry the hardening of distribution builds, read off the
// built files with readelf: a read-only relocation segment, stack protector checks, and
// fortified libc calls in optimized builds without sanitizers. The library binds all its
// symbols at load, so that its relocations are read-only too (full RELRO); the program
// binds lazily, as an immediate binding would resolve the whole library tree of libcurl
// at every start.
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
  const struct {
    const char* file;
    bool binds_now;
  } cases[] = {
      {ZELKORA_SDK_PATH, true},
      {ZELKORA_CLI_PATH, false},
  };
  // readelf's lines of the two entries that -z now writes.
  const std::regex flags_bind_now(R"(\(FLAGS\) +.*\bBIND_NOW\b)");
  const std::regex flags_1_now(R"(\(FLAGS_1\) +Flags: .*\bNOW\b)");
  for (const auto& c : cases) {
    const char* file = c.file;
    SCOPED_TRACE(file);
    EXPECT_NE(readelf("--program-headers", file).find("GNU_RELRO"), std::string::npos);
    const std::string dynamic = readelf("--dynamic", file);
    EXPECT_EQ(std::regex_search(dynamic, flags_bind_now), c.binds_now) << dynamic;
    EXPECT_EQ(std::regex_search(dynamic, flags_1_now), c.binds_now) << dynamic;
    // Any other spelling of immediate binding in a file that binds lazily.
    if (!c.binds_now) {
      EXPECT_EQ(dynamic.find("BIND_NOW"), std::string::npos) << dynamic;
      EXPECT_EQ(dynamic.find(" NOW"), std::string::npos) << dynamic;
    }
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
