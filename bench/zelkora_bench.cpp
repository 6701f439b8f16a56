// zelkora_bench: each hot call of the library beside a baseline that does the same job
// directly against the dependency (OpenSSL, iconv, nlohmann::json).
//
// The baselines are what a careful user of the same OpenSSL 3 writes: digests and
// ciphers fetched once, the curve's group built once, results in the caller's own
// buffer. The whole set runs --rounds=N times (default 6) in one process, each
// project call next to its baseline in every round, in alternating order; each run
// is measured in the thread's CPU time, which other work on the machine disturbs
// less than the clock on the wall. The table at the end shows the median throughput
// of each side and, against its goal, the median over pairs of rounds (one in each
// order) of the pair's mean ratio (project / baseline).
// Every other argument is Google Benchmark's own (--benchmark_filter,
// --benchmark_min_time, ...).
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <malloc.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Zelkora_SDK.h"
#include "json/json.h"
#include "strconv.h"

namespace {

// ---- inputs ----

struct inputs {
  std::string text200;  // 200 ASCII bytes to sign
  char prvkey[ZELKORA_PRVKEY_SIZE] = {};
  char pubkey[ZELKORA_PUBKEY_SIZE] = {};
  char sign[ZELKORA_SIGN_SIZE] = {};
  std::string aes_key = std::string("0123456789abcdef");
  std::string des3_key = std::string("0123456789abcdefghijklmn");
  // 16 bytes and 1 KiB of plain text, and their AES-128 and triple DES cipher texts
  std::string plain16, plain1k, aes16, aes1k, des16, des1k;
  std::string gbk1k;   // 1 KiB of GBK text
  std::string record;  // one record of a dozen members
  std::string array;   // about 1 MB of such records
  std::string wide;    // one object of 200,000 members, about 2.5 MB
};

inputs& in() {
  static inputs s;
  return s;
}

void die(const char* what) {
  std::fprintf(stderr, "zelkora_bench: %s: %s\n", what, GetErrorStr());
  std::exit(1);
}

typedef int (*sdk_cipher_f)(const char* key, const char* in, int len, char* out, int* n);

std::string sdk_cipher(sdk_cipher_f call, const std::string& key, const std::string& input) {
  std::string out(input.size() + 16, '\0');
  int n = static_cast<int>(out.size());
  if (call(key.data(), input.data(), static_cast<int>(input.size()), &out[0], &n) != 0) die("cipher");
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string to_gbk(const std::string& utf8) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) die("iconv_open GBK");
  std::string out(utf8.size() * 2, '\0');
  char* src = const_cast<char*>(utf8.data());
  size_t left = utf8.size();
  char* dst = &out[0];
  size_t room = out.size();
  if (iconv(cd, &src, &left, &dst, &room) == static_cast<size_t>(-1)) die("iconv to GBK");
  iconv_close(cd);
  out.resize(out.size() - room);
  return out;
}

void prepare() {
  inputs& s = in();
  for (int i = 0; s.text200.size() < 200; ++i) s.text200 += static_cast<char>('a' + i % 26);
  if (GeneratePairkey(s.prvkey, s.pubkey) != 0) die("GeneratePairkey");
  if (SignString(s.prvkey, s.text200.data(), 200, s.sign) != 0) die("SignString");
  s.plain16.assign(16, 'p');
  s.plain1k.assign(1024, 'p');
  s.aes16 = sdk_cipher(EncryptAES128, s.aes_key, s.plain16);
  s.aes1k = sdk_cipher(EncryptAES128, s.aes_key, s.plain1k);
  s.des16 = sdk_cipher(EncryptDES3, s.des3_key, s.plain16);
  s.des1k = sdk_cipher(EncryptDES3, s.des3_key, s.plain1k);

  // Two-byte GBK characters (and a few ASCII ones) up to exactly 1024 bytes.
  const std::string unit = to_gbk("\xe4\xb8\xad\xe6\x96\x87\xe6\xb5\x8b\xe8\xaf\x95 ");  // four characters, a blank
  while (s.gbk1k.size() + unit.size() <= 1024) s.gbk1k += unit;
  s.gbk1k.resize(1024, 'x');
  util::set_charset("GBK");

  s.record =
      "{\"version\":\"1\",\"chain_id\":\"chain-0001\",\"ledger_id\":\"ledger-main-01\","
      "\"info_key\":\"customer/4711/contract\",\"info_version\":\"17\",\"state\":0,"
      "\"amount\":1234.5678,\"confirmed\":true,\"parent\":null,"
      "\"content\":{\"title\":\"Quarterly statement\",\"pages\":12,\"lang\":\"en\",\"signed\":false},"
      "\"tags\":[\"finance\",\"q3\",2026,\"statement\",\"archived\"],"
      "\"commit_time\":\"2026-12-15 09:00:00\","
      "\"notes\":\"entered by the batch importer, checked by the night job, no manual edits\"}";
  s.array = "[";
  while (s.array.size() < 1000000) {
    if (s.array.size() > 1) s.array += ',';
    s.array += s.record;
  }
  s.array += ']';
  s.wide = "{";
  for (int i = 0; i < 200000; ++i) {
    if (i > 0) s.wide += ',';
    s.wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i % 100);
  }
  s.wide += '}';
}

