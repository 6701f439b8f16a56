// Replays every file of a fuzz target's seed corpus (tests/fuzz/corpus/<name>)
// through the target's entry point, which the test build renames to
// fuzz_<name>_one. A target reports a broken property by aborting, which ends
// the test program; an input that once failed keeps failing the suite.
#ifndef ZELKORA_TESTS_CORPUS_REPLAY_H
#define ZELKORA_TESTS_CORPUS_REPLAY_H

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zelkora_test {

struct fuzz_target {
  const char* name;
  int (*one)(const uint8_t* data, size_t size);
};

inline std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> files;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return files;
  while (const dirent* entry = readdir(d)) {
    if (entry->d_name[0] != '.') files.push_back(dir + "/" + entry->d_name);
  }
  closedir(d);
  return files;
}

inline void replay_corpus(const fuzz_target& target) {
  const char* source = std::getenv("ZELKORA_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::vector<std::string> files = files_in(std::string(source) + "/tests/fuzz/corpus/" + target.name);
  EXPECT_FALSE(files.empty()) << target.name << " has no corpus";
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(target.one(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  }
}

}  // namespace zelkora_test

#endif
