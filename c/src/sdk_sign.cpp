// The exported text signing functions: the charset choice, and ECDSA signatures
// over the SHA-256 digest of a text's UTF-8 form.
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "crypto.h"
#include "sdk_frame.h"
#include "strconv.h"

namespace {

const char s_curve[] = "secp256k1";

// The note keeps at most ZELKORA_ERROR_SIZE - 1 characters, 18 of them before the
// hexadecimal digits; encoding more bytes than fit would only be cut off again.
const size_t s_note_bytes = (ZELKORA_ERROR_SIZE - 1 - 18 + 1) / 2;

// The length of a caller's text; a negative one is refused before anything reads it.
size_t text_len(int nLen, const char* func) {
  if (nLen < 0)
    throw std::invalid_argument(std::string(func) + ": the text length nLen(" + std::to_string(nLen) + ") is negative");
  return static_cast<size_t>(nLen);
}

// The text as it is signed: its UTF-8 form (valid UTF-8 stays as it is).
std::string utf8_of(const char* pStr, size_t size) {
  return util::strconv(util::strconv::mbs, util::strconv::utf8).code(pStr, size);
}

// The SHA-256 digest of the UTF-8 bytes, which ECDSA signs as its message hash.
crypto::buffer digest_of(const std::string& utf8) {
  crypto::buffer digest(crypto::buffer::binary);
  crypto::sha256(utf8.data(), utf8.size(), digest);
  return digest;
}

// Leaves "sign_src_text_hex(...)" with the signed bytes in hexadecimal in s_error.
void write_note(const std::string& utf8) {
  std::string hex;
  crypto::code_b_16(utf8.data(), std::min(utf8.size(), s_note_bytes), hex);
  std::snprintf(s_error, ZELKORA_ERROR_SIZE, "sign_src_text_hex(%s)", hex.c_str());
}

}  // namespace

extern "C" {

int SetCharset(const char* charset) {
  return sdk::boundary([&] {
    util::set_charset(charset);
    return 0;
  });
}

int SignString(const char* pPrvkey, const char* pStr, int nLen, char* pSign) {
  return sdk::boundary([&] {
    sdk::clear_out(pSign, ZELKORA_SIGN_SIZE, "SignString", "pSign");
    const size_t size = text_len(nLen, "SignString");
    crypto::ecdsa ec(s_curve);
    ec.set_prvkey(crypto::buffer(sdk::text_of(pPrvkey), crypto::buffer::base64));
    const std::string utf8 = utf8_of(pStr, size);
    const std::string sign = ec.sign(digest_of(utf8)).code(crypto::buffer::base64);
    // The note can still fail (an empty UTF-8 form); the signature goes out only
    // once nothing can.
    write_note(utf8);
    sign.copy(pSign, ZELKORA_SIGN_SIZE - 1);
    return 0;
  });
}

int VerifySign(const char* pPubkey, const char* pStr, int nLen, const char* pSign) {
  return sdk::boundary([&] {
    const size_t size = text_len(nLen, "VerifySign");
    crypto::ecdsa ec(s_curve);
    ec.set_pubkey(crypto::buffer(sdk::text_of(pPubkey), crypto::buffer::base64));
    const crypto::buffer sign(sdk::text_of(pSign), crypto::buffer::base64);
    const std::string utf8 = utf8_of(pStr, size);
    const bool result = ec.verify(digest_of(utf8), sign);
    write_note(utf8);
    return result ? 0 : 1;
  });
}

}  // extern "C"

#ifdef ZELKORA_CLI_BUILD
// The program's own digest signing: the caller already has the digest, as
// lowercase hexadecimal text, and it is signed as it stands, without hashing.

namespace {

crypto::buffer digest_of_hex(const char* pStr, size_t size) {
  return crypto::buffer(pStr, size, crypto::buffer::base16).code(crypto::buffer::binary);
}

}  // namespace

extern "C" {

int SignRetString(const char* pPrvkey, const char* pStr, int nLen, char* pSign) {
  return sdk::boundary([&] {
    sdk::clear_out(pSign, ZELKORA_SIGN_SIZE, "SignRetString", "pSign");
    const size_t size = text_len(nLen, "SignRetString");
    crypto::ecdsa ec(s_curve);
    ec.set_prvkey(crypto::buffer(sdk::text_of(pPrvkey), crypto::buffer::base64));
    const std::string sign = ec.sign(digest_of_hex(pStr, size)).code(crypto::buffer::base64);
    // The note shows the digest text itself, not the bytes it stands for; the
    // signature goes out only once the note is written.
    write_note(utf8_of(pStr, size));
    sign.copy(pSign, ZELKORA_SIGN_SIZE - 1);
    return 0;
  });
}

int VerifyRetSign(const char* pPubkey, const char* pStr, int nLen, const char* pSign) {
  return sdk::boundary([&] {
    const size_t size = text_len(nLen, "VerifyRetSign");
    crypto::ecdsa ec(s_curve);
    ec.set_pubkey(crypto::buffer(sdk::text_of(pPubkey), crypto::buffer::base64));
    const crypto::buffer sign(sdk::text_of(pSign), crypto::buffer::base64);
    // The decoded digest bytes are checked, so what SignRetString makes verifies.
    const bool result = ec.verify(digest_of_hex(pStr, size), sign);
    write_note(utf8_of(pStr, size));
    return result ? 0 : 1;
  });
}

}  // extern "C"
#endif
