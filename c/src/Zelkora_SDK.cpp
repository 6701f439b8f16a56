// The exported C interface: version and error texts, and the address format.
//
// This unit is built twice: into the shared library, and into the command-line
// program with ZELKORA_CLI_BUILD defined, where address derivation also writes its
// two intermediate digests to standard output.
#include <cstdio>

#include "crypto.h"
#include "sdk_frame.h"

// Protected: in the shared library, its own references to the error text resolve to
// this definition, never to a consumer's symbol of the same name. A thread-local
// variable is never copy-relocated into a program, so a consumer that uses the
// exported variable directly still shares this one. In the program's build the
// definition is in the executable itself, where nothing can take its place anyway.
__attribute__((visibility("protected"))) __thread char s_error[ZELKORA_ERROR_SIZE];

namespace {

const char s_version[] = "Zelkora_SDK_V1.1";

// Step 1 of an address: version byte 0x00 and RIPEMD-160 of SHA-256 of the key bytes.
crypto::buffer address_head(const crypto::buffer& pubkey) {
  crypto::buffer step1(std::string(1, '\0'), crypto::buffer::binary);
  step1 += pubkey.hash(crypto::sha256).hash(crypto::ripemd160);
  return step1;
}

#ifdef ZELKORA_CLI_BUILD
void trace_step(const char* name, const crypto::buffer& bytes) {
  std::printf("%s=%s\n", name, bytes.code(crypto::buffer::base16).c_str());
}
#endif

}  // namespace

extern "C" {

const char* GetVersionStr(void) { return s_version; }

const char* GetErrorStr(void) { return s_error; }

int GenerateAddrByPubkey(const char* pPubkey, char* pAddr) {
  return sdk::boundary([&] {
    sdk::clear_out(pAddr, ZELKORA_ADDR_SIZE, "GenerateAddrByPubkey", "pAddr");
    crypto::buffer pubkey = crypto::buffer(sdk::text_of(pPubkey), crypto::buffer::base64).code(crypto::buffer::binary);
    crypto::buffer step1 = address_head(pubkey);
    crypto::buffer step2 = step1.hash(crypto::sha256).hash(crypto::sha256);
#ifdef ZELKORA_CLI_BUILD
    trace_step("step1", step1);
    trace_step("step2", step2);
#endif
    crypto::buffer addr(step1 + step2.substr(0, 4), crypto::buffer::binary);
    std::string text = addr.code(crypto::buffer::base58);
    std::memcpy(pAddr, text.data(), text.size() < ZELKORA_ADDR_SIZE ? text.size() : ZELKORA_ADDR_SIZE - 1);
    return 0;
  });
}

}  // extern "C"
