// The library and the program carry the hardening of distribution builds, read off the
// built files with readelf: a read-only relocation segment, stack protector checks, and
// fortified libc calls in optimized builds without sanitizers. The library binds all its
// symbols at load, so that its relocations are read-only too (full RELRO); the program
// binds lazily, as an immediate binding would resolve the whole library tree of libcurl
// at every start. A packager's build, whose flags carry their own _FORTIFY_SOURCE,
// keeps that level instead of defining it again, and its library is fortified too.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "run_program.h"
#include "sanitizers.h"

namespace {

std::string readelf(const char* option, const char* file) {
  const program_run run = run_program({"/usr/bin/readelf", option, "-W", file});
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

// Whether readelf's list of dynamic symbols takes a fortified libc call (__memcpy_chk, ...).
bool calls_fortified_libc(const std::string& symbols) {
  return std::regex_search(symbols, std::regex(R"(UND __\w+_chk\b)"));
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
    if (ZELKORA_FORTIFIED) {
      EXPECT_TRUE(calls_fortified_libc(symbols)) << symbols;
    }
  }
}

// Distribution flags: Fedora's and Ubuntu's spelling, a level in the flags of the build
// type alone, and a level that replaces the compiler's default. Each row is a build of
// the library alone, with warnings as errors, in a tree of its own; a definition of ours
// beside the packager's would fail it ("_FORTIFY_SOURCE" redefined).
TEST(build_hardening, packager_fortify_level_is_kept) {
  SKIP_UNDER_SANITIZER("a sanitizer build is not fortified; the normal build checks the packager's");
  // The flags of every build type, and those of Release (the build's type) unless empty,
  // which leaves its defaults. CMAKE_<LANG>_FLAGS is always given, so that none comes
  // from CFLAGS or CXXFLAGS of the test's environment.
  const struct {
    const char* flags;
    const char* release_flags;
  } cases[] = {
      {"-O2 -Wp,-D_FORTIFY_SOURCE=3", ""},
      {"", "-O2 -D_FORTIFY_SOURCE=3"},
      {"-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3", ""},
  };
  const std::string dir = ZELKORA_PACKAGER_BUILD_DIR;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("flags: ") + c.flags + "; Release flags: " + c.release_flags);
    std::filesystem::remove_all(dir);
    std::vector<std::string> args({ZELKORA_CMAKE, "-S", ZELKORA_SOURCE_DIR, "-B", dir, "-G", ZELKORA_GENERATOR,
                                   "-DCMAKE_C_COMPILER=" ZELKORA_C_COMPILER,
                                   "-DCMAKE_CXX_COMPILER=" ZELKORA_CXX_COMPILER, "-DCMAKE_BUILD_TYPE=Release",
                                   "-DZELKORA_WERROR=ON", "-DZELKORA_BUILD_TESTS=OFF", "-DZELKORA_BUILD_BENCH=OFF"});
    for (const char* lang : {"C", "CXX"}) {
      args.push_back(std::string("-DCMAKE_") + lang + "_FLAGS=" + c.flags);
      if (*c.release_flags) args.push_back(std::string("-DCMAKE_") + lang + "_FLAGS_RELEASE=" + c.release_flags);
    }
    const program_run configure = run_program(args);
    ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
    const program_run build = run_program({ZELKORA_CMAKE, "--build", dir, "--target", "Zelkora_SDK", "-j", "4"});
    EXPECT_EQ(build.status, 0) << build.out << build.err;
    EXPECT_EQ((build.out + build.err).find("redefined"), std::string::npos) << build.out << build.err;
    const std::string symbols = readelf("--dyn-syms", (dir + "/" ZELKORA_SDK_FILE_NAME).c_str());
    EXPECT_TRUE(calls_fortified_libc(symbols)) << symbols;
  }
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace
