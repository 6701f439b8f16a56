// EC keys on secp256k1: import and export, derivation, pair checks, ECDSA and ECDH,
// checked against known points, the openssl command and each other.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "crypto.h"
#include "error_text.h"
#include "run_program.h"

namespace {

using crypto::buffer;
using crypto::ecdsa;

// Every key below is made on this curve by name.
const char kCurve[] = "secp256k1";

// Multiples of secp256k1's generator G, worked out independently of OpenSSL.
const char kScalarOne[] = "0000000000000000000000000000000000000000000000000000000000000001";
// n - 1, the largest valid scalar; its point is -G.
const char kScalarMinusOne[] = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";
// G compressed: prefix 02 marks an even y, followed by x.
const char kG[] = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
// G uncompressed: prefix 04, then x and y.
const char kGUncompressed[] =
    "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";
// G in hybrid form: prefix 06 for an even y, followed by both coordinates.
const char kGHybrid[] =
    "0679be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";
// n, the group order; a scalar must lie in 1..n-1.
const char kOrder[] = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
const char kOrderPlusOne[] = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364142";
// -G shares G's x; prefix 03 marks its odd y.
const char kMinusG[] = "0379be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
// -G in hybrid form: 07 for an odd y, x, then p - y.
const char kMinusGHybrid[] =
    "0779be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "b7c52588d95c3b9aa25b0403f1eef75702e84bb7597aabe663b82f6f04ef2777";
const char k2G[] = "02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5";
// The x coordinate of 6G, which ECDH yields as the shared secret.
const char k6GX[] = "fff97bd5755eeea420453a14355235d382f6472f8568a18b2f057a1460297556";

// The DER head of a secp256k1 SubjectPublicKeyInfo with a compressed point.
const char kSpkiHead[] = "3036301006072a8648ce3d020106052b8104000a032200";

// Hex and binary conversions and the SHA-256 digest all go through buffer, so the tests use the
// same codings as the code they check.
std::string bin(const std::string& hex) { return buffer(hex, buffer::base16).code(buffer::binary); }
std::string hex(const std::string& bytes) { return buffer(bytes, buffer::binary).code(buffer::base16); }
std::string sha256(const std::string& text) { return buffer(text, buffer::binary).hash(crypto::sha256); }

// Runs `call` with errno and OpenSSL's queue empty; returns the masked text of what it
// threw, prefixed by the exception's class, or "no exception".
std::string error_of(const std::function<void()>& call) {
  // Both are cleared first, so any errno or OpenSSL state a message reports comes from this call
  // alone.
  errno = 0;
  ERR_clear_error();
  try {
    call();
  } catch (const std::invalid_argument& e) {
    // invalid_argument derives from logic_error, not runtime_error, so it needs its own handler
    // before the runtime_error one.
    return std::string("invalid_argument ") + masked(e.what());
  } catch (const std::runtime_error& e) {
    // Subclasses such as overflow_error are labelled "other" and left unmasked, so they never
    // match an expected "runtime_error" text.
    if (typeid(e) != typeid(std::runtime_error)) return std::string("other ") + e.what();
    return std::string("runtime_error ") + masked(e.what());
  } catch (const std::exception& e) {
    return std::string("other ") + e.what();
  }
  return "no exception";
}

// Gives the compressed point of a binary scalar through a fresh key. The tests compare against it
// as a separate derivation.
std::string pubkey_of_scalar(const std::string& scalar) {
  ecdsa ec(kCurve);
  ec.set_prvkey(buffer(scalar, buffer::binary));
  ec.com_pubkey();
  return ec.get_pubkey();
}

TEST(CryptoEcdsaTest, KnownScalarsExportWithoutLeadingZerosAndGiveKnownPoints) {
  struct Case {
    std::string scalar;    // hex, as imported
    std::string exported;  // hex, as get_prvkey gives it
    const char* pubkey;    // compressed point
  } cases[] = {
      {kScalarOne, "01", kG},
      {"01", "01", kG},
      {"00000001", "01", kG},
      {kScalarMinusOne, kScalarMinusOne, kMinusG},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "036d6caac248af96f6afa7f904f550253a0f3ef3f5aa2fe6838a95b216691468e2"},
      {"000002030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "02030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "0332c2c0b61936fd41b96086506b788c731a6e886bed5cde3497ce0433341a80c8"},
  };
  // Each case imports a hex scalar, possibly with leading zero bytes. It expects the scalar back
  // without them, and the known compressed point.
  for (const Case& c : cases) {
    ecdsa ec(kCurve);
    ec.set_prvkey(buffer(c.scalar, buffer::base16));
    const buffer prvkey = ec.get_prvkey();
    // The scalar comes back as binary whatever coding it was imported in.
    EXPECT_EQ(prvkey.type(), buffer::binary);
    EXPECT_EQ(hex(prvkey), c.exported) << c.scalar;
    // Importing a scalar does not derive the point, so the pair check fails until com_pubkey runs.
    EXPECT_FALSE(ec.check()) << "no public point yet";
    ec.com_pubkey();
    EXPECT_EQ(hex(ec.get_pubkey()), c.pubkey) << c.scalar;
    EXPECT_TRUE(ec.check());
  }
}

