// Symmetric ciphers: known answers, AEAD round trips, padding, capacity, refused
// arguments, the nonce counter and the dump.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/mman.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "crypto.h"
#include "error_text.h"

namespace {

// Reads the text two hex digits at a time. The i + 1 bound drops a trailing odd digit, so "0a1"
// gives the single byte 0x0a. A pair that std::stoi cannot parse throws.
std::string unhex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Writes each byte as two lowercase digits, high half first, so the byte 0x5a becomes "5a".
// Reading through unsigned char keeps c >> 4 within 0..15 for bytes above 0x7f, which keeps the
// digit table index in range.
std::string hex(const void* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    unsigned char c = static_cast<const unsigned char*>(data)[i];
    text.push_back(digits[c >> 4]);
    text.push_back(digits[c & 15]);
  }
  return text;
}
// The same text for the bytes a std::string holds, including any zero bytes inside it.
std::string hex(const std::string& bytes) { return hex(bytes.data(), bytes.size()); }

// Runs `work`, which must throw exactly `_except_t` with the fixed text `head`.
template <typename _except_t, typename _work_t>
void expect_error(_work_t&& work, const std::string& head) {
  // The class check uses typeid, so a derived class fails an expectation of its base:
  // std::overflow_error does not pass for std::runtime_error. An exception not derived from
  // std::exception is not caught here and fails the test through gtest.
  try {
    work();
    ADD_FAILURE() << "no exception; expected " << head;
  } catch (const std::exception& e) {
    EXPECT_EQ(typeid(e), typeid(_except_t)) << e.what();
    EXPECT_EQ(head_of(e.what()), head);
  }
}

// Shows a cipher object's key, IV and EVP cipher.
template <typename _cipher_t>
struct probe : _cipher_t {
  using _cipher_t::_cipher_t;
  // These accessors only read protected members of the cipher class. A test can therefore check
  // what a constructor, a copy or addiv left behind without changing the object.
  const std::string& key() const { return this->m_key; }
  const std::string& iv() const { return this->m_iv; }
  const void* evp() const { return this->m_evp; }
};

// Several tests share this key and block. With AES-128 ECB the block encrypts to the 69c4e0d8...
// head they compare.
const std::string s_fips_key = unhex("000102030405060708090a0b0c0d0e0f");
const std::string s_fips_plain = unhex("00112233445566778899aabbccddeeff");

// Encrypts `plain` with `c` into a buffer of `capacity` bytes; the result is cut
// to the produced length.
std::string encrypt(crypto::symmetry_crypto& c, std::string plain, size_t capacity) {
  // The buffer size is the capacity encrypt may fill. c.cipher views the storage of out, so the
  // cipher text lands in out. encrypt then shrinks the view to the bytes produced, and that size
  // decides the length kept here. plain is a copy whose storage outlives the call.
  std::string out(capacity, '\0');
  c.plain = plain;
  c.cipher = out;
  EXPECT_TRUE(c.encrypt());
  out.resize(c.cipher.size());
  return out;
}

// Decrypts into a buffer of `capacity` bytes; `answer` receives decrypt's result.
std::string decrypt(crypto::symmetry_crypto& c, std::string cipher, size_t capacity, bool& answer) {
  // The same scheme in the other direction: c.plain views out. decrypt's result is handed back
  // rather than asserted, because a failed padding check still yields bytes worth comparing.
  std::string out(capacity, '\0');
  c.cipher = cipher;
  c.plain = out;
  answer = c.decrypt();
  out.resize(c.plain.size());
  return out;
}

TEST(SymmetricCipher, KnownAnswersAndRoundTrip) {
  // FIPS-197 appendix C.1, then the whole padding block; SP 800-67's triple DES
  // example (three independent keys, plain text without padding block shown).
  crypto::aes_128_ecb aes(s_fips_key);
  // A capacity of 64 is more than enough. 16 bytes of data plus a full 16-byte padding block give
  // 32, and only the first block is the published answer.
  std::string c = encrypt(aes, s_fips_plain, 64);
  ASSERT_EQ(c.size(), 32u);
  EXPECT_EQ(hex(c.substr(0, 16)), "69c4e0d86a7b0430d8cdb78070b4c55a");

  crypto::des_ede3_ecb des(unhex("0123456789abcdef23456789abcdef01456789abcdef0123"));
  // Three 8-byte keys make the 24-byte key. The 24 plain bytes are a whole number of 8-byte
  // blocks, so padding adds one more block: 24 + 8 = 32.
  std::string d = encrypt(des, "The qufck brown fox jump", 64);
  ASSERT_EQ(d.size(), 32u);
  EXPECT_EQ(hex(d.substr(0, 24)), "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900");

  bool answer = false;
  // The objects that encrypted now decrypt, so one object serves both directions without a reset.
  // A capacity of 32, the cipher text length, is enough because the padding is removed.
  EXPECT_EQ(decrypt(aes, c, 32, answer), s_fips_plain);
  EXPECT_TRUE(answer);
  EXPECT_EQ(decrypt(des, d, 32, answer), "The qufck brown fox jump");
  EXPECT_TRUE(answer);
}

