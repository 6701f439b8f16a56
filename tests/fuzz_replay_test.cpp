// Replays every seed and reproducer of the library's fuzz targets through the
// targets' own code in the normal build.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "corpus_replay.h"

extern "C" {
int fuzz_json_reader_one(const uint8_t* data, size_t size);
int fuzz_cjson_marshal_one(const uint8_t* data, size_t size);
int fuzz_buffer_coders_one(const uint8_t* data, size_t size);
int fuzz_ecdsa_keys_one(const uint8_t* data, size_t size);
int fuzz_ecb_decrypt_one(const uint8_t* data, size_t size);
int fuzz_charsets_one(const uint8_t* data, size_t size);
}

namespace {

const zelkora_test::fuzz_target s_targets[] = {
    {"json_reader", fuzz_json_reader_one},     {"cjson_marshal", fuzz_cjson_marshal_one},
    {"buffer_coders", fuzz_buffer_coders_one}, {"ecdsa_keys", fuzz_ecdsa_keys_one},
    {"ecb_decrypt", fuzz_ecb_decrypt_one},     {"charsets", fuzz_charsets_one},
};

TEST(FuzzReplay, EveryCorpusFilePassesItsTarget) {
  for (const zelkora_test::fuzz_target& target : s_targets) {
    SCOPED_TRACE(target.name);
    zelkora_test::replay_corpus(target);
  }
}

}  // namespace
