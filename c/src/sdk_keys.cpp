// The exported key-pair functions: new pairs, the public key and the address of a
// private key, and pair checks. Keys are secp256k1, their texts base64.
#include <openssl/crypto.h>

#include <cstring>
#include <string>
#include <utility>

#include "crypto.h"
#include "sdk_frame.h"

namespace {

const char s_curve[] = "secp256k1";

// A buffer that holds a private key, in bytes or as text: wiped before its memory
// is given back.
class secret_buffer : public crypto::buffer {
 public:
  explicit secret_buffer(crypto::buffer&& bytes) : crypto::buffer(std::move(bytes)) {}
  secret_buffer(const secret_buffer&) = delete;
  secret_buffer& operator=(const secret_buffer&) = delete;
  ~secret_buffer() {
    if (!empty()) OPENSSL_cleanse(&(*this)[0], size());
  }
};

// Writes `text` into a zero-filled output buffer of `size` bytes, leaving at least
// its last byte zero.
void put_text(char* out, size_t size, const std::string& text) {
  std::memcpy(out, text.data(), text.size() < size ? text.size() : size - 1);
}

// Imports the private key text `pPrvkey` into `ec`.
void set_prvkey_text(crypto::ecdsa& ec, const char* pPrvkey) {
  const secret_buffer text(crypto::buffer(sdk::text_of(pPrvkey), crypto::buffer::base64));
  ec.set_prvkey(text);
}

// The public key text of the private key text `pPrvkey`.
std::string pubkey_text(const char* pPrvkey) {
  crypto::ecdsa ec(s_curve);
  set_prvkey_text(ec, pPrvkey);
  ec.com_pubkey();
  return ec.get_pubkey().code(crypto::buffer::base64);
}

}  // namespace

extern "C" {

int GeneratePairkey(char* pPrvkey, char* pPubkey) {
  return sdk::boundary([&] {
    sdk::require_out(pPrvkey, "GeneratePairkey", "pPrvkey");
    sdk::require_out(pPubkey, "GeneratePairkey", "pPubkey");
    sdk::clear_out(pPrvkey, ZELKORA_PRVKEY_SIZE, "GeneratePairkey", "pPrvkey");
    sdk::clear_out(pPubkey, ZELKORA_PUBKEY_SIZE, "GeneratePairkey", "pPubkey");
    crypto::ecdsa ec(s_curve);
    ec.generate();
    {
      const secret_buffer prvkey(ec.get_prvkey());
      const secret_buffer text(prvkey.code(crypto::buffer::base64));
      put_text(pPrvkey, ZELKORA_PRVKEY_SIZE, text);
    }
    put_text(pPubkey, ZELKORA_PUBKEY_SIZE, ec.get_pubkey().code(crypto::buffer::base64));
    return 0;
  });
}

int GeneratePubkeyByPrvkey(const char* pPrvkey, char* pPubkey) {
  return sdk::boundary([&] {
    sdk::clear_out(pPubkey, ZELKORA_PUBKEY_SIZE, "GeneratePubkeyByPrvkey", "pPubkey");
    put_text(pPubkey, ZELKORA_PUBKEY_SIZE, pubkey_text(pPrvkey));
    return 0;
  });
}

int GenerateAddrByPrvkey(const char* pPrvkey, char* pAddr) {
  return sdk::boundary([&] {
    sdk::clear_out(pAddr, ZELKORA_ADDR_SIZE, "GenerateAddrByPrvkey", "pAddr");
    // The address format has one home; its failures leave their text in s_error.
    return GenerateAddrByPubkey(pubkey_text(pPrvkey).c_str(), pAddr);
  });
}

int CheckPairkey(const char* pPrvkey, const char* pPubkey) {
  return sdk::boundary([&] {
    crypto::ecdsa ec(s_curve);
    set_prvkey_text(ec, pPrvkey);
    // The given point itself is checked against the scalar; none is derived.
    ec.set_pubkey(crypto::buffer(sdk::text_of(pPubkey), crypto::buffer::base64));
    return ec.check() ? 0 : 1;
  });
}

}  // extern "C"