TEST(SymmetricCipher, PaddedLengths) {
  struct row {
    bool aes;
    size_t plain;
    size_t produced;
  };
  // produced is the plain length rounded up to the next whole block, with at least one padding
  // byte. DES, with 8-byte blocks, turns 1 and 7 into 8 and turns 8 into 16. AES, with 16-byte
  // blocks, turns 15 into 16 and turns 16 and 17 into 32.
  const row rows[] = {{false, 1, 8}, {false, 7, 8}, {false, 8, 16}, {true, 15, 16}, {true, 16, 32}, {true, 17, 32}};
  for (const row& r : rows) {
    crypto::aes_128_ecb aes(s_fips_key);
    crypto::des_ede3_ecb des(std::string(24, 'k'));
    // The cast gives both branches of the conditional the base type, so one reference serves
    // either cipher.
    crypto::symmetry_crypto& c = r.aes ? static_cast<crypto::symmetry_crypto&>(aes) : des;
    std::string plain(r.plain, 'p');
    // plain + 16 always holds the padded result, since padding adds at most one 16-byte block.
    std::string cipher = encrypt(c, plain, r.plain + 16);
    EXPECT_EQ(cipher.size(), r.produced) << r.plain;
    bool answer = false;
    EXPECT_EQ(decrypt(c, cipher, cipher.size(), answer), plain);
    EXPECT_TRUE(answer);
  }
}

TEST(SymmetricCipher, KeyIsCutNeverPadded) {
  // A 20-byte key still yields the FIPS answer, which shows only its first 16 bytes are used.
  std::string key20 = s_fips_key + "tail";
  crypto::aes_128_ecb cut(key20);
  EXPECT_EQ(hex(encrypt(cut, s_fips_plain, 32).substr(0, 16)), "69c4e0d86a7b0430d8cdb78070b4c55a");
  EXPECT_EQ(cut.key_len(), 16u);
  // ECB has no IV, so its IV length is zero.
  EXPECT_EQ(cut.iv_len(), 0u);

  std::string plain(16, 'p'), out(32, '\0');
  // The constructor accepts the 10-byte key. The key is refused only when encrypt or decrypt runs,
  // with a runtime_error naming the size.
  crypto::aes_128_ecb aes(std::string(10, 'k'));
  aes.plain = plain;
  aes.cipher = out;
  expect_error<std::runtime_error>([&] { aes.encrypt(); }, "[crypto:evp_encrypt:1004][crypto_error]:keysize(10)");
  // Swapping the views makes out the cipher input and plain the output for the decrypt check.
  aes.plain = out;
  aes.cipher = plain;
  expect_error<std::runtime_error>([&] { aes.decrypt(); }, "[crypto:evp_decrypt:1068][crypto_error]:keysize(10)");

  // Triple DES needs all 24 key bytes here; a 16-byte key is refused, not extended.
  crypto::des_ede3_ecb des(std::string(16, 'k'));
  des.plain = plain;
  des.cipher = out;
  expect_error<std::runtime_error>([&] { des.encrypt(); }, "[crypto:evp_encrypt:1004][crypto_error]:keysize(16)");
}

