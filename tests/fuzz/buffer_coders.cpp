// Fuzz target: the six coders of crypto::buffer. The decoders take arbitrary
// bytes and either throw a standard exception or decode; the encoders' output
// always decodes to the bytes they were given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "crypto.h"

namespace {

typedef bool (*coder_f)(const void* src, size_t size, std::string& dest);

struct coder_pair {
  coder_f encode;
  coder_f decode;
};

const coder_pair s_pairs[] = {
    {crypto::code_b_16, crypto::code_16_b},
    {crypto::code_b_58, crypto::code_58_b},
    {crypto::code_b_64, crypto::code_64_b},
};

// Encodes `bytes` and decodes the text again; the bytes must come back.
void encode_decode(const coder_pair& pair, const std::string& bytes) {
  std::string text;
  std::string back;
  try {
    pair.encode(bytes.data(), bytes.size(), text);
    pair.decode(text.data(), text.size(), back);
  } catch (const std::invalid_argument&) {
    // Empty input is refused by every coder.
    if (!bytes.empty()) std::abort();
    return;
  }
  if (back != bytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const coder_pair& pair = s_pairs[data[0] % 3];
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);

  encode_decode(pair, input);

  std::string decoded;
  try {
    pair.decode(input.data(), input.size(), decoded);
  } catch (const std::exception&) {
    return 0;
  }
  encode_decode(pair, decoded);
  return 0;
}