TEST(CryptoEcdsaTest, GeneratedKeysArePairsOfTheirOwn) {
  ecdsa a(kCurve), b(kCurve);
  a.generate();
  b.generate();
  for (ecdsa* ec : {&a, &b}) {
    EXPECT_TRUE(ec->check());
    const buffer prvkey = ec->get_prvkey();
    const buffer pubkey = ec->get_pubkey();
    // The exported scalar drops leading zero bytes, so a random one can be shorter than 32 bytes;
    // its first byte is never zero.
    EXPECT_GE(prvkey.size(), 30u);
    EXPECT_LE(prvkey.size(), 32u);
    EXPECT_NE(prvkey[0], '\0');
    // The stored point is exported compressed: 33 bytes, 02 or 03, then x.
    ASSERT_EQ(pubkey.size(), 33u);
    EXPECT_TRUE(pubkey[0] == '\x02' || pubkey[0] == '\x03');
    EXPECT_EQ(pubkey, pubkey_of_scalar(prvkey)) << "a fresh key derives the same point";
  }
  EXPECT_NE(a.get_prvkey(), b.get_prvkey());
  EXPECT_NE(a.get_pubkey(), b.get_pubkey());
  EXPECT_EQ(a.name(), "secp256k1");
  // name() reports "P-256" for a curve created as prime256v1, so the constructor's name is not
  // simply echoed.
  EXPECT_EQ(ecdsa("prime256v1").name(), "P-256");
}

// The public point follows the scalar however the key changed since it was last
// derived: through the setters, through OpenSSL directly, or in a copy of the key.
TEST(CryptoEcdsaTest, PublicPointFollowsEveryChangeOfTheKey) {
  ecdsa ec(kCurve);
  ec.generate();
  // The scalar changes but the generated point stays stored, so the pair check fails.
  ec.set_prvkey(buffer(kScalarOne, buffer::base16));
  EXPECT_FALSE(ec.check()) << "the generated point no longer belongs";
  // get_pubkey derives the point from the scalar instead of returning the stale one.
  EXPECT_EQ(hex(ec.get_pubkey()), kG);
  EXPECT_TRUE(ec.check()) << "get_pubkey stored the point it computed";

  // Setting a point that does not match the scalar is allowed. check reports the mismatch, and
  // get_pubkey again gives the scalar's point.
  ec.set_pubkey(buffer(kMinusG, buffer::base16));
  EXPECT_FALSE(ec.check());
  EXPECT_EQ(hex(ec.get_pubkey()), kG);
  EXPECT_TRUE(ec.check());

  BIGNUM* two = nullptr;
  // BN_hex2bn returns the number of digits parsed, so zero means failure.
  ASSERT_NE(BN_hex2bn(&two, "2"), 0);
  // The scalar is changed behind the class through the EC_KEY, and get_pubkey still follows it to
  // 2G.
  ASSERT_EQ(EC_KEY_set_private_key(static_cast<EC_KEY*>(ec.eckey()), two), 1);
  // EC_KEY_set_private_key keeps its own copy of the number, so freeing it here leaves the key
  // intact.
  BN_free(two);
  EXPECT_EQ(hex(ec.get_pubkey()), k2G);

  ec.generate();
  // A duplicate made by OpenSSL and handled only through the free functions gives the same point;
  // eckey_free releases it.
  EC_KEY* copy = EC_KEY_dup(static_cast<EC_KEY*>(ec.eckey()));
  ASSERT_NE(copy, nullptr);
  std::string copied;
  crypto::eckey_get_pubkey(copy, copied);
  EXPECT_EQ(copied, ec.get_pubkey());
  crypto::eckey_free(copy);
}