TEST(SymmetricCipher, CopiesCarryKeyAndIv) {
  crypto::aes_128_ecb fips(s_fips_key);
  // Copy construction and copy assignment must both carry the key. Each copy reproduces the FIPS
  // answer, including the one that first had an 'x' key.
  crypto::aes_128_ecb copy(fips);
  crypto::aes_128_ecb assigned(std::string(16, 'x'));
  assigned = fips;
  for (crypto::aes_128_ecb* c : {&copy, &assigned}) {
    EXPECT_EQ(hex(encrypt(*c, s_fips_plain, 32).substr(0, 16)), "69c4e0d86a7b0430d8cdb78070b4c55a");
  }
  probe<crypto::aes_256_gcm> gcm(std::string(32, 'k'), unhex("0000000000000000000000ff"));
  probe<crypto::aes_256_gcm> other(std::string(32, 'o'), std::string(12, 'o'));
  other = gcm;
  // Only the copy's IV advances. ...ff + 1 carries into the next byte to give ...0100, while the
  // source keeps ...ff, so the two objects do not share IV storage.
  other.addiv(1);
  EXPECT_EQ(hex(other.iv()), "000000000000000000000100");
  EXPECT_EQ(other.key(), gcm.key());
  EXPECT_EQ(hex(gcm.iv()), "0000000000000000000000ff");
}

TEST(SymmetricCipher, OutputOnlyAfterCapacityCheck) {
  crypto::aes_128_ecb aes(s_fips_key);
  std::string plain = s_fips_plain, out(31, '\x5a');
  aes.plain = plain;
  aes.cipher = out;
  expect_error<std::overflow_error>([&] { aes.encrypt(); },
                                    "[crypto:evp_encrypt:1031][overflow_error]:ciphersize(31):outlen(16):templen(16)");
  // The update produces 16 bytes and the final padding block another 16, 32 in all. So 31 is
  // refused before anything is written: out keeps its 0x5a fill and the view keeps its size.
  EXPECT_EQ(out, std::string(31, '\x5a'));
  EXPECT_EQ(aes.cipher.size(), 31u);

  std::string cipher = encrypt(aes, plain, 32);
  ASSERT_EQ(cipher.size(), 32u);
  // The padding block is held back until the final step: 16 from the update, 0 after it.
  std::string small(15, '\x5a');
  aes.cipher = cipher;
  aes.plain = small;
  // 15 bytes of room cannot hold the 16 plain bytes. Again neither the buffer nor the view
  // changes.
  expect_error<std::overflow_error>([&] { aes.decrypt(); },
                                    "[crypto:evp_decrypt:1099][overflow_error]:plainsize(15):outlen(16):templen(0)");
  EXPECT_EQ(small, std::string(15, '\x5a'));
  EXPECT_EQ(aes.plain.size(), 15u);

  bool answer = false;
  // Exactly 16 bytes of room suffice once the padding block is stripped.
  EXPECT_EQ(decrypt(aes, cipher, 16, answer), plain);
  EXPECT_TRUE(answer);
}

TEST(SymmetricCipher, FailedPaddingCheckIsAnAnswer) {
  crypto::aes_128_ecb right(s_fips_key);
  std::string cipher = encrypt(right, s_fips_plain, 32);
  // With this other key the last block does not end in valid padding.
  crypto::aes_128_ecb wrong(unhex("0f0e0d0c0b0a09080706050403020100"));
  bool answer = true;
  // With the wrong key, decryption still returns one block of bytes and reports false rather than
  // throwing. A caller must check the answer before using the text.
  std::string out = decrypt(wrong, cipher, 32, answer);
  EXPECT_FALSE(answer);
  EXPECT_EQ(out.size(), 16u);
  EXPECT_NE(out, s_fips_plain);

  // Cut cipher text: the whole blocks come out, the check fails.
  EXPECT_EQ(decrypt(right, cipher.substr(0, 20), 32, answer), s_fips_plain);
  // Of the 20 bytes, the first 16 form a whole block and decrypt to the FIPS plain text. The 4
  // left over never complete a block, so the final step fails.
  EXPECT_FALSE(answer);
  // Five bytes hold no whole block, so nothing comes out and the answer is false.
  EXPECT_EQ(decrypt(right, cipher.substr(0, 5), 32, answer), "");
  EXPECT_FALSE(answer);
}

