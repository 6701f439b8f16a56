// EC keys: the eckey_* functions over OpenSSL's EC_KEY, and crypto::ecdsa on top.
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/ecdh.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/sha.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "crypto.h"
#include "exceptx.h"

namespace crypto {

namespace {

template <typename _t, void (*_free_)(_t*)>
struct ossl_free {
  void operator()(_t* p) const { _free_(p); }
};
typedef std::unique_ptr<BIGNUM, ossl_free<BIGNUM, BN_free>> bn_ptr;
// A number that held a private scalar: its words are cleared when it is freed.
typedef std::unique_ptr<BIGNUM, ossl_free<BIGNUM, BN_clear_free>> secret_bn_ptr;
typedef std::unique_ptr<EC_POINT, ossl_free<EC_POINT, EC_POINT_free>> point_ptr;
typedef std::unique_ptr<ECDSA_SIG, ossl_free<ECDSA_SIG, ECDSA_SIG_free>> sig_ptr;
typedef std::unique_ptr<BN_CTX, ossl_free<BN_CTX, BN_CTX_free>> ctx_ptr;

// The messages print addresses through "%p", which takes untyped pointers.
inline const void* vp(const void* p) { return p; }

// The EC_KEY behind an untyped key. Some operations change the key behind a const
// handle (get_pubkey stores the point it computes), as the class's contract says.
inline EC_KEY* key_of(const void* eckey) { return static_cast<EC_KEY*>(const_cast<void*>(eckey)); }

inline void wipe(std::string& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(&bytes[0], bytes.size());
}

// A binary copy of key material, wiped before its memory is given back.
class secret_buffer : public buffer {
 public:
  explicit secret_buffer(buffer&& bytes) : buffer(std::move(bytes)) {}
  secret_buffer(const secret_buffer&) = delete;
  secret_buffer& operator=(const secret_buffer&) = delete;
  ~secret_buffer() { wipe(*this); }
};

// ---- the derivation mark ----
//
// Generation and derivation leave in the key (ex_data) a 64-bit digest of the
// scalar and the point they made, which belong together. While the key still
// holds exactly those values, exporting or deriving the public point needs no
// second multiplication: the point already is scalar x generator. The digest is
// compared with the key's current values every time, so any change of either,
// also one made through OpenSSL directly, sends the work down the full road. No
// callbacks are registered for the index, so OpenSSL never calls into this
// library, also after it is unloaded.

int mark_index() {
  static const int index = EC_KEY_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Digest of the key's scalar (padded to the group order's length) and its point
// (compressed); 0 when the key lacks either or they do not fit.
uintptr_t mark_of(const EC_KEY* key) {
  const EC_GROUP* group = EC_KEY_get0_group(key);
  const BIGNUM* priv = EC_KEY_get0_private_key(key);
  const EC_POINT* pub = EC_KEY_get0_public_key(key);
  if (group == nullptr || priv == nullptr || pub == nullptr) return 0;

  unsigned char bytes[192];
  const int scalar_len = BN_num_bytes(EC_GROUP_get0_order(group));
  if (scalar_len <= 0 || static_cast<size_t>(scalar_len) >= sizeof bytes) return 0;
  if (BN_bn2binpad(priv, bytes, scalar_len) != scalar_len) return 0;
  const size_t point_len = EC_POINT_point2oct(group, pub, POINT_CONVERSION_COMPRESSED, bytes + scalar_len,
                                              sizeof bytes - static_cast<size_t>(scalar_len), nullptr);

  uintptr_t mark = 0;
  if (point_len != 0) {
    SHA256_CTX ctx;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, bytes, static_cast<size_t>(scalar_len) + point_len);
    SHA256_Final(digest, &ctx);
    std::memcpy(&mark, digest, sizeof mark);
    OPENSSL_cleanse(digest, sizeof digest);
    OPENSSL_cleanse(&ctx, sizeof ctx);
    if (mark == 0) mark = 1;
  }
  OPENSSL_cleanse(bytes, sizeof bytes);
  return mark;
}

// Records that the key's point is its scalar x generator. Failing to record only
// costs a later multiplication.
void set_mark(EC_KEY* key) {
  const int index = mark_index();
  if (index >= 0) EC_KEY_set_ex_data(key, index, reinterpret_cast<void*>(mark_of(key)));
}

bool is_marked(const EC_KEY* key) {
  const int index = mark_index();
  if (index < 0) return false;
  void* mark = EC_KEY_get_ex_data(key, index);
  return mark != nullptr && mark == reinterpret_cast<void*>(mark_of(key));
}

// Messages of one caller of derive().
struct derive_errors {
  const char* func;
  const char* make;
  const char* mul;
  const char* store;
};

const derive_errors s_get_pubkey_errors = {
    "eckey_get_pubkey",
    "[crypto:%s:807][crypto_error]:eckey(0x%p):ptpub(0x%p)",
    "[crypto:%s:811][crypto_error]:eckey(0x%p):ptpub(0x%p)",
    "[crypto:%s:814][crypto_error]:eckey(0x%p):ptpub(0x%p)",
};

const derive_errors s_com_pubkey_errors = {
    "eckey_com_pubkey",
    "[crypto:%s:879][crypto_error]:eckey(0x%p):ptpub(0x%p)",
    "[crypto:%s:883][crypto_error]:eckey(0x%p):ptpub(0x%p)",
    "[crypto:%s:886][crypto_error]:eckey(0x%p):ptpub(0x%p)",
};

// Stores scalar x generator as the key's public point, unless the key's point is
// already known to be exactly that.
void derive(EC_KEY* key, const EC_GROUP* group, const BIGNUM* priv, const derive_errors& err) {
  if (is_marked(key)) return;
  point_ptr point(EC_POINT_new(group));
  if (!point) errthrow<std::runtime_error>(crypto_errstr, err.func, err.make, vp(key), vp(point.get()));
  // The affine form costs one inversion here and saves one at every later export.
  if (EC_POINT_mul(group, point.get(), priv, nullptr, nullptr, nullptr) != 1 ||
      EC_POINT_make_affine(group, point.get(), nullptr) != 1) {
    errthrow<std::runtime_error>(crypto_errstr, err.func, err.mul, vp(key), vp(point.get()));
  }
  if (EC_KEY_set_public_key(key, point.get()) != 1) {
    errthrow<std::runtime_error>(crypto_errstr, err.func, err.store, vp(key), vp(point.get()));
  }
  set_mark(key);
}

[[noreturn]] void recheck_error(const EC_KEY* key) {
  errthrow<std::runtime_error>(crypto_errstr, "eckey_check", "[crypto:%s:895][crypto_error]:eckey(0x%p)", vp(key));
}

// The steps of OpenSSL's full key check: true when the key fails one of them,
// false when it passes all; a failure inside any step throws.
bool recheck_fails(const EC_KEY* key) {
  const EC_GROUP* group = EC_KEY_get0_group(key);
  const EC_POINT* pub = EC_KEY_get0_public_key(key);
  if (group == nullptr || pub == nullptr) return true;
  if (EC_POINT_is_at_infinity(group, pub) == 1) return true;
  const BIGNUM* order = EC_GROUP_get0_order(group);
  ctx_ptr ctx(BN_CTX_new());
  bn_ptr p(BN_new()), x(BN_new()), y(BN_new());
  point_ptr point(EC_POINT_new(group));
  if (order == nullptr || !ctx || !p || !x || !y || !point) recheck_error(key);
  if (EC_GROUP_get_curve(group, p.get(), nullptr, nullptr, ctx.get()) != 1 ||
      EC_POINT_get_affine_coordinates(group, pub, x.get(), y.get(), ctx.get()) != 1) {
    recheck_error(key);
  }
  if (BN_is_negative(x.get()) || BN_is_negative(y.get()) || BN_cmp(x.get(), p.get()) >= 0 ||
      BN_cmp(y.get(), p.get()) >= 0) {
    return true;
  }
  const int on_curve = EC_POINT_is_on_curve(group, pub, ctx.get());
  if (on_curve < 0) recheck_error(key);
  if (on_curve == 0) return true;
  if (EC_POINT_mul(group, point.get(), nullptr, pub, order, ctx.get()) != 1) recheck_error(key);
  if (EC_POINT_is_at_infinity(group, point.get()) != 1) return true;
  const BIGNUM* priv = EC_KEY_get0_private_key(key);
  if (priv == nullptr) return false;
  if (BN_cmp(priv, BN_value_one()) < 0 || BN_cmp(priv, order) >= 0) return true;
  if (EC_POINT_mul(group, point.get(), priv, nullptr, nullptr, ctx.get()) != 1) recheck_error(key);
  const int differ = EC_POINT_cmp(group, point.get(), pub, ctx.get());
  if (differ < 0) recheck_error(key);
  return differ != 0;
}

// ECDSA_do_verify answers -1 for a failure inside and also for a wrong signature
// whose u1 x G + u2 x Q is the point at infinity (any signer who picks the key can
// get there). Redoes the steps up to that point with calls that tell the two
// apart: true when the signature is simply wrong, false when nothing but a
// failure inside explains the -1 (or a step fails here too).
bool refusal_is_answer(const EC_KEY* key, const std::string& data, const ECDSA_SIG* sig) {
  const EC_GROUP* group = EC_KEY_get0_group(key);
  const EC_POINT* pub = EC_KEY_get0_public_key(key);
  const BIGNUM* order = group == nullptr ? nullptr : EC_GROUP_get0_order(group);
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(sig, &r, &s);
  if (pub == nullptr || order == nullptr || r == nullptr || s == nullptr) return false;
  auto in_range = [order](const BIGNUM* v) { return !BN_is_zero(v) && !BN_is_negative(v) && BN_cmp(v, order) < 0; };
  if (!in_range(r) || !in_range(s)) return true;

  ctx_ptr ctx(BN_CTX_new());
  bn_ptr e(BN_new()), w(BN_new()), u1(BN_new()), u2(BN_new());
  point_ptr point(EC_POINT_new(group));
  if (!ctx || !e || !w || !u1 || !u2 || !point) return false;
  // The digest's leftmost bits, as many as the order has, as signing takes them.
  const int order_bits = BN_num_bits(order);
  size_t len = data.size();
  if (len * 8 > static_cast<size_t>(order_bits)) len = static_cast<size_t>(order_bits + 7) / 8;
  if (BN_bin2bn(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(len), e.get()) == nullptr ||
      (len * 8 > static_cast<size_t>(order_bits) && BN_rshift(e.get(), e.get(), 8 - (order_bits & 7)) != 1) ||
      BN_mod_inverse(w.get(), s, order, ctx.get()) == nullptr ||
      BN_mod_mul(u1.get(), e.get(), w.get(), order, ctx.get()) != 1 ||
      BN_mod_mul(u2.get(), r, w.get(), order, ctx.get()) != 1 ||
      EC_POINT_mul(group, point.get(), u1.get(), pub, u2.get(), ctx.get()) != 1) {
    return false;
  }
  return EC_POINT_is_at_infinity(group, point.get()) == 1;
}

// A key of the curve `nid` (short name `name`). The SDK's curve is built once per
// process and every key takes its own copy of that group, as EC_KEY_set_group
// does: a copy costs a small part of building the group from its parameters
// again, which is most of a new key's work.
EC_KEY* new_key(int nid, const std::string& name) {
  static std::atomic<const void*> s_secp256k1{nullptr};
  const EC_GROUP* group =
      nid == NID_secp256k1 ? static_cast<const EC_GROUP*>(fetch_once(s_secp256k1, fetch_group, name.c_str())) : nullptr;
  if (group == nullptr) return EC_KEY_new_by_curve_name(nid);
  EC_KEY* key = EC_KEY_new();
  if (key != nullptr && EC_KEY_set_group(key, group) != 1) {
    EC_KEY_free(key);
    key = nullptr;
  }
  return key;
}

}  // namespace