TEST(CryptoEcdsaTest, PairCheckInEveryPointEncoding) {
  struct Case {
    const char* scalar;
    const char* pubkey;
    bool pair;
  } cases[] = {
      {kScalarOne, kG, true},           {kScalarOne, kGUncompressed, true},       {kScalarOne, kGHybrid, true},
      {kScalarMinusOne, kMinusG, true}, {kScalarMinusOne, kMinusGHybrid, true},   {kScalarOne, kMinusG, false},
      {kScalarOne, k2G, false},         {kScalarMinusOne, kGUncompressed, false},
  };
  // The pair check holds for any encoding of the point. Compressed, uncompressed and hybrid forms
  // of the right point pass, and other points fail.
  for (const Case& c : cases) {
    ecdsa ec(kCurve);
    ec.set_prvkey(buffer(c.scalar, buffer::base16));
    ec.set_pubkey(buffer(c.pubkey, buffer::base16));
    EXPECT_EQ(ec.check(), c.pair) << c.scalar << " " << c.pubkey;
    // The stored point is replaced by the derived one, in compressed form.
    EXPECT_EQ(hex(ec.get_pubkey()), hex(pubkey_of_scalar(bin(c.scalar))));
  }
}

TEST(CryptoEcdsaTest, FailedPointImportLeavesTheKeyAsItWas) {
  ecdsa ec(kCurve);
  ec.set_prvkey(buffer(kScalarOne, buffer::base16));
  ec.set_pubkey(buffer(kGUncompressed, buffer::base16));
  // The first 128 hex digits keep the prefix, x and all of y but its last byte. Replacing that
  // byte adds one to y and moves the point off the curve.
  const std::string off_curve = std::string(kGUncompressed, 128) + "b9";  // y + 1
  // Prefix 07 claims an odd y, while G's y ends in an even byte, so this hybrid point contradicts
  // itself.
  const std::string wrong_parity = std::string("07") + (kGHybrid + 2);
  for (const std::string& bad : {off_curve, wrong_parity}) {
    EXPECT_EQ(error_of([&] { ec.set_pubkey(buffer(bad, buffer::base16)); }),
              "runtime_error [crypto:eckey_set_pubkey:857][crypto_error]:pubkey(0x*):size(65):errno(N):error(openssl)");
    // The failed import leaves the matching point in place.
    EXPECT_TRUE(ec.check()) << "the earlier point stays";
  }
}

TEST(CryptoEcdsaTest, SignaturesVerifyAndAnyChangeIsRefused) {
  ecdsa signer(kCurve), verifier(kCurve), other(kCurve);
  signer.generate();
  other.generate();
  // The verifier holds only the signer's public point.
  verifier.set_pubkey(signer.get_pubkey());
  const std::string digest = sha256("the message");

  // Signing takes a digest, not the message.
  const buffer first = signer.sign(digest);
  const buffer second = signer.sign(digest);
  for (const buffer* sig : {&first, &second}) {
    EXPECT_EQ(sig->type(), buffer::binary);
    // A DER SEQUENCE of two INTEGERs, at most 72 bytes on a 256-bit curve.
    EXPECT_LE(sig->size(), 72u);
    EXPECT_EQ((*sig)[0], '\x30');
    EXPECT_TRUE(verifier.verify(digest, *sig));
    // The base64 form of the same signature verifies too, so verify decodes whatever coding the
    // buffer carries.
    EXPECT_TRUE(signer.verify(digest, sig->code(buffer::base64))) << "any form of the signature";
  }
  EXPECT_NE(first, second) << "the nonce is random";

  std::string changed_digest = digest;
  // One bit in the last digest byte is enough to fail.
  changed_digest[31] ^= 0x01;
  std::string changed_r = first;
  changed_r[8] ^= 0x01;  // inside r, still DER
  EXPECT_FALSE(verifier.verify(changed_digest, first));
  EXPECT_FALSE(verifier.verify(digest, buffer(changed_r, buffer::binary)));
  EXPECT_FALSE(other.verify(digest, first));
  EXPECT_FALSE(verifier.verify(sha256("another message"), first));

  // A key with a scalar but no derived point answers false instead of throwing, so verify does not
  // derive the point itself.
  ecdsa scalar_only(kCurve);
  scalar_only.set_prvkey(signer.get_prvkey());
  EXPECT_FALSE(scalar_only.verify(digest, first)) << "no public point gives false";
}

