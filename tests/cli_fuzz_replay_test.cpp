// Replays every seed and reproducer of the fuzz target that runs the program's
// record and answer steps, through the program's own build of the units.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "corpus_replay.h"

extern "C" int fuzz_service_records_one(const uint8_t* data, size_t size);

TEST(CliFuzzReplay, EveryCorpusFilePassesItsTarget) {
  zelkora_test::replay_corpus({"service_records", fuzz_service_records_one});
}