// ---- free functions ----

void eckey_new(void** eckey, const std::string& name) {
  const int nid = OBJ_sn2nid(name.c_str());
  if (nid == 0) {
    errthrow<std::runtime_error>(crypto_errstr, "eckey_new", "[crypto:%s:680][crypto_error]:name(%s):nid(%d)",
                                 name.c_str(), nid);
  }
  *eckey = new_key(nid, name);
  if (*eckey == nullptr) {
    errthrow<std::runtime_error>(crypto_errstr, "eckey_new", "[crypto:%s:685][crypto_error]:eckey(0x%p):name(%s)",
                                 vp(*eckey), name.c_str());
  }
}

void eckey_free(void* eckey) {
  if (eckey != nullptr) EC_KEY_free(static_cast<EC_KEY*>(eckey));
}

bool eckey_check(const void* eckey) {
  if (eckey == nullptr) {
    errthrow<std::invalid_argument>(errstr, "eckey_check", "[crypto:%s:893][invalid_argument]:eckey(0x%p)", eckey);
  }
  const EC_KEY* key = static_cast<const EC_KEY*>(eckey);
  if (EC_KEY_check_key(key) == 1) return true;
  // OpenSSL's check answers 0 for a key that fails it and for a failure inside
  // (a failed allocation) alike. Its steps are redone one by one, with calls
  // that tell the two apart, so that only a key that really fails gives false.
  if (recheck_fails(key)) return false;
  recheck_error(key);
}