// The same signature with s replaced by order - s: valid, and verified as such.
TEST(CryptoEcdsaTest, HighSSignaturesVerify) {
  ecdsa ec(kCurve);
  ec.generate();
  const std::string digest = sha256("high s");
  const buffer sig = ec.sign(digest);
  const unsigned char* in = reinterpret_cast<const unsigned char*>(sig.data());
  // Parses the DER signature to reach r and s.
  ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(sig.size()));
  ASSERT_NE(parsed, nullptr);
  const BIGNUM *r = nullptr, *s = nullptr;
  ECDSA_SIG_get0(parsed, &r, &s);
  BIGNUM* flipped = BN_new();
  // s' = n - s, with n taken from the key's own group.
  ASSERT_EQ(BN_sub(flipped, EC_GROUP_get0_order(EC_KEY_get0_group(static_cast<EC_KEY*>(ec.eckey()))), s), 1);
  // ECDSA_SIG_set0 takes ownership of both numbers and frees the old ones. r belongs to parsed, so
  // it is duplicated first, and flipped is not freed here.
  ASSERT_EQ(ECDSA_SIG_set0(parsed, BN_dup(r), flipped), 1);
  unsigned char* out = nullptr;
  // Given a null output pointer, i2d_ECDSA_SIG allocates the bytes; OPENSSL_free releases them
  // below.
  const int len = i2d_ECDSA_SIG(parsed, &out);
  ASSERT_GT(len, 0);
  const std::string high(reinterpret_cast<char*>(out), static_cast<size_t>(len));
  OPENSSL_free(out);
  ECDSA_SIG_free(parsed);
  EXPECT_NE(high, sig);
  // Both (r, s) and (r, n - s) are valid ECDSA signatures. verify accepts the second, so no low-s
  // rule is applied.
  EXPECT_TRUE(ec.verify(digest, buffer(high, buffer::binary)));
}

// One signature, one encoding: BER variants and trailing bytes are no signature.
TEST(CryptoEcdsaTest, OnlyExactDerIsASignature) {
  ecdsa ec(kCurve);
  ec.generate();
  const std::string digest = sha256("der only");
  const std::string sig = ec.sign(digest);
  // A length below 0x80 is in short form, so the body is everything after the two header bytes.
  ASSERT_LT(static_cast<unsigned char>(sig[1]), 0x80);
  const std::string body = sig.substr(2);
  // OpenSSL 3.0's decoder takes the BER forms and ignores what follows the sequence;
  // the bytes it refuses outright may or may not leave a reason in its queue.
  const std::string rejected = "runtime_error [crypto:eckey_verify:941][crypto_error]:sig(0x(nil))";
  struct Case {
    const char* what;
    std::string bytes;
    bool decoder_refuses;
  } cases[] = {
      {"first byte not 0x30", "\x31" + sig.substr(1), true},
      {"one byte appended", sig + std::string(1, '\0'), false},
      {"long-form length", std::string("\x30\x81", 2) + sig[1] + body, false},
      {"length with a leading zero", std::string("\x30\x82\x00", 3) + sig[1] + body, false},
      {"cut short", sig.substr(0, sig.size() - 1), true},
      {"empty sequence", std::string("\x30\x00", 2), true},
  };
  // For cases the decoder refuses outright, an optional OpenSSL error suffix is trimmed before
  // comparing. Cases the decoder accepts must match with no suffix at all.
  for (const Case& c : cases) {
    std::string error = error_of([&] { ec.verify(digest, buffer(c.bytes, buffer::binary)); });
    const std::string appendix = ":errno(N):error(openssl)";
    if (c.decoder_refuses && error.size() > appendix.size() &&
        error.compare(error.size() - appendix.size(), appendix.size(), appendix) == 0) {
      error.resize(error.size() - appendix.size());
    }
    EXPECT_EQ(error, rejected) << c.what;
  }
  EXPECT_TRUE(ec.verify(digest, buffer(sig, buffer::binary))) << "the DER form itself still verifies";
}