// ---- baselines written against the dependencies ----

// What a careful OpenSSL 3 caller keeps for the process: the fetched digests and
// ciphers, and the curve's group, of which every key takes a copy.
struct openssl_objects {
  EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD* ripemd160 = EVP_MD_fetch(nullptr, "RIPEMD160", nullptr);
  EVP_CIPHER* aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
  EVP_CIPHER* des3 = EVP_CIPHER_fetch(nullptr, "DES-EDE3-ECB", nullptr);
  EC_GROUP* secp256k1 = EC_GROUP_new_by_curve_name(NID_secp256k1);
};

const openssl_objects& ossl() {
  static const openssl_objects s;
  return s;
}

EC_KEY* new_key() {
  EC_KEY* key = EC_KEY_new();
  EC_KEY_set_group(key, ossl().secp256k1);
  return key;
}

void digest(const EVP_MD* md, const void* data, size_t size, unsigned char* out) {
  EVP_Digest(data, size, out, nullptr, md, nullptr);
}

// Base64 into the caller's buffer of `room` bytes, terminated.
void b64_encode(const unsigned char* p, size_t n, char* out, size_t room) {
  unsigned char text[128];
  const int len = EVP_EncodeBlock(text, p, static_cast<int>(n));
  const size_t copy = std::min(static_cast<size_t>(len), room - 1);
  std::memcpy(out, text, copy);
  out[copy] = '\0';
}

// Base64 into the caller's buffer (room for 3/4 of the text); the length, -1 for no base64.
int b64_decode(const char* text, unsigned char* out) {
  const size_t n = std::strlen(text);
  const int len = EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(text), static_cast<int>(n));
  if (len < 0) return -1;
  int pad = 0;
  while (static_cast<size_t>(pad) < n && pad < 2 && text[n - 1 - pad] == '=') ++pad;
  return len - pad;
}

EC_KEY* key_from_prv(const char* prvkey) {
  unsigned char raw[64];
  const int len = b64_decode(prvkey, raw);
  EC_KEY* key = new_key();
  BIGNUM* bn = BN_bin2bn(raw, len, nullptr);
  EC_KEY_set_private_key(key, bn);
  BN_clear_free(bn);
  OPENSSL_cleanse(raw, sizeof raw);
  return key;
}

void baseline_sign(const char* prvkey, const std::string& text, char* out) {
  EC_KEY* key = key_from_prv(prvkey);
  unsigned char md[32];
  digest(ossl().sha256, text.data(), text.size(), md);
  ECDSA_SIG* sig = ECDSA_do_sign(md, sizeof md, key);
  unsigned char der[80];
  unsigned char* p = der;
  const int len = i2d_ECDSA_SIG(sig, &p);
  ECDSA_SIG_free(sig);
  EC_KEY_free(key);
  b64_encode(der, static_cast<size_t>(len), out, ZELKORA_SIGN_SIZE);
}