void eckey_get_name(const void* eckey, std::string& name) {
  if (eckey == nullptr) {
    errthrow<std::invalid_argument>(errstr, "eckey_get_name", "[crypto:%s:699][invalid_argument]:eckey(0x%p)", eckey);
  }
  const EC_GROUP* group = EC_KEY_get0_group(static_cast<const EC_KEY*>(eckey));
  if (group == nullptr) {
    errthrow<std::runtime_error>(crypto_errstr, "eckey_get_name",
                                 "[crypto:%s:704][crypto_error]:eckey(0x%p):group(0x%p)", eckey, vp(group));
  }
  const int nid = EC_GROUP_get_curve_name(group);
  // Curves without a NIST name (secp256k1 among them) go by OpenSSL's short name.
  const char* text = nid == 0 ? nullptr : EC_curve_nid2nist(nid);
  if (text == nullptr && nid != 0) text = OBJ_nid2sn(nid);
  if (text == nullptr) {
    errthrow<std::runtime_error>(crypto_errstr, "eckey_get_name", "[crypto:%s:709][crypto_error]:nid(%d)", nid);
  }
  name.assign(text);
}

void eckey_generate(void* eckey) {
  if (eckey == nullptr) {
    errthrow<std::invalid_argument>(errstr, "eckey_generate", "[crypto:%s:718][invalid_argument]:eckey(0x%p)", eckey);
  }
  EC_KEY* key = static_cast<EC_KEY*>(eckey);
  if (EC_KEY_generate_key(key) != 1) {
    errthrow<std::runtime_error>(crypto_errstr, "eckey_generate", "[crypto:%s:722][crypto_error]:eckey(0x%p)", eckey);
  }
  // The new point goes affine in place (its value stays), so that its export needs
  // no inversion; should that fail, it is only exported more slowly.
  EC_POINT_make_affine(EC_KEY_get0_group(key), const_cast<EC_POINT*>(EC_KEY_get0_public_key(key)), nullptr);
  set_mark(key);
}

