// The library and the program carry the hardening of distribution builds, read off the
// built files with readelf: a read-only relocation segment, stack protector checks, and
// fortified libc calls in optimized builds without sanitizers. The library binds all its
// symbols at load, so that its relocations are read-only too (full RELRO); the program
// binds lazily, as an immediate binding would resolve the whole library tree of libcurl
// at every start. A packager's build, whose flags carry their own _FORTIFY_SOURCE,
// keeps that level instead of defining it again, and its library is fortified too; its
// stack protector (or none) and -z norelro stay too, wherever the packager set them.
// CTest's BUILD_TESTING=OFF leaves out the tests and the benchmarks. The packagers'
// builds, the compilers' temporary files among them, go into a guarded scratch folder
// and leave nothing when killed.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "run_program.h"
#include "sanitizers.h"
#include "scratch_dir.h"
#include "shell_word.h"

namespace {

namespace fs = std::filesystem;

std::string readelf(const char* option, const char* file) {
  const program_run run = run_program({"/usr/bin/readelf", option, "-W", file});
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

// Whether readelf's list of dynamic symbols takes a fortified libc call (__memcpy_chk, ...).
bool calls_fortified_libc(const std::string& symbols) {
  return std::regex_search(symbols, std::regex(R"(UND __\w+_chk\b)"));
}

// This process's environment without the variables that choose a build's compilers,
// flags and temporary folder, and with `set` ("NAME=value") instead.
std::vector<std::string> build_environment(const std::vector<std::string>& set) {
  static const char* const chosen[] = {"CC=", "CXX=", "CFLAGS=", "CXXFLAGS=", "CPPFLAGS=", "LDFLAGS=", "TMPDIR="};
  std::vector<std::string> env = set;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool drop = false;
    for (const char* name : chosen) drop = drop || entry.rfind(name, 0) == 0;
    if (!drop) env.push_back(entry);
  }
  return env;
}

// A packager's build in a guarded scratch folder: the build trees, and the compilers'
// temporary files (its TMPDIR), whose guard's pipe cmake and every compiler hold.
class packager_scratch {
 public:
  packager_scratch() : dir_("build_hardening", true), tmp_(dir_ / "tmp") { fs::create_directory(tmp_); }
  fs::path operator/(const std::string& name) const { return dir_ / name; }
  // The environment of a build: `set` ("NAME=value") and the temporary folder.
  std::vector<std::string> env(std::vector<std::string> set = {}) const {
    set.push_back("TMPDIR=" + tmp_.string());
    return build_environment(set);
  }

 private:
  peers::scratch_dir dir_;
  fs::path tmp_;
};

// The arguments of a configure of the library alone (or of the project `source` that adds
// it), with the test's cmake, generator and compilers (but a C++ compiler `cxx`, none when
// empty: the environment's), warnings as errors, and neither tests nor benchmarks.
std::vector<std::string> configure_args(const std::string& source, const std::string& dir, const std::string& type,
                                        const std::string& cxx = ZELKORA_CXX_COMPILER) {
  std::vector<std::string> args({ZELKORA_CMAKE, "-S", source, "-B", dir, "-G", ZELKORA_GENERATOR,
                                 "-DCMAKE_C_COMPILER=" ZELKORA_C_COMPILER, "-DCMAKE_BUILD_TYPE=" + type,
                                 "-DZELKORA_WERROR=ON", "-DZELKORA_BUILD_TESTS=OFF", "-DZELKORA_BUILD_BENCH=OFF"});
  if (!cxx.empty()) args.push_back("-DCMAKE_CXX_COMPILER=" + cxx);
  return args;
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
  const packager_scratch scratch;
  const std::string dir = (scratch / "build").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("flags: ") + c.flags + "; Release flags: " + c.release_flags);
    std::filesystem::remove_all(dir);
    std::vector<std::string> args = configure_args(ZELKORA_SOURCE_DIR, dir, "Release");
    for (const char* lang : {"C", "CXX"}) {
      args.push_back(std::string("-DCMAKE_") + lang + "_FLAGS=" + c.flags);
      if (*c.release_flags) args.push_back(std::string("-DCMAKE_") + lang + "_FLAGS_RELEASE=" + c.release_flags);
    }
    const program_run configure = run_program(args, scratch.env());
    ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
    const program_run build =
        run_program({ZELKORA_CMAKE, "--build", dir, "--target", "Zelkora_SDK", "-j", "4"}, scratch.env());
    EXPECT_EQ(build.status, 0) << build.out << build.err;
    EXPECT_EQ((build.out + build.err).find("redefined"), std::string::npos) << build.out << build.err;
    const std::string symbols = readelf("--dyn-syms", (dir + "/" ZELKORA_SDK_FILE_NAME).c_str());
    EXPECT_TRUE(calls_fortified_libc(symbols)) << symbols;
  }
}