bool baseline_verify(const char* pubkey, const std::string& text, const char* sign) {
  unsigned char pub[96], der[128];
  const int pub_len = b64_decode(pubkey, pub);
  const int der_len = b64_decode(sign, der);
  EC_KEY* key = new_key();
  const unsigned char* p = pub;
  o2i_ECPublicKey(&key, &p, pub_len);
  const unsigned char* q = der;
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &q, der_len);
  unsigned char md[32];
  digest(ossl().sha256, text.data(), text.size(), md);
  const bool ok = ECDSA_do_verify(md, sizeof md, sig, key) == 1;
  ECDSA_SIG_free(sig);
  EC_KEY_free(key);
  return ok;
}

void baseline_pairkey(char* prv, char* pub) {
  EC_KEY* key = new_key();
  EC_KEY_generate_key(key);
  unsigned char raw[32];
  BN_bn2binpad(EC_KEY_get0_private_key(key), raw, sizeof raw);
  b64_encode(raw, sizeof raw, prv, ZELKORA_PRVKEY_SIZE);
  OPENSSL_cleanse(raw, sizeof raw);
  EC_KEY_set_conv_form(key, POINT_CONVERSION_COMPRESSED);
  unsigned char point[33];
  unsigned char* p = point;
  const int len = i2o_ECPublicKey(key, &p);
  b64_encode(point, static_cast<size_t>(len), pub, ZELKORA_PUBKEY_SIZE);
  EC_KEY_free(key);
}

// Base58 with the Bitcoin alphabet into the caller's buffer: the usual quadratic
// conversion, over at most 64 bytes.
void base58(const unsigned char* p, size_t n, char* out) {
  static const char alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  size_t zeros = 0;
  while (zeros < n && p[zeros] == 0) ++zeros;
  unsigned char digits[90] = {};
  const size_t size = (n - zeros) * 138 / 100 + 1;
  size_t used = 0;
  for (size_t i = zeros; i < n; ++i) {
    unsigned carry = p[i];
    size_t j = 0;
    for (size_t k = size; (carry != 0 || j < used) && k-- > 0; ++j) {
      carry += 256u * digits[k];
      digits[k] = static_cast<unsigned char>(carry % 58);
      carry /= 58;
    }
    used = j;
  }
  size_t k = size - used;
  while (k < size && digits[k] == 0) ++k;
  char* o = out;
  for (size_t z = 0; z < zeros; ++z) *o++ = '1';
  for (; k < size; ++k) *o++ = alphabet[digits[k]];
  *o = '\0';
}

void baseline_addr(const char* pubkey, char* addr) {
  unsigned char pub[96];
  const int len = b64_decode(pubkey, pub);
  unsigned char sha[32];
  digest(ossl().sha256, pub, static_cast<size_t>(len), sha);
  unsigned char body[25];
  body[0] = 0;
  digest(ossl().ripemd160, sha, sizeof sha, body + 1);
  unsigned char check[32];
  digest(ossl().sha256, body, 21, check);
  digest(ossl().sha256, check, sizeof check, check);
  std::memcpy(body + 21, check, 4);
  base58(body, sizeof body, addr);
}

// One cipher operation with a context of its own into the caller's buffer; the
// produced length, -1 for a failure.
int baseline_cipher(const EVP_CIPHER* evp, const std::string& key, bool encrypt, const std::string& input,
                    unsigned char* out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const unsigned char* k = reinterpret_cast<const unsigned char*>(key.data());
  const unsigned char* i = reinterpret_cast<const unsigned char*>(input.data());
  int n = 0, m = 0;
  const bool ok = EVP_CipherInit_ex(ctx, evp, nullptr, k, nullptr, encrypt ? 1 : 0) == 1 &&
                  EVP_CipherUpdate(ctx, out, &n, i, static_cast<int>(input.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx, out + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok ? n + m : -1;
}

std::string baseline_iconv(const std::string& gbk) {
  iconv_t cd = iconv_open("UTF-8", "GBK");
  std::string out(gbk.size() * 4, '\0');
  char* src = const_cast<char*>(gbk.data());
  size_t left = gbk.size();
  char* dst = &out[0];
  size_t room = out.size();
  const size_t r = iconv(cd, &src, &left, &dst, &room);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) throw std::runtime_error("iconv");
  out.resize(out.size() - room);
  return out;
}

// ---- the benchmark pairs ----

template <typename F>
void loop(benchmark::State& state, F f) {
  for (auto _ : state) f();
  state.SetItemsProcessed(state.iterations());
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "zelkora_bench: %s gave a wrong result\n", what);
    std::exit(1);
  }
}