// AEAD round trip with additional data and a 16-byte tag, and a changed tag byte.
template <typename _cipher_t>
void aead_round_trip() {
  // A 32-byte key and a 12-byte nonce suit both AES-256-GCM and ChaCha20-Poly1305.
  const std::string key(32, '\x42'), nonce = unhex("000000000000000000000001");
  std::string plain = "additional data travels beside this text", aad = "header";
  std::string cipher(plain.size(), '\0'), tag(16, '\0');
  _cipher_t e(key, nonce);
  e.plain = plain;
  e.cipher = cipher;
  e.aad = aad;
  e.tag = tag;
  ASSERT_TRUE(e.encrypt());
  // An AEAD cipher adds no padding. The cipher text is exactly as long as the plain text, and the
  // tag goes separately.
  ASSERT_EQ(e.cipher.size(), plain.size());

  // One spare byte of capacity shows that decryption needs room for at least the text, not an
  // exact size. The view's size then tells how much was written.
  std::string out(plain.size() + 1, '\0');
  _cipher_t d(key, nonce);
  // d views the cipher and tag strings that e filled, so they carry e's output without copying.
  d.cipher = cipher;
  d.aad = aad;
  d.tag = tag;
  d.plain = out;
  EXPECT_TRUE(d.decrypt());
  EXPECT_EQ(out.substr(0, d.plain.size()), plain);

  // Flipping one tag bit makes decrypt answer false, yet the plain text is still written into out.
  // The bytes are only usable after a true answer.
  tag[5] ^= 1;
  // The earlier decrypt shrank d.plain to the text length; assigning out again restores the full
  // capacity.
  d.plain = out;
  std::fill(out.begin(), out.end(), '\0');
  EXPECT_FALSE(d.decrypt());
  EXPECT_EQ(out.substr(0, d.plain.size()), plain);

  tag[5] ^= 1;
  // d.aad views aad, so changing its first letter changes the authenticated data and the tag no
  // longer matches.
  aad[0] = 'H';
  d.plain = out;
  EXPECT_FALSE(d.decrypt());
}

// Both AEAD classes run the same checks through the template.
TEST(SymmetricCipher, AeadRoundTrips) {
  aead_round_trip<crypto::aes_256_gcm>();
  aead_round_trip<crypto::chacha20_poly1305>();
}

// Without a tag nothing would check the cipher text, and without a nonce OpenSSL
// would pick one that is never handed back: both AEAD classes refuse that.
template <typename _cipher_t>
void aead_needs_tag_and_nonce() {
  const std::string key(32, '\x42'), nonce = unhex("000000000000000000000001");
  std::string plain = "text that must not change", cipher(plain.size(), '\0'), tag(16, '\0');
  _cipher_t e(key, nonce);
  e.plain = plain;
  e.cipher = cipher;
  e.tag = tag;
  ASSERT_TRUE(e.encrypt());

  cipher[0] ^= 1;
  // Flipping a cipher bit would make an authenticated decryption fail. Here the class must refuse
  // before decrypting at all, which out's unchanged 0x5a fill confirms.
  std::string out(plain.size(), '\x5a');
  const std::string untouched = out;
  _cipher_t untagged(key, nonce);
  untagged.cipher = cipher;
  untagged.plain = out;
  expect_error<std::invalid_argument>([&] { untagged.decrypt(); },
                                      "[crypto:decrypt:1106][invalid_argument]:tag(0x(nil)):tagsize(0)");
  // A tag view with a real pointer but size zero is refused the same way as no tag.
  untagged.tag = crypto::data_ptr(&tag[0], 0);
  expect_error<std::invalid_argument>(
      [&] { untagged.decrypt(); }, "[crypto:decrypt:1106][invalid_argument]:tag(" + ptr(tag.data()) + "):tagsize(0)");
  EXPECT_EQ(out, untouched);
  // After a refusal the plain view keeps its size.
  EXPECT_EQ(untagged.plain.size(), plain.size());

  // The constructor accepts an empty nonce; encrypt and decrypt refuse it.
  _cipher_t no_nonce(key, "");
  no_nonce.plain = plain;
  no_nonce.cipher = out;
  no_nonce.tag = tag;
  expect_error<std::invalid_argument>([&] { no_nonce.encrypt(); },
                                      "[crypto:encrypt:1040][invalid_argument]:iv(0x(nil)):ivsize(0)");
  no_nonce.cipher = cipher;
  no_nonce.plain = out;
  expect_error<std::invalid_argument>([&] { no_nonce.decrypt(); },
                                      "[crypto:decrypt:1104][invalid_argument]:iv(0x(nil)):ivsize(0)");
  EXPECT_EQ(out, untouched);

  // A short tag stays the caller's choice.
  std::string short_tag(8, '\0');
  cipher[0] ^= 1;
  // e still views plain and cipher, so encrypting again rewrites cipher in place, now with an
  // 8-byte tag. Decryption with the same 8 tag bytes accepts it.
  e.tag = short_tag;
  ASSERT_TRUE(e.encrypt());
  _cipher_t d(key, nonce);
  d.cipher = cipher;
  d.plain = out;
  d.tag = short_tag;
  EXPECT_TRUE(d.decrypt());
  // out is as long as plain, so the decrypted text fills it exactly.
  EXPECT_EQ(out, plain);
}