// The macros that the compiler defines for a unit of the library as the build in `dir`
// compiles it, written to `macros`: its command (from compile_commands.json), stopped
// after preprocessing. The run's standard error holds the unit's warnings, of a first run
// without -dM, which keeps quiet about a macro defined twice.
program_run unit_macros(const std::string& dir, const std::string& macros, const std::vector<std::string>& env) {
  std::ifstream commands(dir + "/compile_commands.json");
  const nlohmann::json units = nlohmann::json::parse(commands, nullptr, false);
  const std::string unit_file = "/c/src/sdk_keys.cpp";
  for (const auto& unit : units.is_array() ? units : nlohmann::json::array()) {
    const std::string command = unit.value("command", "");
    const std::string file = unit.value("file", "");
    if (command.find("/Zelkora_SDK.dir/") == std::string::npos || file.size() < unit_file.size() ||
        file.compare(file.size() - unit_file.size(), unit_file.size(), unit_file) != 0)
      continue;
    // The command with another output file.
    const size_t out = command.find(" -o ");
    if (out == std::string::npos) break;
    const size_t out_end = command.find(' ', out + 4);
    const auto writing = [&](const std::string& output) {
      return command.substr(0, out + 4) + shell_word(output) + command.substr(out_end);
    };
    return run_program({"/bin/sh", "-c",
                        "cd " + shell_word(unit.value("directory", "")) + " && " + writing("/dev/null") + " -E && " +
                            writing(macros) + " -E -dM"},
                       env);
  }
  program_run none;
  none.err = "no command of the library's unit " + unit_file + " in " + dir + "/compile_commands.json";
  return none;
}

// The value of _FORTIFY_SOURCE ("" when undefined) and the stack protector's macros that
// are defined, in the output of -dM.
std::pair<std::string, std::string> hardening_macros(const std::string& macros_file) {
  std::ifstream in(macros_file);
  std::string fortify, protector;
  const std::set<std::string> protectors = {"__SSP__", "__SSP_STRONG__", "__SSP_ALL__", "__SSP_EXPLICIT__"};
  for (std::string word, name, value; in >> word >> name && std::getline(in, value);) {
    if (name == "_FORTIFY_SOURCE") fortify = value.substr(std::min(value.find_first_not_of(' '), value.size()));
    if (protectors.count(name) != 0) protector += (protector.empty() ? "" : " ") + name;
  }
  return {fortify, protector};
}