// The SDK's and the baseline's ciphers, side by side.
struct cipher_case {
  const char* name;
  sdk_cipher_f call;
  const EVP_CIPHER* (*evp)();
  const std::string* key;
  bool encrypt;
  const std::string* input;
  const std::string* output;  // what both sides must produce
};

const EVP_CIPHER* aes128_evp() { return ossl().aes128; }
const EVP_CIPHER* des3_evp() { return ossl().des3; }

const std::vector<cipher_case>& cipher_cases() {
  const inputs& s = in();
  static const std::vector<cipher_case> cases = {
      {"EncryptAES128_16", EncryptAES128, aes128_evp, &s.aes_key, true, &s.plain16, &s.aes16},
      {"EncryptAES128_1K", EncryptAES128, aes128_evp, &s.aes_key, true, &s.plain1k, &s.aes1k},
      {"DecryptAES128_16", DecryptAES128, aes128_evp, &s.aes_key, false, &s.aes16, &s.plain16},
      {"DecryptAES128_1K", DecryptAES128, aes128_evp, &s.aes_key, false, &s.aes1k, &s.plain1k},
      {"EncryptDES3_16", EncryptDES3, des3_evp, &s.des3_key, true, &s.plain16, &s.des16},
      {"EncryptDES3_1K", EncryptDES3, des3_evp, &s.des3_key, true, &s.plain1k, &s.des1k},
      {"DecryptDES3_16", DecryptDES3, des3_evp, &s.des3_key, false, &s.des16, &s.plain16},
      {"DecryptDES3_1K", DecryptDES3, des3_evp, &s.des3_key, false, &s.des1k, &s.plain1k},
  };
  return cases;
}

// The same document, also for texts that differ in blanks and number digits.
bool same_json(const std::string& a, const std::string& b) {
  return nlohmann::json::parse(a) == nlohmann::json::parse(b);
}

size_t lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Before timing, each pair's two sides are checked to do the same job.
void cross_check() {
  inputs& s = in();
  check(baseline_verify(s.pubkey, s.text200, s.sign), "project sign / baseline verify");
  char bsign[ZELKORA_SIGN_SIZE];
  baseline_sign(s.prvkey, s.text200, bsign);
  check(VerifySign(s.pubkey, s.text200.data(), 200, bsign) == 0, "baseline sign / project verify");
  char bprv[ZELKORA_PRVKEY_SIZE], bpub[ZELKORA_PUBKEY_SIZE];
  baseline_pairkey(bprv, bpub);
  check(CheckPairkey(bprv, bpub) == 0 && CheckPairkey(s.prvkey, bpub) == 1, "baseline pair");
  char addr[ZELKORA_ADDR_SIZE], baddr[ZELKORA_ADDR_SIZE];
  baseline_addr(s.pubkey, baddr);
  check(GenerateAddrByPubkey(s.pubkey, addr) == 0 && std::strcmp(addr, baddr) == 0, "address");
  for (const cipher_case& c : cipher_cases()) {
    std::string out(c.input->size() + 16, '\0');
    const int n = baseline_cipher(c.evp(), *c.key, c.encrypt, *c.input, reinterpret_cast<unsigned char*>(&out[0]));
    check(n >= 0 && out.substr(0, static_cast<size_t>(n)) == *c.output, c.name);
    check(sdk_cipher(c.call, *c.key, *c.input) == *c.output, c.name);
  }
  std::string u8;
  util::code_mbs_u8(s.gbk1k.data(), s.gbk1k.size(), u8);
  check(u8 == baseline_iconv(s.gbk1k) && u8 != s.gbk1k, "GBK to UTF-8");
  // Both writers of both documents give the document read; the indented ones put
  // one value on each line alike.
  for (const std::string* text : {&s.record, &s.array}) {
    json::UnknownElement e;
    e.Parse(*text);
    const nlohmann::json j = nlohmann::json::parse(*text);
    const std::string indented = e.Pack(false);
    check(same_json(e.Pack(true), *text) && same_json(j.dump(), *text), "JSON compact writer");
    check(same_json(indented, *text) && lines(indented) == lines(j.dump(1, '\t')), "JSON indented writer");
  }
  // Both readers give the wide object the same members.
  json::Object wide;
  wide.Parse(s.wide);
  const nlohmann::json j = nlohmann::json::parse(s.wide);
  bool same = wide.Size() == 200000 && j.size() == wide.Size();
  for (json::Object::const_iterator it = wide.Begin(); same && it != wide.End(); ++it) {
    const nlohmann::json::const_iterator found = j.find(it->name);
    same = found != j.end() && found->get<double>() == it->element.CastTo<json::Number>().Value();
  }
  check(same, "JSON read of the wide object");
}