TEST(CryptoEcdsaTest, RefusedScalarLeavesTheKeyAsItWas) {
  ecdsa ec(kCurve);
  ec.set_prvkey(buffer(kScalarMinusOne, buffer::base16));
  // n + 1 is refused with invalid_argument, and the scalar n - 1 set before it stays.
  EXPECT_THROW(ec.set_prvkey(buffer(kOrderPlusOne, buffer::base16)), std::invalid_argument);
  EXPECT_EQ(hex(ec.get_prvkey()), kScalarMinusOne);
  // Three extra leading zero bytes are accepted and dropped on export.
  ec.set_prvkey(buffer("000000" + std::string(kScalarOne), buffer::base16));
  EXPECT_EQ(hex(ec.get_prvkey()), "01");
}

// OpenSSL answers -1, as it does for a failure inside, when u1 x G + u2 x Q is the
// point at infinity; a key of the signer's choosing gets there: Q = -G, r = e,
// s = 1. That is a signature that does not verify, not an error.
TEST(CryptoEcdsaTest, SignatureGivingThePointAtInfinityDoesNotVerify) {
  const std::string e = sha256("abc");
  // A DER pair of INTEGERs. r is the 32-byte digest behind a zero byte, so it reads as positive,
  // and s is 1.
  const std::string der = bin("3026022100" + hex(e) + "020101");
  // Both encodings of -G make u1 x G + u2 x Q = eG - eG, the point at infinity. G gives 2eG
  // instead, an ordinary point where verification fails the usual way.
  for (const char* point : {kMinusG, kMinusGHybrid, kG}) {
    ecdsa ec(kCurve);
    ec.set_pubkey(buffer(point, buffer::base16));
    ERR_clear_error();
    bool verified = true;
    // verify must return rather than throw.
    EXPECT_EQ(error_of([&] { verified = ec.verify(e, buffer(der, buffer::binary)); }), "no exception") << point;
    EXPECT_FALSE(verified) << point;
    EXPECT_EQ(ERR_peek_error(), 0u) << "the refusal leaves no error behind";
  }
}

TEST(CryptoEcdsaTest, SharedSecretIsTheSameFromBothSides) {
  ecdsa a(kCurve), b(kCurve);
  a.generate();
  b.generate();
  // The ECDH secret is the shared point's x, 32 bytes on this curve.
  const buffer ab = a.shared(b);
  EXPECT_EQ(ab.size(), 32u);
  EXPECT_EQ(ab, b.shared(a));
  ecdsa c(kCurve);
  c.generate();
  // A third key gives a different secret.
  EXPECT_NE(ab, a.shared(c));

  // 2 x 3G and 3 x 2G are both 6G.
  ecdsa two(kCurve), three(kCurve);
  two.set_prvkey(buffer("02", buffer::base16));
  two.com_pubkey();
  three.set_prvkey(buffer("03", buffer::base16));
  three.com_pubkey();
  EXPECT_EQ(hex(two.shared(three)), k6GX);
  EXPECT_EQ(hex(three.shared(two)), k6GX);
}