// What a packager chose stays, wherever it chose it: in the flags of every build type
// or of one, in the compiler command, in a compiler that defines it itself, in a parent
// project's options (a generator expression among them), in LDFLAGS. Each row is read off
// the compiler's macros for a unit of the library, preprocessed with warnings as errors
// (another definition of ours would fail it, "redefined"), and the row that turns the
// hardening off is built: the library and the program, read with readelf.
TEST(build_hardening, packager_hardening_choices_are_kept) {
  SKIP_UNDER_SANITIZER("a sanitizer build is not fortified; the normal build checks the packager's");
  enum compiler { cache, environment_with_definition, wrapper };
  const struct {
    const char* what;
    const char* flags;       // CMAKE_<LANG>_FLAGS
    const char* type;        // the build type
    const char* type_flags;  // the build type's flags; empty: its defaults
    compiler cxx;            // how the C++ compiler is given
    const char* parent;      // a parent project's add_compile_options, or none
    const char* ldflags;     // LDFLAGS, or none
    bool built;              // also built and read with readelf
    const char* fortify;     // _FORTIFY_SOURCE as the compiler sees it
    const char* protector;   // the stack protector's macro
  } cases[] = {
      {"no packager's choice", "", "Release", "", cache, "", "", false, "2", "__SSP_STRONG__"},
      {"-fstack-protector-all in the flags", "-O2 -fstack-protector-all", "Release", "", cache, "", "", false, "2",
       "__SSP_ALL__"},
      {"-fno-stack-protector in the flags", "-O2 -fno-stack-protector", "Release", "", cache, "", "", false, "2", ""},
      {"-fstack-protector in the Release flags", "", "Release", "-O2 -DNDEBUG -fstack-protector", cache, "", "", false,
       "2", "__SSP__"},
      {"CXX with -D_FORTIFY_SOURCE=3", "", "Release", "", environment_with_definition, "", "", false, "3",
       "__SSP_STRONG__"},
      {"a compiler that defines level 3 and protects explicitly itself", "", "Release", "", wrapper, "", "", false, "3",
       "__SSP_EXPLICIT__"},
      {"a parent project's options", "", "Release", "", cache,
       "$<$<COMPILE_LANGUAGE:CXX>:-D_FORTIFY_SOURCE=3> -fno-stack-protector", "", false, "3", ""},
      {"hardening off in the flags and LDFLAGS", "-fno-stack-protector", "Debug", "-O0", cache, "", "-Wl,-z,norelro",
       true, "", ""},
  };
  const packager_scratch scratch;
  const std::string wrapper_path = (scratch / "c++-wrapper").string();
  std::ofstream(wrapper_path) << "#!/bin/sh\nexec " << shell_word(ZELKORA_CXX_COMPILER)
                              << " -D_FORTIFY_SOURCE=3 -fstack-protector-explicit \"$@\"\n";
  fs::permissions(wrapper_path, fs::perms::owner_all);
  const std::string parent = (scratch / "parent").string();
  const std::string dir = (scratch / "build").string();
  const std::string macros = (scratch / "macros").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    std::string source = ZELKORA_SOURCE_DIR;
    if (*c.parent) {
      source = parent;
      fs::create_directories(parent);
      std::ofstream(parent + "/CMakeLists.txt")
          << "cmake_minimum_required(VERSION 3.21)\nproject(packager_parent LANGUAGES C CXX)\nadd_compile_options("
          << c.parent << ")\nadd_subdirectory([==[" << ZELKORA_SOURCE_DIR << "]==] zelkora)\n";
    }
    std::vector<std::string> env;
    if (*c.ldflags) env.push_back(std::string("LDFLAGS=") + c.ldflags);
    if (c.cxx == environment_with_definition) env.push_back("CXX=" ZELKORA_CXX_COMPILER " -D_FORTIFY_SOURCE=3");
    std::vector<std::string> args = configure_args(source, dir, c.type,
                                                   c.cxx == cache     ? ZELKORA_CXX_COMPILER
                                                   : c.cxx == wrapper ? wrapper_path
                                                                      : "");
    args.push_back("-DCMAKE_EXPORT_COMPILE_COMMANDS=ON");
    std::string type_upper = c.type;
    for (char& ch : type_upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const std::string lang : {"C", "CXX"}) {
      args.push_back("-DCMAKE_" + lang + "_FLAGS=" + c.flags);
      if (*c.type_flags) args.push_back("-DCMAKE_" + lang + "_FLAGS_" + type_upper + "=" + c.type_flags);
    }
    const program_run configure = run_program(args, scratch.env(env));
    ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
    const program_run unit = unit_macros(dir, macros, scratch.env());
    EXPECT_EQ(unit.status, 0) << unit.out << unit.err;
    EXPECT_EQ(unit.err.find("redefined"), std::string::npos) << unit.err;
    const auto [fortify, protector] = hardening_macros(macros);
    EXPECT_EQ(fortify, c.fortify);
    EXPECT_EQ(protector, c.protector);
    if (!c.built) continue;
    const program_run build = run_program(
        {ZELKORA_CMAKE, "--build", dir, "--target", "Zelkora_SDK", "zelkora_cli", "-j", "4"}, scratch.env());
    ASSERT_EQ(build.status, 0) << build.out << build.err;
    const std::string sub = *c.parent ? "/zelkora/" : "/";
    for (const std::string& file : {dir + sub + ZELKORA_SDK_FILE_NAME, dir + sub + "zelkora_cli"}) {
      SCOPED_TRACE(file);
      EXPECT_EQ(readelf("--program-headers", file.c_str()).find("GNU_RELRO"), std::string::npos);
      const std::string symbols = readelf("--dyn-syms", file.c_str());
      EXPECT_FALSE(std::regex_search(symbols, std::regex(R"(UND __stack_chk_fail\b)"))) << symbols;
    }
  }
}

