// Fuzz target: key import and verification on arbitrary bytes. set_pubkey,
// set_prvkey and verify either throw a standard exception or succeed; an
// imported private key is a valid key, signs, and its own public key verifies
// the signature.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "crypto.h"

namespace {

// The generator point of secp256k1, compressed: a public key that always loads.
const char s_generator[] = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";

// A private key: when it loads, sign then verify must hold.
void prvkey(const std::string& bytes, const std::string& digest) {
  crypto::ecdsa key("secp256k1");
  try {
    key.set_pubkey(crypto::buffer(s_generator, crypto::buffer::base16));
    key.set_prvkey(crypto::buffer(bytes, crypto::buffer::binary));
    key.get_pubkey();
  } catch (const std::exception&) {
    return;
  }
  // Only scalars 1 .. n-1 load, so every key that loads passes the full key
  // check, signs, and its signature verifies.
  if (!key.check()) std::abort();
  const crypto::buffer signature = key.sign(digest);
  if (!key.verify(digest, signature)) std::abort();
}

// A public key, then a signature over `digest` with that key.
void pubkey_verify(const std::string& bytes, const std::string& signature, const std::string& digest) {
  crypto::ecdsa key("secp256k1");
  try {
    key.set_pubkey(crypto::buffer(bytes, crypto::buffer::binary));
  } catch (const std::exception&) {
    key.set_pubkey(crypto::buffer(s_generator, crypto::buffer::base16));
  }
  try {
    key.verify(digest, crypto::buffer(signature, crypto::buffer::binary));
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte: which check; second: the length of the key part; then the key,
  // then the signature. The digest is fixed, as signing takes it as given.
  const size_t keysize = data[1];
  const char* rest = reinterpret_cast<const char*>(data) + 2;
  const size_t restsize = size - 2;
  const std::string key(rest, keysize < restsize ? keysize : restsize);
  const std::string signature(rest + key.size(), restsize - key.size());
  const std::string digest(32, '\x5a');
  if (data[0] & 1) {
    prvkey(key, digest);
  } else {
    pubkey_verify(key, signature, digest);
  }
  return 0;
}