TEST(CryptoEcdsaTest, FailuresCarryTheirExactTexts) {
  ecdsa empty(kCurve), scalar_only(kCurve), point_only(kCurve), zero(kCurve);
  scalar_only.set_prvkey(buffer(kScalarOne, buffer::base16));
  point_only.set_pubkey(buffer(kG, buffer::base16));
  // Only OpenSSL itself takes the scalar 0 now; it shows what the exporters do with it.
  {
    // BN_new gives zero. EC_KEY_set_private_key accepts it, although set_prvkey refuses it.
    BIGNUM* bn = BN_new();
    ASSERT_NE(bn, nullptr);
    ASSERT_EQ(EC_KEY_set_private_key(static_cast<EC_KEY*>(zero.eckey()), bn), 1);
    BN_free(bn);
  }
  std::string out;
  const std::string digest = sha256("x");
  // Minimal DER with r = 1 and s = 1, well formed, so the refusals below come from other
  // arguments.
  const std::string sig = std::string("\x30\x06\x02\x01\x01\x02\x01\x01", 8);
  // An empty binary buffer.
  const buffer none(buffer::binary);
  // Each case pairs one call with the exact text error_of must return, with pointers shown as 0x*
  // and errno as N.
  struct Case {
    std::function<void()> call;
    std::string error;
  } cases[] = {
      {[] { ecdsa ec("no-such-curve"); },
       "runtime_error [crypto:eckey_new:680][crypto_error]:name(no-such-curve):nid(0)"},
      {[&] { crypto::eckey_check(nullptr); },
       "invalid_argument [crypto:eckey_check:893][invalid_argument]:eckey(0x(nil))"},
      {[&] { crypto::eckey_get_name(nullptr, out); },
       "invalid_argument [crypto:eckey_get_name:699][invalid_argument]:eckey(0x(nil))"},
      {[&] { crypto::eckey_generate(nullptr); },
       "invalid_argument [crypto:eckey_generate:718][invalid_argument]:eckey(0x(nil))"},
      {[&] { crypto::eckey_get_prvkey(nullptr, out); },
       "invalid_argument [crypto:eckey_get_prvkey:729][invalid_argument]:eckey(0x(nil))"},
      {[&] { empty.get_prvkey(); },
       "runtime_error [crypto:eckey_get_prvkey:734][crypto_error]:eckey(0x*):bnprv(0x(nil))"},
      {[&] { zero.get_prvkey(); }, "runtime_error [crypto:eckey_get_prvkey:739][crypto_error]:eckey(0x*):len(0)"},
      {[&] { crypto::eckey_set_prvkey(nullptr, "\x01"); },
       "invalid_argument [crypto:eckey_set_prvkey:752][invalid_argument]:eckey(0x(nil))"},
      {[&] { empty.set_prvkey(none); },
       "invalid_argument [crypto:eckey_set_prvkey:756][invalid_argument]:eckey(0x*):prvsize(0)"},
      {[&] { empty.set_prvkey(buffer(" =", buffer::base64)); },
       "invalid_argument [crypto:eckey_set_prvkey:756][invalid_argument]:eckey(0x*):prvsize(0)"},
      // Scalars outside 1 .. n-1 name no key of their own: 0, n, n + 1, 2^256 - 1,
      // and n behind a leading zero byte.
      {[&] { empty.set_prvkey(buffer("00", buffer::base16)); },
       "invalid_argument [crypto:eckey_set_prvkey:770][invalid_argument]:eckey(0x*):prvsize(1):scalar(not in 1..n-1)"},
      {[&] { empty.set_prvkey(buffer(kOrder, buffer::base16)); },
       "invalid_argument [crypto:eckey_set_prvkey:770][invalid_argument]:eckey(0x*):prvsize(32):scalar(not in 1..n-1)"},
      {[&] { empty.set_prvkey(buffer(kOrderPlusOne, buffer::base16)); },
       "invalid_argument [crypto:eckey_set_prvkey:770][invalid_argument]:eckey(0x*):prvsize(32):scalar(not in 1..n-1)"},
      {[&] { empty.set_prvkey(buffer(std::string(64, 'f'), buffer::base16)); },
       "invalid_argument [crypto:eckey_set_prvkey:770][invalid_argument]:eckey(0x*):prvsize(32):scalar(not in 1..n-1)"},
      {[&] { empty.set_prvkey(buffer(std::string("00") + kOrder, buffer::base16)); },
       "invalid_argument [crypto:eckey_set_prvkey:770][invalid_argument]:eckey(0x*):prvsize(33):scalar(not in 1..n-1)"},
      {[&] { crypto::eckey_get_pubkey(nullptr, out); },
       "invalid_argument [crypto:eckey_get_pubkey:775][invalid_argument]:eckey(0x(nil))"},
      {[&] { scalar_only.get_pubkey(); },
       "runtime_error [crypto:eckey_get_pubkey:780][crypto_error]:eckey(0x*):len(0)"},
      {[&] { point_only.get_pubkey(); },
       "runtime_error [crypto:eckey_get_pubkey:802][crypto_error]:eckey(0x*):bnprv(0x(nil))"},
      {[&] {
         // Scalar zero gives the point at infinity. It has no affine coordinates, so the export
         // fails at that step.
         zero.com_pubkey();  // the point at infinity
         zero.get_pubkey();
       },
       "runtime_error "
       "[crypto:eckey_get_pubkey:825][crypto_error]:EC_POINT_get_affine_coordinates_GFp:errno(N):error(openssl)"},
      {[&] { crypto::eckey_set_pubkey(nullptr, kG); },
       "invalid_argument [crypto:eckey_set_pubkey:848][invalid_argument]:eckey(0x(nil))"},
      {[&] { empty.set_pubkey(none); },
       "invalid_argument [crypto:eckey_set_pubkey:852][invalid_argument]:eckey(0x*):pubsize(0)"},
      {[&] { empty.set_pubkey(buffer("02" + std::string(64, '0'), buffer::base16)); },
       "runtime_error [crypto:eckey_set_pubkey:857][crypto_error]:pubkey(0x*):size(33):errno(N):error(openssl)"},
      {[&] { empty.set_pubkey(buffer(std::string(kG, 64), buffer::base16)); },
       "runtime_error [crypto:eckey_set_pubkey:857][crypto_error]:pubkey(0x*):size(32):errno(N):error(openssl)"},
      {[&] { crypto::eckey_com_pubkey(nullptr); },
       "invalid_argument [crypto:eckey_com_pubkey:864][invalid_argument]:eckey(0x(nil))"},
      {[&] { point_only.com_pubkey(); },
       "runtime_error [crypto:eckey_com_pubkey:874][crypto_error]:eckey(0x*):bnprv(0x(nil))"},
      {[&] { crypto::eckey_sign(nullptr, digest, out); },
       "invalid_argument [crypto:eckey_sign:902][invalid_argument]:eckey(0x(nil))"},
      {[&] { scalar_only.sign(""); },
       "invalid_argument [crypto:eckey_sign:906][invalid_argument]:eckey(0x*):datasize(0)"},
      {[&] { point_only.sign(digest); },
       "runtime_error [crypto:eckey_sign:911][crypto_error]:sig(0x(nil)):errno(N):error(openssl)"},
      {[&] { crypto::eckey_verify(nullptr, digest, sig); },
       "invalid_argument [crypto:eckey_verify:931][invalid_argument]:eckey(0x(nil))"},
      {[&] { point_only.verify("", buffer(sig, buffer::binary)); },
       "invalid_argument [crypto:eckey_verify:935][invalid_argument]:eckey(0x*):datasize(0):signaturesize(8)"},
      {[&] { point_only.verify(digest, none); },
       "invalid_argument [crypto:eckey_verify:935][invalid_argument]:eckey(0x*):datasize(32):signaturesize(0)"},
      {[&] { crypto::eckey_shared(nullptr, point_only.eckey(), out); },
       "invalid_argument [crypto:eckey_shared:950][invalid_argument]:eckey(0x(nil)):peer(0x*)"},
      {[&] { crypto::eckey_shared(scalar_only.eckey(), nullptr, out); },
       "invalid_argument [crypto:eckey_shared:950][invalid_argument]:eckey(0x*):peer(0x(nil))"},
      {[&] { scalar_only.shared(empty); }, "runtime_error [crypto:eckey_shared:960][crypto_error]:point(0x(nil))"},
      {[&] { point_only.shared(point_only); },
       "runtime_error [crypto:eckey_shared:973][crypto_error]:len(0):errno(N):error(openssl)"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.call), c.error);
}

