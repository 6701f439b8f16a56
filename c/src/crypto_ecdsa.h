// EC keys on a named curve (secp256k1 in the SDK) with ECDSA and ECDH.
//
// The free functions eckey_* do the OpenSSL work on a key passed as an untyped
// pointer to an EC_KEY; crypto::ecdsa owns one such key and wraps their results
// in binary buffers. Every failure is a standard exception with an errfmt text.
#pragma once

#include <string>

namespace crypto {

class buffer;

// Makes the key of the curve with OpenSSL short name `name` and stores it in
// *eckey; *eckey is set before the result is checked.
void eckey_new(void** eckey, const std::string& name);
// Frees the key; a null key is ignored.
void eckey_free(void* eckey);
// True when the key passes OpenSSL's full check (it needs a public point; with
// a private scalar too, the two must belong together).
bool eckey_check(const void* eckey);
// The curve's NIST name, or its OpenSSL short name when it has none.
void eckey_get_name(const void* eckey, std::string& name);
// Replaces private scalar and public point with a new random pair.
void eckey_generate(void* eckey);
// The private scalar, big-endian without leading zero bytes.
void eckey_get_prvkey(const void* eckey, std::string& prvkey);
// Sets the private scalar from big-endian bytes (leading zeros allowed); the
// public point is left as it was.
void eckey_set_prvkey(void* eckey, const std::string& prvkey);
// Recomputes the public point from the private scalar, stores it in the key and
// gives its 33-byte compressed SEC 1 form. The key must hold a public point already.
void eckey_get_pubkey(const void* eckey, std::string& pubkey);
// Sets the public point from any SEC 1 encoding (compressed, uncompressed,
// hybrid); the private scalar is left as it was.
void eckey_set_pubkey(void* eckey, const std::string& pubkey);
// Recomputes the public point from the private scalar and stores it in the key.
void eckey_com_pubkey(void* eckey);
// DER ECDSA signature of `data`, which is taken as the digest (not hashed).
void eckey_sign(const void* eckey, const std::string& data, std::string& signature);
// True when `signature` (exactly one DER encoding) is valid for `data` and the
// key's public point; bytes that are no DER ECDSA signature throw.
bool eckey_verify(const void* eckey, const std::string& data, const std::string& signature);
// ECDH: the x coordinate of own private scalar times the peer's public point.
void eckey_shared(const void* eckey, const void* peer, std::string& shared);

// Owns one EC key. Buffer arguments may be in any form; results are binary.
class ecdsa {
 public:
  explicit ecdsa(const std::string& name);
  ~ecdsa();
  ecdsa(const ecdsa&) = delete;
  ecdsa& operator=(const ecdsa&) = delete;

  // The owned EC_KEY, for callers that need OpenSSL directly.
  void* eckey() const { return m_eckey; }
  std::string name() const;
  void generate();
  bool check() const;
  void set_prvkey(const buffer& prvkey);
  buffer get_prvkey() const;
  void set_pubkey(const buffer& pubkey);
  // Also stores the recomputed point in the key, though the object is const.
  buffer get_pubkey() const;
  void com_pubkey();
  buffer sign(const std::string& data) const;
  bool verify(const std::string& data, const buffer& signature) const;
  buffer shared(const ecdsa& peer) const;

 private:
  void* m_eckey;
};

}  // namespace crypto