void eckey_get_prvkey(const void* eckey, std::string& prvkey) {
  if (eckey == nullptr) {
    errthrow<std::invalid_argument>(errstr, "eckey_get_prvkey", "[crypto:%s:729][invalid_argument]:eckey(0x%p)", eckey);
  }
  const BIGNUM* priv = EC_KEY_get0_private_key(static_cast<const EC_KEY*>(eckey));
  if (priv == nullptr) {
    errthrow<std::runtime_error>(crypto_errstr, "eckey_get_prvkey",
                                 "[crypto:%s:734][crypto_error]:eckey(0x%p):bnprv(0x%p)", eckey, vp(priv));
  }
  const int len = (BN_num_bits(priv) + 7) / 8;
  if (len == 0) {
    errthrow<std::runtime_error>(crypto_errstr, "eckey_get_prvkey", "[crypto:%s:739][crypto_error]:eckey(0x%p):len(%d)",
                                 eckey, 0);
  }
  // The old value may be key material too: wiped before its memory is reused.
  wipe(prvkey);
  prvkey.assign(static_cast<size_t>(len), '\0');
  if (BN_bn2bin(priv, reinterpret_cast<unsigned char*>(&prvkey[0])) == 0) {
    errthrow<std::runtime_error>(crypto_errstr, "eckey_get_prvkey",
                                 "[crypto:%s:745][crypto_error]:eckey(0x%p):len(%d):prvkey(0x%p)", eckey, 0,
                                 vp(prvkey.data()));
  }
}