// The two sides of a pair are registered next to each other; odd rounds put the
// baseline first, so that neither side always runs in the other's wake.
bool s_baseline_first = false;
std::vector<std::pair<std::string, std::function<void(benchmark::State&)>>> s_pending;

void RegisterBenchmark(const std::string& name, std::function<void(benchmark::State&)> fn) {
  const bool baseline = name.size() > 9 && name.compare(name.size() - 9, 9, "/baseline") == 0;
  s_pending.emplace_back(name, std::move(fn));
  if (!baseline) return;
  if (s_baseline_first && s_pending.size() == 2) std::swap(s_pending[0], s_pending[1]);
  for (auto& p : s_pending) benchmark::RegisterBenchmark(p.first.c_str(), p.second);
  s_pending.clear();
}

void flush_pending() {
  for (auto& p : s_pending) benchmark::RegisterBenchmark(p.first.c_str(), p.second);
  s_pending.clear();
}

void register_all() {
  inputs& s = in();
  RegisterBenchmark("SignString/project", [&s](benchmark::State& st) {
    char out[ZELKORA_SIGN_SIZE];
    loop(st, [&] { benchmark::DoNotOptimize(SignString(s.prvkey, s.text200.data(), 200, out)); });
  });
  RegisterBenchmark("SignString/baseline", [&s](benchmark::State& st) {
    char out[ZELKORA_SIGN_SIZE];
    loop(st, [&] {
      baseline_sign(s.prvkey, s.text200, out);
      benchmark::DoNotOptimize(out);
    });
  });
  RegisterBenchmark("VerifySign/project", [&s](benchmark::State& st) {
    loop(st, [&] { benchmark::DoNotOptimize(VerifySign(s.pubkey, s.text200.data(), 200, s.sign)); });
  });
  RegisterBenchmark("VerifySign/baseline", [&s](benchmark::State& st) {
    loop(st, [&] { benchmark::DoNotOptimize(baseline_verify(s.pubkey, s.text200, s.sign)); });
  });
  RegisterBenchmark("GeneratePairkey/project", [](benchmark::State& st) {
    char prv[ZELKORA_PRVKEY_SIZE], pub[ZELKORA_PUBKEY_SIZE];
    loop(st, [&] { benchmark::DoNotOptimize(GeneratePairkey(prv, pub)); });
  });
  RegisterBenchmark("GeneratePairkey/baseline", [](benchmark::State& st) {
    char prv[ZELKORA_PRVKEY_SIZE], pub[ZELKORA_PUBKEY_SIZE];
    loop(st, [&] {
      baseline_pairkey(prv, pub);
      benchmark::DoNotOptimize(pub);
    });
  });
  RegisterBenchmark("GenerateAddrByPubkey/project", [&s](benchmark::State& st) {
    char addr[ZELKORA_ADDR_SIZE];
    loop(st, [&] { benchmark::DoNotOptimize(GenerateAddrByPubkey(s.pubkey, addr)); });
  });
  RegisterBenchmark("GenerateAddrByPubkey/baseline", [&s](benchmark::State& st) {
    char addr[ZELKORA_ADDR_SIZE];
    loop(st, [&] {
      baseline_addr(s.pubkey, addr);
      benchmark::DoNotOptimize(addr);
    });
  });

  for (const cipher_case& c : cipher_cases()) {
    RegisterBenchmark(std::string(c.name) + "/project", [&c](benchmark::State& st) {
      std::string out(c.input->size() + 16, '\0');
      const int len = static_cast<int>(c.input->size());
      loop(st, [&] {
        int n = static_cast<int>(out.size());
        benchmark::DoNotOptimize(c.call(c.key->data(), c.input->data(), len, &out[0], &n));
      });
    });
    RegisterBenchmark(std::string(c.name) + "/baseline", [&c](benchmark::State& st) {
      std::string out(c.input->size() + 16, '\0');
      unsigned char* o = reinterpret_cast<unsigned char*>(&out[0]);
      loop(st, [&] { benchmark::DoNotOptimize(baseline_cipher(c.evp(), *c.key, c.encrypt, *c.input, o)); });
    });
  }

  RegisterBenchmark("code_mbs_u8_GBK_1K/project", [&s](benchmark::State& st) {
    loop(st, [&] {
      std::string out;
      util::code_mbs_u8(s.gbk1k.data(), s.gbk1k.size(), out);
      benchmark::DoNotOptimize(out);
    });
  });
  RegisterBenchmark("code_mbs_u8_GBK_1K/baseline", [&s](benchmark::State& st) {
    loop(st, [&] { benchmark::DoNotOptimize(baseline_iconv(s.gbk1k)); });
  });

  struct doc_case {
    const char* name;
    const std::string* text;
    bool is_array;
  };
  static const doc_case docs[] = {{"record", &s.record, false}, {"array_1MB", &s.array, true}};
  for (const doc_case& d : docs) {
    const std::string read = std::string("JSON_read_") + d.name;
    RegisterBenchmark(read + "/project", [&d](benchmark::State& st) {
      loop(st, [&] {
        if (d.is_array) {
          json::Array a;
          a.Parse(*d.text);
          benchmark::DoNotOptimize(a);
        } else {
          json::Object o;
          o.Parse(*d.text);
          benchmark::DoNotOptimize(o);
        }
      });
    });
    RegisterBenchmark(read + "/baseline", [&d](benchmark::State& st) {
      loop(st, [&] { benchmark::DoNotOptimize(nlohmann::json::parse(*d.text)); });
    });
    for (bool compact : {true, false}) {
      const std::string write = std::string("JSON_write_") + (compact ? "compact_" : "indented_") + d.name;
      RegisterBenchmark(write + "/project", [&d, compact](benchmark::State& st) {
        json::UnknownElement e;
        e.Parse(*d.text);
        loop(st, [&] { benchmark::DoNotOptimize(e.Pack(compact)); });
      });
      RegisterBenchmark(write + "/baseline", [&d, compact](benchmark::State& st) {
        const nlohmann::json j = nlohmann::json::parse(*d.text);
        loop(st, [&] { benchmark::DoNotOptimize(compact ? j.dump() : j.dump(1, '\t')); });
      });
    }
  }

  RegisterBenchmark("JSON_read_object_200k/project", [&s](benchmark::State& st) {
    loop(st, [&] {
      json::Object o;
      o.Parse(s.wide);
      benchmark::DoNotOptimize(o);
    });
  });
  RegisterBenchmark("JSON_read_object_200k/baseline", [&s](benchmark::State& st) {
    loop(st, [&] { benchmark::DoNotOptimize(nlohmann::json::parse(s.wide)); });
  });

  RegisterBenchmark("CJson_Marshal_record/project", [&s](benchmark::State& st) {
    const CJson rec(s.record);
    loop(st, [&] { benchmark::DoNotOptimize(rec.Marshal('&')); });
  });
  flush_pending();
}