TEST(SymmetricCipher, AeadNeedsTagAndNonce) {
  aead_needs_tag_and_nonce<crypto::aes_256_gcm>();
  aead_needs_tag_and_nonce<crypto::chacha20_poly1305>();
}

TEST(SymmetricCipher, AeadKnownAnswers) {
  struct row {
    bool gcm;
    std::string key, nonce, aad, plain, cipher_head, tag;
  };
  // Each row gives the key, nonce, additional data and plain text, then the first 16 bytes of the
  // cipher text and the full 16-byte tag.
  const row rows[] = {
      // GCM test case 14: AES-256, zero key, zero nonce, one zero block.
      {true, std::string(32, '\0'), std::string(12, '\0'), "", std::string(16, '\0'),
       "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
      // RFC 8439 section 2.8.2.
      {false, unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"),
       unhex("070000004041424344454647"), unhex("50515253c0c1c2c3c4c5c6c7"),
       "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be "
       "it.",
       "d31a8d34648e60db7b86afbc53ef7ec2", "1ae10b594f09e26a7e902ecbd0600691"},
  };
  for (const row& r : rows) {
    std::string plain = r.plain, aad = r.aad, cipher(plain.size(), '\0'), tag(16, '\0');
    crypto::aes_256_gcm gcm(r.key, r.nonce);
    crypto::chacha20_poly1305 chacha(r.key, r.nonce);
    // The same cast as above gives one base reference for whichever cipher the row picks; only
    // that one encrypts.
    crypto::symmetry_crypto& c = r.gcm ? static_cast<crypto::symmetry_crypto&>(gcm) : chacha;
    c.plain = plain;
    c.cipher = cipher;
    // The GCM row has no additional data, so its aad view is left unset.
    if (!aad.empty()) c.aad = aad;
    c.tag = tag;
    ASSERT_TRUE(c.encrypt());
    // The cipher text is checked only in its first 16 bytes; the tag is compared whole.
    EXPECT_EQ(hex(cipher.substr(0, 16)), r.cipher_head);
    EXPECT_EQ(hex(tag), r.tag);
  }
}

// The text of the null-or-zero message after its head.
std::string args_text(const void* evp, const void* key, size_t keysize, const void* iv, const void* plain,
                      size_t plainsize, const void* cipher, size_t ciphersize) {
  // Builds the tail in the order the library reports its arguments: cipher, key and its size, IV
  // with its size fixed at zero, plain and its size, then cipher and its size. For decryption the
  // caller passes the output as plain and the input as cipher.
  return "evp_cipher(" + ptr(evp) + "):key(" + ptr(key) + "):keysize(" + std::to_string(keysize) + "):iv(" + ptr(iv) +
         "):ivsize(0):plain(" + ptr(plain) + "):plainsize(" + std::to_string(plainsize) + "):cipher(" + ptr(cipher) +
         "):ciphersize(" + std::to_string(ciphersize) + ")";
}

TEST(SymmetricCipher, MissingArguments) {
  // Each row leaves exactly one argument null or zero and keeps the rest valid, so each refusal
  // shows that one among real pointers.
  const void* evp = EVP_aes_128_ecb();
  std::string key = s_fips_key, in = s_fips_plain, out(32, '\x5a');
  const void* k = key.data();
  const void* i = in.data();
  void* o = &out[0];
  struct row {
    bool decrypt;
    const void* evp;
    const void* key;
    size_t keysize;
    const void* in;
    size_t insize;
    void* out;
    size_t capacity;
  };
  // Each required argument missing in turn: cipher, key, key size, input, input size, output, capacity.
  const row rows[] = {
      {false, nullptr, k, 16, i, 16, o, 32}, {false, evp, nullptr, 16, i, 16, o, 32},
      {false, evp, k, 0, i, 16, o, 32},      {false, evp, k, 16, nullptr, 16, o, 32},
      {false, evp, k, 16, i, 0, o, 32},      {false, evp, k, 16, i, 16, nullptr, 32},
      {false, evp, k, 16, i, 16, o, 0},      {true, nullptr, k, 16, i, 16, o, 32},
      {true, evp, k, 0, i, 16, o, 32},       {true, evp, k, 16, nullptr, 16, o, 32},
      {true, evp, k, 16, i, 0, o, 32},       {true, evp, k, 16, i, 16, nullptr, 32},
      {true, evp, k, 16, i, 16, o, 0},
  };
  for (const row& r : rows) {
    // capacity is a local copy, so the check after the call can see whether a refused call changed
    // it.
    size_t capacity = r.capacity, tagsize = 0;
    if (r.decrypt) {
      // For decryption "plain" is the output and "cipher" the input.
      expect_error<std::invalid_argument>(
          [&] {
            crypto::evp_decrypt(r.evp, r.key, r.keysize, nullptr, 0, nullptr, 0, nullptr, 0, r.in, r.insize, r.out,
                                capacity);
          },
          "[crypto:evp_decrypt:1052][invalid_argument]:" +
              args_text(r.evp, r.key, r.keysize, nullptr, r.out, r.capacity, r.in, r.insize));
    } else {
      expect_error<std::invalid_argument>(
          [&] {
            crypto::evp_encrypt(r.evp, r.key, r.keysize, nullptr, 0, nullptr, 0, nullptr, tagsize, r.in, r.insize,
                                r.out, capacity);
          },
          "[crypto:evp_encrypt:988][invalid_argument]:" +
              args_text(r.evp, r.key, r.keysize, nullptr, r.in, r.insize, r.out, r.capacity));
    }
    // A refused call must leave the capacity argument as it was.
    EXPECT_EQ(capacity, r.capacity);
  }
  // None of the thirteen refusals wrote into the output buffer.
  EXPECT_EQ(out, std::string(32, '\x5a'));

  // Through the object (which names its own cipher): an empty input view, an empty key.
  probe<crypto::aes_128_ecb> ecb(key);
  // Only plain is set, so the cipher view that decryption reads from is empty and reported as null
  // with size 0.
  ecb.plain = out;
  expect_error<std::invalid_argument>(
      [&] { ecb.decrypt(); }, "[crypto:evp_decrypt:1052][invalid_argument]:" +
                                  args_text(ecb.evp(), ecb.key().data(), 16, nullptr, out.data(), 32, nullptr, 0));
  // Resetting plain to an empty view while cipher is set makes encryption fail on the missing
  // input.
  ecb.plain = crypto::data_ptr();
  ecb.cipher = out;
  expect_error<std::invalid_argument>(
      [&] { ecb.encrypt(); }, "[crypto:evp_encrypt:988][invalid_argument]:" +
                                  args_text(ecb.evp(), ecb.key().data(), 16, nullptr, nullptr, 0, out.data(), 32));
  // An empty key string reaches the library as a null pointer with size zero.
  probe<crypto::aes_128_ecb> no_key(std::string{});
  no_key.plain = in;
  no_key.cipher = out;
  expect_error<std::invalid_argument>([&] { no_key.encrypt(); },
                                      "[crypto:evp_encrypt:988][invalid_argument]:" +
                                          args_text(no_key.evp(), nullptr, 0, nullptr, in.data(), 16, out.data(), 32));
}

TEST(SymmetricCipher, LengthsThatAreNoIntAreRefused) {
  // Refused before a byte is read or written, so the memory behind the sizes is
  // only reserved, never touched. Encryption's bound leaves room for the padding
  // block in an int; decryption takes every cipher text of an int length, which
  // holds all that encryption makes.
  const size_t room = static_cast<size_t>(INT_MAX) + 1;
  // MAP_NORESERVE reserves 2^31 bytes without backing them. Anonymous pages read as zero until
  // written, which the final check relies on.
  void* mem = mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  const std::string key(24, 'k');
  struct row {
    const void* evp;
    bool decrypt;
    size_t insize;
    const char* head;  // the message up to the pointer
  };
  // For AES, INT_MAX - 15 plain bytes plus a 16-byte padding block make INT_MAX + 1. For DES,
  // INT_MAX - 7 plus 8 makes the same, one past what an int holds. Decryption is refused only at
  // INT_MAX + 1 itself.
  const row rows[] = {
      {EVP_aes_128_ecb(), false, INT_MAX - 15u, "[crypto:evp_encrypt:1024][crypto_error]:plain("},
      {EVP_des_ede3_ecb(), false, INT_MAX - 7u, "[crypto:evp_encrypt:1024][crypto_error]:plain("},
      {EVP_aes_128_ecb(), true, room, "[crypto:evp_decrypt:1088][crypto_error]:cipher("},
      {EVP_des_ede3_ecb(), true, room, "[crypto:evp_decrypt:1088][crypto_error]:cipher("},
  };
  for (const row& r : rows) {
    // AES-128 uses 16 of the 24 key bytes; triple DES uses all 24.
    const size_t keysize = r.evp == EVP_aes_128_ecb() ? 16 : 24;
    size_t capacity = room, tagsize = 0;
    const std::string expected = std::string(r.head) + ptr(mem) + (r.decrypt ? "):ciphersize(" : "):plainsize(") +
                                 std::to_string(r.insize) + ")";
    if (r.decrypt) {
      expect_error<std::runtime_error>(
          [&] {
            // Input and output are the same mapping. That causes no overlap here, because neither
            // is read or written before the refusal.
            crypto::evp_decrypt(r.evp, key.data(), keysize, nullptr, 0, nullptr, 0, nullptr, 0, mem, r.insize, mem,
                                capacity);
          },
          expected);
    } else {
      expect_error<std::runtime_error>(
          [&] {
            crypto::evp_encrypt(r.evp, key.data(), keysize, nullptr, 0, nullptr, 0, nullptr, tagsize, mem, r.insize,
                                mem, capacity);
          },
          expected);
    }
    EXPECT_EQ(capacity, room);
  }
  // The first 64 bytes still read as zero, so no call wrote output before refusing.
  EXPECT_EQ(std::string(static_cast<const char*>(mem), 64), std::string(64, '\0'));
  munmap(mem, room);
}

TEST(SymmetricCipher, EcbTakesNoIvAadOrTag) {
  const void* evp = EVP_aes_128_ecb();
  std::string key = s_fips_key, plain = s_fips_plain, out(32, '\0'), iv(12, '\0'), aad = "aad", tag(16, '\0');
  const void* k = key.data();
  const void* p = plain.data();
  void* o = &out[0];
  size_t tagsize = 0, capacity = 32;

  // ECB takes no IV, so a 12-byte IV is refused in both directions.
  expect_error<std::runtime_error>(
      [&] { crypto::evp_encrypt(evp, k, 16, iv.data(), 12, nullptr, 0, nullptr, tagsize, p, 16, o, capacity); },
      "[crypto:evp_encrypt:1010][crypto_error]:ivsize(12)");
  expect_error<std::runtime_error>(
      [&] { crypto::evp_decrypt(evp, k, 16, iv.data(), 12, nullptr, 0, nullptr, 0, p, 16, o, capacity); },
      "[crypto:evp_decrypt:1074][crypto_error]:ivsize(12)");
  // EVP takes lengths as int: a larger IV length is refused, not cut short.
  std::string key32(32, 'k');
  expect_error<std::runtime_error>(
      [&] {
        // size_t{1} << 32 | 12 is 4294967308. Cut to a 32-bit int it would read as 12 and pass as
        // a GCM IV length, so the refusal shows the full size is checked.
        crypto::evp_encrypt(EVP_aes_256_gcm(), key32.data(), 32, iv.data(), size_t{1} << 32 | 12, nullptr, 0, nullptr,
                            tagsize, p, 16, o, capacity);
      },
      "[crypto:evp_encrypt:1010][crypto_error]:ivsize(4294967308)");

  crypto::aes_128_ecb ecb(key);
  std::string cipher = encrypt(ecb, plain, 32);
  // ecb has just made cipher. Setting aad now makes both directions refuse, since ECB
  // authenticates nothing.
  ecb.aad = aad;
  ecb.plain = plain;
  ecb.cipher = out;
  expect_error<std::runtime_error>([&] { ecb.encrypt(); },
                                   "[crypto:evp_encrypt:1020][crypto_error]:aad(" + ptr(aad.data()) + "):aadsize(3)");
  ecb.plain = out;
  ecb.cipher = cipher;
  expect_error<std::runtime_error>([&] { ecb.decrypt(); },
                                   "[crypto:evp_decrypt:1084][crypto_error]:aad(" + ptr(aad.data()) + "):aadsize(3)");
  // Clearing aad with an empty view leaves only the tag to be refused.
  ecb.aad = crypto::data_ptr();
  ecb.tag = tag;
  ecb.plain = plain;
  // out is zeroed first, so the comparison afterwards proves the refused encryption still wrote
  // its cipher text.
  std::fill(out.begin(), out.end(), '\0');
  ecb.cipher = out;
  expect_error<std::runtime_error>([&] { ecb.encrypt(); },
                                   "[crypto:evp_encrypt:1037][crypto_error]:tag(" + ptr(tag.data()) + "):tagsize(16)");
  // The refused tag comes after the cipher text was delivered.
  EXPECT_EQ(ecb.cipher.size(), 32u);
  EXPECT_EQ(out, cipher);
  ecb.plain = out;
  ecb.cipher = cipher;
  expect_error<std::runtime_error>([&] { ecb.decrypt(); },
                                   "[crypto:evp_decrypt:1093][crypto_error]:tag(" + ptr(tag.data()) + "):tagsize(16)");

  // A GCM tag longer than the cipher's 16 bytes cannot be fetched.
  std::string long_tag(17, '\0'), gcm_out(16, '\0');
  // A GCM tag is at most 16 bytes, so fetching a 17-byte tag after encryption fails.
  crypto::aes_256_gcm g(std::string(32, 'k'), iv);
  g.plain = plain;
  g.cipher = gcm_out;
  g.tag = long_tag;
  expect_error<std::runtime_error>(
      [&] { g.encrypt(); }, "[crypto:evp_encrypt:1037][crypto_error]:tag(" + ptr(long_tag.data()) + "):tagsize(17)");
}

TEST(SymmetricCipher, NonceCounter) {
  struct row {
    std::string iv;
    size_t add;
    std::string expected;
  };
  // addiv adds to the IV read as a big-endian number and keeps only as many bytes as the IV has.
  // Carries move leftward and overflow wraps, so ffffff + 1 gives 000000. With a 64-bit size_t, 1
  // + SIZE_MAX is 2^64, a 1 in the fourth of twelve bytes. Likewise (2^96 - 1) + (2^64 - 1) wraps
  // to 2^64 - 2.
  const row rows[] = {
      {"0000ff", 1, "000100"},
      {"ffffff", 1, "000000"},
      {"000000", 0x0102, "000102"},
      {"123456", 0, "123456"},
      {"00ffffffffffffffffffff", 1, "0100000000000000000000"},
      {"000000000000000000000001", SIZE_MAX, "000000010000000000000000"},
      {"ffffffffffffffffffffffff", SIZE_MAX, "00000000fffffffffffffffe"},
  };
  for (const row& r : rows) {
    probe<crypto::aes_256_gcm> c(std::string(32, 'k'), unhex(r.iv));
    c.addiv(r.add);
    EXPECT_EQ(hex(c.iv()), r.expected) << r.iv << " + " << r.add;
  }
  // A 20-byte IV given to GCM is cut to 12 bytes.
  probe<crypto::aes_256_gcm> cut(std::string(32, 'k'), std::string(20, '\x01'));
  EXPECT_EQ(cut.iv().size(), 12u);

  crypto::aes_128_ecb ecb(s_fips_key);
  // ECB has no IV, so adding to it is refused even when the amount is zero.
  for (size_t add : {size_t{0}, size_t{1}}) {
    expect_error<std::invalid_argument>([&] { ecb.addiv(add); }, "[crypto:addiv:367][invalid_argument]:ivsize(0)");
  }
}

TEST(SymmetricCipher, DumpShowsEverySectionButTheKey) {
  std::string plain = s_fips_plain, aad = "header";
  probe<crypto::aes_256_gcm> gcm(s_fips_key + s_fips_key, unhex("cafebabefacedbaddecaf888"));
  gcm.plain = plain;
  gcm.aad = aad;
  // The expected bytes of each section come from dump_bin itself. The test therefore checks the
  // order and contents of the sections, not the byte layout.
  auto bytes = [](const std::string& b) {
    std::ostringstream out;
    crypto::dump_bin(out, b);
    return out.str();
  };
  std::ostringstream out;
  gcm.dump(out);
  // Every header is printed, and an empty section such as the cipher text or the tag prints only
  // its header. The key has no section.
  EXPECT_EQ(out.str(), "Initialization Vector\n" + bytes(gcm.iv()) + "Plain text\n" + bytes(plain) +
                           "Cipher text\nAdditional Authenticated Data\n" + bytes(aad) + "Authentication tag\n");
  EXPECT_EQ(out.str().find(bytes(gcm.key())), std::string::npos);

  crypto::aes_128_ecb ecb(s_fips_key);
  std::ostringstream empty;
  // A fresh ECB object has no IV and no set views, so only the five headers appear.
  ecb.dump(empty);
  EXPECT_EQ(empty.str(),
            "Initialization Vector\nPlain text\nCipher text\nAdditional Authenticated Data\nAuthentication tag\n");
}

}  // namespace