void eckey_set_prvkey(void* eckey, const std::string& prvkey) {
  if (eckey == nullptr) {
    errthrow<std::invalid_argument>(errstr, "eckey_set_prvkey", "[crypto:%s:752][invalid_argument]:eckey(0x%p)",
                                    vp(eckey));
  }
  if (prvkey.empty()) {
    errthrow<std::invalid_argument>(errstr, "eckey_set_prvkey",
                                    "[crypto:%s:756][invalid_argument]:eckey(0x%p):prvsize(%zu)", vp(eckey),
                                    prvkey.size());
  }
  secret_bn_ptr bn(BN_new());
  if (!bn) {
    errthrow<std::runtime_error>(crypto_errstr, "eckey_set_prvkey", "[crypto:%s:761][crypto_error]:bnprv(0x%p)",
                                 vp(bn.get()));
  }
  if (prvkey.size() > INT_MAX || BN_bin2bn(reinterpret_cast<const unsigned char*>(prvkey.data()),
                                           static_cast<int>(prvkey.size()), bn.get()) == nullptr) {
    errthrow<std::runtime_error>(crypto_errstr, "eckey_set_prvkey",
                                 "[crypto:%s:765][crypto_error]:prvkey(0x%p):size(%zu)", vp(prvkey.data()),
                                 prvkey.size());
  }
  // OpenSSL takes any number, but only 1 .. n-1 is a key: 0 and n sign what no key
  // verifies, and n + 1 would be a second text for the key 1.
  const EC_GROUP* group = EC_KEY_get0_group(static_cast<const EC_KEY*>(eckey));
  const BIGNUM* order = group == nullptr ? nullptr : EC_GROUP_get0_order(group);
  if (order != nullptr && (BN_is_zero(bn.get()) || BN_cmp(bn.get(), order) >= 0)) {
    errthrow<std::invalid_argument>(errstr, "eckey_set_prvkey",
                                    "[crypto:%s:770][invalid_argument]:eckey(0x%p):prvsize(%zu):scalar(not in 1..n-1)",
                                    vp(eckey), prvkey.size());
  }
  if (EC_KEY_set_private_key(static_cast<EC_KEY*>(eckey), bn.get()) != 1) {
    errthrow<std::runtime_error>(crypto_errstr, "eckey_set_prvkey", "[crypto:%s:768][crypto_error]:eckey(0x%p)",
                                 vp(eckey));
  }
}

void eckey_get_pubkey(const void* eckey, std::string& pubkey) {
  if (eckey == nullptr) {
    errthrow<std::invalid_argument>(errstr, "eckey_get_pubkey", "[crypto:%s:775][invalid_argument]:eckey(0x%p)", eckey);
  }
  EC_KEY* key = key_of(eckey);
  // The key must hold a point already, one that OpenSSL can encode; that encoding
  // itself is not the result.
  const int len = EC_KEY_get0_public_key(key) == nullptr ? 0 : i2o_ECPublicKey(key, nullptr);
  if (len <= 0) {
    errthrow<std::runtime_error>(crypto_errstr, "eckey_get_pubkey", "[crypto:%s:780][crypto_error]:eckey(0x%p):len(%d)",
                                 eckey, 0);
  }
  {
    std::string encoding(static_cast<size_t>(len), '\0');
    unsigned char* out = reinterpret_cast<unsigned char*>(&encoding[0]);
    if (i2o_ECPublicKey(key, &out) <= 0) {
      errthrow<std::runtime_error>(crypto_errstr, "eckey_get_pubkey",
                                   "[crypto:%s:787][crypto_error]:eckey(0x%p):len(%d):pubkey(0x%p)", eckey, 0,
                                   vp(encoding.data()));
    }
  }
  const EC_GROUP* group = EC_KEY_get0_group(key);
  if (group == nullptr) {
    errthrow<std::runtime_error>(crypto_errstr, "eckey_get_pubkey",
                                 "[crypto:%s:797][crypto_error]:eckey(0x%p):group(0x%p)", eckey, vp(group));
  }
  const BIGNUM* priv = EC_KEY_get0_private_key(key);
  if (priv == nullptr) {
    errthrow<std::runtime_error>(crypto_errstr, "eckey_get_pubkey",
                                 "[crypto:%s:802][crypto_error]:eckey(0x%p):bnprv(0x%p)", eckey, vp(priv));
  }
  derive(key, group, priv, s_get_pubkey_errors);

  bn_ptr x(BN_new());
  bn_ptr y(BN_new());
  if (!x || !y ||
      EC_POINT_get_affine_coordinates_GFp(group, EC_KEY_get0_public_key(key), x.get(), y.get(), nullptr) != 1) {
    errthrow<std::runtime_error>(crypto_errstr, "eckey_get_pubkey",
                                 "[crypto:%s:825][crypto_error]:EC_POINT_get_affine_coordinates_GFp");
  }
  // SEC 1 compressed form: the parity of y, then x at the field's full length.
  int width = (EC_GROUP_get_degree(group) + 7) / 8;
  if (width < 32) width = 32;
  if (BN_num_bytes(x.get()) > width) width = BN_num_bytes(x.get());
  pubkey.assign(static_cast<size_t>(width) + 1, '\0');
  pubkey[0] = BN_is_odd(y.get()) ? '\x03' : '\x02';
  BN_bn2binpad(x.get(), reinterpret_cast<unsigned char*>(&pubkey[1]), width);
}