// ---- the table ----

struct row {
  const char* label;
  const char* name;  // benchmark name without "/project" or "/baseline"
  double goal;       // 0: absolute figure only
};

const row s_rows[] = {
    {"SignString, 200 bytes", "SignString", 0.95},
    {"VerifySign, 200 bytes", "VerifySign", 0.95},
    {"GeneratePairkey", "GeneratePairkey", 0.95},
    {"GenerateAddrByPubkey", "GenerateAddrByPubkey", 0.85},
    {"EncryptAES128, 16 bytes", "EncryptAES128_16", 0.9},
    {"EncryptAES128, 1 KiB", "EncryptAES128_1K", 0.9},
    {"DecryptAES128, 16 bytes", "DecryptAES128_16", 0.9},
    {"DecryptAES128, 1 KiB", "DecryptAES128_1K", 0.9},
    {"EncryptDES3, 16 bytes", "EncryptDES3_16", 0.9},
    {"EncryptDES3, 1 KiB", "EncryptDES3_1K", 0.9},
    {"DecryptDES3, 16 bytes", "DecryptDES3_16", 0.9},
    {"DecryptDES3, 1 KiB", "DecryptDES3_1K", 0.9},
    {"code_mbs_u8, 1 KiB GBK", "code_mbs_u8_GBK_1K", 0.9},
    {"JSON read, record", "JSON_read_record", 1.0},
    {"JSON read, 1 MB array", "JSON_read_array_1MB", 1.0},
    {"JSON read, object of 200k members", "JSON_read_object_200k", 1.0},
    {"JSON write compact, record", "JSON_write_compact_record", 1.0},
    {"JSON write compact, 1 MB array", "JSON_write_compact_array_1MB", 1.0},
    {"JSON write indented, record", "JSON_write_indented_record", 1.0},
    {"JSON write indented, 1 MB array", "JSON_write_indented_array_1MB", 1.0},
    {"CJson::Marshal, record", "CJson_Marshal_record", 0.0},
};

