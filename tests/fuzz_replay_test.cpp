// Replays every seed and reproducer of the fuzz targets through the targets' own
// code in the normal build, so that an input that once failed keeps failing the
// suite until the fault is fixed. A target reports a broken property by
// aborting, which ends this program.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
int fuzz_json_reader_one(const uint8_t* data, size_t size);
int fuzz_cjson_marshal_one(const uint8_t* data, size_t size);
int fuzz_buffer_coders_one(const uint8_t* data, size_t size);
int fuzz_ecdsa_keys_one(const uint8_t* data, size_t size);
int fuzz_ecb_decrypt_one(const uint8_t* data, size_t size);
int fuzz_charsets_one(const uint8_t* data, size_t size);
}

namespace {

struct fuzz_target {
  const char* name;
  int (*one)(const uint8_t* data, size_t size);
};

const fuzz_target s_targets[] = {
    {"json_reader", fuzz_json_reader_one},     {"cjson_marshal", fuzz_cjson_marshal_one},
    {"buffer_coders", fuzz_buffer_coders_one}, {"ecdsa_keys", fuzz_ecdsa_keys_one},
    {"ecb_decrypt", fuzz_ecb_decrypt_one},     {"charsets", fuzz_charsets_one},
};

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> files;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return files;
  while (const dirent* entry = readdir(d)) {
    if (entry->d_name[0] != '.') files.push_back(dir + "/" + entry->d_name);
  }
  closedir(d);
  return files;
}

TEST(FuzzReplay, EveryCorpusFilePassesItsTarget) {
  const char* source = std::getenv("ZELKORA_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  for (const fuzz_target& target : s_targets) {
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
}

}  // namespace