void eckey_set_pubkey(void* eckey, const std::string& pubkey) {
  if (eckey == nullptr) {
    errthrow<std::invalid_argument>(errstr, "eckey_set_pubkey", "[crypto:%s:848][invalid_argument]:eckey(0x%p)",
                                    vp(eckey));
  }
  if (pubkey.empty()) {
    errthrow<std::invalid_argument>(errstr, "eckey_set_pubkey",
                                    "[crypto:%s:852][invalid_argument]:eckey(0x%p):pubsize(%zu)", vp(eckey),
                                    pubkey.size());
  }
  // Parsed into a point of its own first: OpenSSL's in-place parsing leaves a point
  // that is off the curve in the key when the check after it fails.
  EC_KEY* key = static_cast<EC_KEY*>(eckey);
  const EC_GROUP* group = EC_KEY_get0_group(key);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(pubkey.data());
  point_ptr point(group == nullptr ? nullptr : EC_POINT_new(group));
  if (!point || EC_POINT_oct2point(group, point.get(), bytes, pubkey.size(), nullptr) != 1 ||
      EC_KEY_set_public_key(key, point.get()) != 1) {
    errthrow<std::runtime_error>(crypto_errstr, "eckey_set_pubkey",
                                 "[crypto:%s:857][crypto_error]:pubkey(0x%p):size(%zu)", vp(pubkey.data()),
                                 pubkey.size());
  }
  // Keeps the encoding form the key was given in, as OpenSSL's own import does.
  if (bytes[0] != 0) EC_KEY_set_conv_form(key, static_cast<point_conversion_form_t>(bytes[0] & ~0x01));
}

void eckey_com_pubkey(void* eckey) {
  if (eckey == nullptr) {
    errthrow<std::invalid_argument>(errstr, "eckey_com_pubkey", "[crypto:%s:864][invalid_argument]:eckey(0x%p)",
                                    vp(eckey));
  }
  EC_KEY* key = static_cast<EC_KEY*>(eckey);
  const EC_GROUP* group = EC_KEY_get0_group(key);
  if (group == nullptr) {
    errthrow<std::runtime_error>(crypto_errstr, "eckey_com_pubkey",
                                 "[crypto:%s:869][crypto_error]:eckey(0x%p):group(0x%p)", vp(eckey), vp(group));
  }
  const BIGNUM* priv = EC_KEY_get0_private_key(key);
  if (priv == nullptr) {
    errthrow<std::runtime_error>(crypto_errstr, "eckey_com_pubkey",
                                 "[crypto:%s:874][crypto_error]:eckey(0x%p):bnprv(0x%p)", vp(eckey), vp(priv));
  }
  derive(key, group, priv, s_com_pubkey_errors);
}