// CTest's BUILD_TESTING=OFF, as Homebrew, Nix and Spack pass it, leaves out the tests and
// the benchmarks, and so what they need: a configure where none of it can be found
// passes, with no test. The project's own switches, given, still set them up.
TEST(build_hardening, build_testing_off_leaves_out_tests_and_benchmarks) {
  const struct {
    const char* switches;
    const char* missing;  // the package the configure fails for, or none
  } cases[] = {
      {"", ""},
      {"-DZELKORA_BUILD_TESTS=ON", "GTest"},
      {"-DZELKORA_BUILD_BENCH=ON", "benchmark"},
  };
  const packager_scratch scratch;
  const std::string dir = (scratch / "build").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("BUILD_TESTING=OFF ") + c.switches);
    fs::remove_all(dir);
    std::vector<std::string> args({ZELKORA_CMAKE, "-S", ZELKORA_SOURCE_DIR, "-B", dir, "-G", ZELKORA_GENERATOR,
                                   "-DCMAKE_C_COMPILER=" ZELKORA_C_COMPILER,
                                   "-DCMAKE_CXX_COMPILER=" ZELKORA_CXX_COMPILER, "-DBUILD_TESTING=OFF"});
    for (const char* package : {"GTest", "SQLite3", "nlohmann_json", "benchmark"})
      args.push_back(std::string("-DCMAKE_DISABLE_FIND_PACKAGE_") + package + "=ON");
    if (*c.switches) args.push_back(c.switches);
    const program_run configure = run_program(args, scratch.env());
    if (*c.missing) {
      EXPECT_NE(configure.status, 0) << configure.out;
      EXPECT_NE(configure.err.find(std::string("CMAKE_DISABLE_FIND_PACKAGE_") + c.missing + " is enabled"),
                std::string::npos)
          << configure.err;
      continue;
    }
    ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
    const std::string ctest = (fs::path(ZELKORA_CMAKE).parent_path() / "ctest").string();
    const program_run tests = run_program({ctest, "--test-dir", dir, "-N"}, scratch.env());
    EXPECT_NE(tests.out.find("Total Tests: 0"), std::string::npos) << tests.out << tests.err;
    EXPECT_FALSE(fs::exists(dir + "/bench"));
  }
}

// A packager's build leaves nothing when its test's process group is killed (as ctest's
// is by hand or on a timeout) while the compilers run: the test runs as a process group
// of its own, with a folder of this test as its temporary one, and is killed once a
// compiler's temporary file (cc*) is there, inside that folder.
TEST(build_hardening, a_killed_packager_build_leaves_nothing_behind) {
  SKIP_UNDER_SANITIZER("the packager's build runs in the normal build only");
  const peers::scratch_dir tmp("build_hardening_killed", true);
  const auto compiling = [&] {
    // The compilers make and remove their files meanwhile: a listing that fails ends here.
    std::error_code error;
    for (fs::recursive_directory_iterator it(tmp.path(), error), end; !error && it != end; it.increment(error)) {
      std::error_code ignored;
      if (it->path().filename().string().rfind("cc", 0) == 0 && it->is_regular_file(ignored)) return true;
    }
    return false;
  };
  const peers::killed_test killed =
      peers::kill_midway("build_hardening.packager_fortify_level_is_kept", tmp.path(), compiling);
  ASSERT_TRUE(killed.midway) << "no compiler ran in 10 s, or the packager's test ended first; status " << killed.status;
  EXPECT_EQ(killed.left, "") << "left behind";
}

}  // namespace