// ---- the openssl command as the other side ----

class CryptoEcdsaOpensslTest : public ::testing::Test {
 protected:
  // Tests that need the command are skipped when it is not on PATH; each test gets its own
  // temporary directory.
  void SetUp() override {
    m_openssl = find_openssl();
    if (m_openssl.empty()) GTEST_SKIP() << "no openssl command";
    char pattern[] = "/tmp/crypto_ecdsa_test.XXXXXX";
    // mkdtemp replaces XXXXXX in place, so pattern then holds the created path.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override {
    // A skipped test never set m_dir, so nothing is removed.
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
  }

  static std::string find_openssl() {
    // Searches the PATH entries in order for an executable named openssl, falling back to /usr/bin
    // when PATH is unset. An empty result means none was found.
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
      const std::string candidate = dir + "/openssl";
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
  }

  // Every file lives in the test's temporary directory.
  std::string file(const char* name) const { return m_dir + "/" + name; }
  // Binary mode keeps keys and signatures byte for byte.
  void write(const char* name, const std::string& bytes) const { std::ofstream(file(name), std::ios::binary) << bytes; }
  std::string read(const char* name) const {
    std::ifstream in(file(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Prepends the found command, so callers pass only its arguments.
  program_run openssl(std::vector<std::string> args) const {
    args.insert(args.begin(), m_openssl);
    return run_program(args);
  }

  std::string m_openssl;
  std::string m_dir;
};

TEST_F(CryptoEcdsaOpensslTest, OpensslVerifiesOurSignatures) {
  ecdsa ec(kCurve), other(kCurve);
  ec.generate();
  other.generate();
  const std::string message = "a text signed through its SHA-256 digest";
  // A PEM public key: the fixed SPKI head plus the 33-byte compressed point, in base64 between the
  // PEM lines.
  const std::string pem = "-----BEGIN PUBLIC KEY-----\n" +
                          buffer(bin(kSpkiHead) + ec.get_pubkey(), buffer::binary).code(buffer::base64) +
                          "\n-----END PUBLIC KEY-----\n";
  write("msg.txt", message);
  write("pub.pem", pem);
  struct Case {
    std::string signature;
    int status;
    const char* out;
  } cases[] = {
      {ec.sign(sha256(message)), 0, "Verified OK\n"},
      {other.sign(sha256(message)), 1, "Verification failure\n"},
      {ec.sign(sha256(message + ".")), 1, "Verification failure\n"},
  };
  // Our own signature gives status 0 and "Verified OK". A signature by another key, or of another
  // message, gives status 1.
  for (const Case& c : cases) {
    write("sig.der", c.signature);
    // openssl dgst hashes the message with SHA-256 itself, matching the digest ec signed, and
    // reads the signature as DER.
    const program_run run =
        openssl({"dgst", "-sha256", "-verify", file("pub.pem"), "-signature", file("sig.der"), file("msg.txt")});
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
  }
}

TEST_F(CryptoEcdsaOpensslTest, WeVerifyOpensslSignaturesAndDeriveItsPublicKey) {
  const std::string message = "a text signed by the openssl command";
  write("msg.txt", message);
  ASSERT_EQ(openssl({"ecparam", "-name", "secp256k1", "-genkey", "-noout", "-out", file("key.pem")}).status, 0);
  ASSERT_EQ(openssl({"dgst", "-sha256", "-sign", file("key.pem"), "-out", file("sig.der"), file("msg.txt")}).status, 0);
  // The compressed SPKI in DER is the 23-byte head plus the 33-byte point, 56 bytes in all.
  ASSERT_EQ(openssl({"ec", "-in", file("key.pem"), "-pubout", "-conv_form", "compressed", "-outform", "DER", "-out",
                     file("pub.der")})
                .status,
            0);
  ASSERT_EQ(openssl({"ec", "-in", file("key.pem"), "-outform", "DER", "-out", file("prv.der")}).status, 0);

  const std::string spki = read("pub.der");
  ASSERT_EQ(spki.size(), 56u);
  // The head must equal kSpkiHead, so the remaining 33 bytes are the point.
  EXPECT_EQ(hex(spki.substr(0, 23)), kSpkiHead);
  const std::string pubkey = spki.substr(23);
  // ECPrivateKey: SEQUENCE, version 1, then the 32-byte scalar as an OCTET STRING.
  const std::string der = read("prv.der");
  // 7 header bytes plus the 32-byte scalar.
  ASSERT_GE(der.size(), 39u);
  // The check skips the two SEQUENCE header bytes, so the scalar starts at offset 7.
  ASSERT_EQ(hex(der.substr(2, 5)), "0201010420");
  // Our derivation from openssl's scalar must give openssl's point.
  EXPECT_EQ(pubkey_of_scalar(der.substr(7, 32)), pubkey);

  ecdsa ec(kCurve);
  ec.set_pubkey(buffer(pubkey, buffer::binary));
  const buffer sig(read("sig.der"), buffer::binary);
  EXPECT_TRUE(ec.verify(sha256(message), sig));
  // The same signature fails for a different message.
  EXPECT_FALSE(ec.verify(sha256(message + "."), sig));
}

}  // namespace