void eckey_sign(const void* eckey, const std::string& data, std::string& signature) {
  if (eckey == nullptr) {
    errthrow<std::invalid_argument>(errstr, "eckey_sign", "[crypto:%s:902][invalid_argument]:eckey(0x%p)", eckey);
  }
  if (data.empty()) {
    errthrow<std::invalid_argument>(errstr, "eckey_sign", "[crypto:%s:906][invalid_argument]:eckey(0x%p):datasize(%zu)",
                                    eckey, data.size());
  }
  EC_KEY* key = key_of(eckey);
  // Only the digest's leftmost bits up to the order's length count, so a longer
  // input may be cut to what an int can hold.
  const int size = data.size() > INT_MAX ? INT_MAX : static_cast<int>(data.size());
  sig_ptr sig(ECDSA_do_sign(reinterpret_cast<const unsigned char*>(data.data()), size, key));
  if (!sig) {
    errthrow<std::runtime_error>(crypto_errstr, "eckey_sign", "[crypto:%s:911][crypto_error]:sig(0x%p)", vp(sig.get()));
  }
  const int len = ECDSA_size(key);
  if (len <= 0) errthrow<std::runtime_error>(crypto_errstr, "eckey_sign", "[crypto:%s:916][crypto_error]:len(%d)", 0);
  signature.assign(static_cast<size_t>(len), '\0');
  unsigned char* out = reinterpret_cast<unsigned char*>(&signature[0]);
  const int written = i2d_ECDSA_SIG(sig.get(), &out);
  if (written <= 0) {
    errthrow<std::runtime_error>(crypto_errstr, "eckey_sign", "[crypto:%s:923][crypto_error]:sig(0x%p):psign(0x%p)",
                                 vp(sig.get()), vp(signature.data()));
  }
  signature.resize(static_cast<size_t>(written));
}

bool eckey_verify(const void* eckey, const std::string& data, const std::string& signature) {
  if (eckey == nullptr) {
    errthrow<std::invalid_argument>(errstr, "eckey_verify", "[crypto:%s:931][invalid_argument]:eckey(0x%p)", eckey);
  }
  if (data.empty() || signature.empty()) {
    errthrow<std::invalid_argument>(errstr, "eckey_verify",
                                    "[crypto:%s:935][invalid_argument]:eckey(0x%p):datasize(%zu):signaturesize(%zu)",
                                    eckey, data.size(), signature.size());
  }
  const unsigned char* in = reinterpret_cast<const unsigned char*>(signature.data());
  const long in_len = signature.size() > LONG_MAX ? LONG_MAX : static_cast<long>(signature.size());
  sig_ptr sig(d2i_ECDSA_SIG(nullptr, &in, in_len));
  // One signature has exactly one accepted encoding: DER, nothing behind it. The
  // decoder also takes BER forms and ignores trailing bytes, so the signature must
  // encode back to the very bytes given.
  if (sig) {
    const int der_len = i2d_ECDSA_SIG(sig.get(), nullptr);
    bool same = der_len > 0 && static_cast<size_t>(der_len) == signature.size();
    if (same) {
      std::string der(static_cast<size_t>(der_len), '\0');
      unsigned char* out = reinterpret_cast<unsigned char*>(&der[0]);
      same = i2d_ECDSA_SIG(sig.get(), &out) == der_len && der == signature;
    }
    if (!same) sig.reset();
  }
  if (!sig) {
    errthrow<std::runtime_error>(crypto_errstr, "eckey_verify", "[crypto:%s:941][crypto_error]:sig(0x%p)",
                                 vp(sig.get()));
  }
  const int size = data.size() > INT_MAX ? INT_MAX : static_cast<int>(data.size());
  ERR_set_mark();
  const int verified =
      ECDSA_do_verify(reinterpret_cast<const unsigned char*>(data.data()), size, sig.get(), key_of(eckey));
  // -1 for a key without a public point is a plain "does not verify". With the
  // point there, -1 is a failure inside (a failed allocation), no answer, unless
  // the signature leads to the point at infinity: then it is a wrong signature,
  // and OpenSSL's words on it are no error of the caller's.
  const EC_KEY* key = static_cast<const EC_KEY*>(eckey);
  if (verified < 0 && EC_KEY_get0_public_key(key) != nullptr) {
    if (!refusal_is_answer(key, data, sig.get())) {
      ERR_clear_last_mark();
      errthrow<std::runtime_error>(crypto_errstr, "eckey_verify", "[crypto:%s:943][crypto_error]:eckey(0x%p):sig(0x%p)",
                                   eckey, vp(sig.get()));
    }
    ERR_pop_to_mark();
  } else {
    ERR_clear_last_mark();
  }
  return verified == 1;
}