// Collects the throughput (calls per CPU second of the thread) of every run, round
// after round.
class collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::vector<double>> rates;  // one value per round

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred && r.cpu_accumulated_time > 0)
        rates[r.benchmark_name()].push_back(static_cast<double>(r.iterations) / r.cpu_accumulated_time);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

int print_table(const collector& c) {
  auto rates = [&c](const std::string& name) {
    const auto it = c.rates.find(name);
    return it == c.rates.end() ? std::vector<double>() : it->second;
  };
  auto rate = [&](const std::string& name) { return median(rates(name)); };
  // The two sides of a round ran back to back, under the same load of the machine,
  // but the second can run in the first's wake (the 1 MB documents: memory the heap
  // has just given back). Two rounds in turn put each side first once, so the ratio
  // is the median over such pairs of the geometric mean of their two ratios.
  auto ratio_of = [&](const std::string& name) {
    const std::vector<double> p = rates(name + "/project");
    const std::vector<double> b = rates(name + "/baseline");
    const size_t n = std::min(p.size(), b.size());
    std::vector<double> r;
    for (size_t i = 0; i + 1 < n; i += 2) r.push_back(std::sqrt(p[i] / b[i] * (p[i + 1] / b[i + 1])));
    if (r.empty() && n == 1) r.push_back(p[0] / b[0]);
    return median(r);
  };
  int short_of_goal = 0;
  std::printf("\n%-34s %14s %14s %8s %6s\n", "call (calls per second)", "project", "baseline", "ratio", "goal");
  for (const row& r : s_rows) {
    const double p = rate(std::string(r.name) + "/project");
    if (p == 0) continue;  // filtered out
    if (r.goal == 0) {
      std::printf("%-34s %14.0f %14s %8s %6s\n", r.label, p, "-", "-", "-");
      continue;
    }
    const double b = rate(std::string(r.name) + "/baseline");
    const double ratio = b > 0 ? ratio_of(r.name) : 0;
    const bool ok = b > 0 && ratio >= r.goal;
    if (b > 0 && !ok) ++short_of_goal;
    std::printf("%-34s %14.0f %14.0f %8.3f %6.2f%s\n", r.label, p, b, ratio, r.goal,
                b == 0 ? "  (no baseline run)"
                : ok   ? ""
                       : "  SHORT");
  }
  std::printf(
      "(calls per CPU second of the thread: median of the rounds; ratio: median over pairs of rounds of project / "
      "baseline; %d short of goal)\n",
      short_of_goal);
  return short_of_goal;
}

}  // namespace

int main(int argc, char** argv) {
  // The 1 MB documents' blocks stay in the heap between calls instead of going back
  // to the system, so that neither side's figure is mostly its page faults.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
  int rounds = 6;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::max(1, std::atoi(argv[i] + 9));
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;

  prepare();
  cross_check();
  collector c;
  for (int i = 0; i < rounds; ++i) {
    std::fprintf(stderr, "-- round %d of %d\n", i + 1, rounds);
    s_baseline_first = i % 2 == 1;
    benchmark::ClearRegisteredBenchmarks();
    register_all();
    benchmark::RunSpecifiedBenchmarks(&c);
  }
  print_table(c);
  benchmark::Shutdown();
  return 0;
}