void eckey_shared(const void* eckey, const void* peer, std::string& shared) {
  if (eckey == nullptr || peer == nullptr) {
    errthrow<std::invalid_argument>(errstr, "eckey_shared", "[crypto:%s:950][invalid_argument]:eckey(0x%p):peer(0x%p)",
                                    eckey, peer);
  }
  const EC_KEY* key = static_cast<const EC_KEY*>(eckey);
  const EC_GROUP* group = EC_KEY_get0_group(key);
  if (group == nullptr) {
    errthrow<std::runtime_error>(crypto_errstr, "eckey_shared", "[crypto:%s:955][crypto_error]:eckey(0x%p):group(0x%p)",
                                 eckey, vp(group));
  }
  const EC_POINT* point = EC_KEY_get0_public_key(static_cast<const EC_KEY*>(peer));
  if (point == nullptr) {
    errthrow<std::runtime_error>(crypto_errstr, "eckey_shared", "[crypto:%s:960][crypto_error]:point(0x%p)", vp(point));
  }
  const int len = (EC_GROUP_get_degree(group) + 7) / 8;
  if (len <= 0) errthrow<std::runtime_error>(crypto_errstr, "eckey_shared", "[crypto:%s:965][crypto_error]:len(%d)", 0);
  // The old value may be a secret too: wiped before its memory is reused.
  wipe(shared);
  shared.assign(static_cast<size_t>(len), '\0');
  const int done = ECDH_compute_key(&shared[0], static_cast<size_t>(len), point, key, nullptr);
  if (done <= 0) {
    wipe(shared);
    shared.clear();
    errthrow<std::runtime_error>(crypto_errstr, "eckey_shared", "[crypto:%s:973][crypto_error]:len(%d)", 0);
  }
  shared.resize(static_cast<size_t>(done));
}

// ---- ecdsa ----

ecdsa::ecdsa(const std::string& name) : m_eckey(nullptr) { eckey_new(&m_eckey, name); }

ecdsa::~ecdsa() { eckey_free(m_eckey); }

std::string ecdsa::name() const {
  std::string name;
  eckey_get_name(m_eckey, name);
  return name;
}

void ecdsa::generate() { eckey_generate(m_eckey); }

bool ecdsa::check() const { return eckey_check(m_eckey); }

void ecdsa::set_prvkey(const buffer& prvkey) {
  if (prvkey.type() == buffer::binary) return eckey_set_prvkey(m_eckey, prvkey);
  const secret_buffer bytes(prvkey.code(buffer::binary));
  eckey_set_prvkey(m_eckey, bytes);
}

buffer ecdsa::get_prvkey() const {
  buffer prvkey(buffer::binary);
  eckey_get_prvkey(m_eckey, prvkey);
  return prvkey;
}

void ecdsa::set_pubkey(const buffer& pubkey) {
  if (pubkey.type() == buffer::binary) return eckey_set_pubkey(m_eckey, pubkey);
  eckey_set_pubkey(m_eckey, pubkey.code(buffer::binary));
}

buffer ecdsa::get_pubkey() const {
  buffer pubkey(buffer::binary);
  eckey_get_pubkey(m_eckey, pubkey);
  return pubkey;
}

void ecdsa::com_pubkey() { eckey_com_pubkey(m_eckey); }

buffer ecdsa::sign(const std::string& data) const {
  buffer signature(buffer::binary);
  eckey_sign(m_eckey, data, signature);
  return signature;
}

bool ecdsa::verify(const std::string& data, const buffer& signature) const {
  if (signature.type() == buffer::binary) return eckey_verify(m_eckey, data, signature);
  return eckey_verify(m_eckey, data, signature.code(buffer::binary));
}

buffer ecdsa::shared(const ecdsa& peer) const {
  buffer secret(buffer::binary);
  eckey_shared(m_eckey, peer.m_eckey, secret);
  return secret;
}

}  // namespace crypto
