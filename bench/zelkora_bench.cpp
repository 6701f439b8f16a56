// zelkora_bench: each hot call of the library beside a baseline that does the same job
// directly against the dependency (OpenSSL, iconv, nlohmann::json).
//
// The whole set runs --rounds=N times (default 5) in one process, each project call
// next to its baseline in every round, in alternating order; the table at the end
// shows the median throughput of each side and the median of the rounds' ratios
// (project / baseline) against its goal.
// Every other argument is Google Benchmark's own (--benchmark_filter,
// --benchmark_min_time, ...).
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/ripemd.h>
#include <openssl/sha.h>

#include <algorithm>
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
  std::string plain16, plain1k, cipher16, cipher1k;
  std::string gbk1k;   // 1 KiB of GBK text
  std::string record;  // one record of a dozen members
  std::string array;   // about 1 MB of such records
};

inputs& in() {
  static inputs s;
  return s;
}

void die(const char* what) {
  std::fprintf(stderr, "zelkora_bench: %s: %s\n", what, GetErrorStr());
  std::exit(1);
}

std::string encrypt_aes(const std::string& plain) {
  std::string out(plain.size() + 16, '\0');
  int n = static_cast<int>(out.size());
  if (EncryptAES128(in().aes_key.data(), plain.data(), static_cast<int>(plain.size()), &out[0], &n) != 0)
    die("EncryptAES128");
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
  s.cipher16 = encrypt_aes(s.plain16);
  s.cipher1k = encrypt_aes(s.plain1k);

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
}

// ---- baselines written against the dependencies ----

std::string b64_encode(const unsigned char* p, size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), p, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}

std::string b64_decode(const char* text) {
  const size_t n = std::strlen(text);
  std::string out(3 * (n / 4) + 3, '\0');
  const int len =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]), reinterpret_cast<const unsigned char*>(text), int(n));
  if (len < 0) throw std::runtime_error("base64");
  size_t pad = 0;
  while (n > pad && text[n - 1 - pad] == '=') ++pad;
  out.resize(static_cast<size_t>(len) - pad);
  return out;
}

EC_KEY* key_from_prv(const char* prvkey) {
  const std::string raw = b64_decode(prvkey);
  EC_KEY* key = EC_KEY_new_by_curve_name(NID_secp256k1);
  BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), int(raw.size()), nullptr);
  EC_KEY_set_private_key(key, bn);
  BN_clear_free(bn);
  return key;
}

std::string baseline_sign(const char* prvkey, const std::string& text) {
  EC_KEY* key = key_from_prv(prvkey);
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), md);
  ECDSA_SIG* sig = ECDSA_do_sign(md, sizeof md, key);
  unsigned char der[80];
  unsigned char* p = der;
  const int len = i2d_ECDSA_SIG(sig, &p);
  ECDSA_SIG_free(sig);
  EC_KEY_free(key);
  return b64_encode(der, static_cast<size_t>(len));
}

bool baseline_verify(const char* pubkey, const std::string& text, const char* sign) {
  const std::string pub = b64_decode(pubkey);
  const std::string der = b64_decode(sign);
  EC_KEY* key = EC_KEY_new_by_curve_name(NID_secp256k1);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pub.data());
  o2i_ECPublicKey(&key, &p, static_cast<long>(pub.size()));
  const unsigned char* q = reinterpret_cast<const unsigned char*>(der.data());
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &q, static_cast<long>(der.size()));
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), md);
  const bool ok = ECDSA_do_verify(md, sizeof md, sig, key) == 1;
  ECDSA_SIG_free(sig);
  EC_KEY_free(key);
  return ok;
}

void baseline_pairkey(std::string& prv, std::string& pub) {
  EC_KEY* key = EC_KEY_new_by_curve_name(NID_secp256k1);
  EC_KEY_generate_key(key);
  unsigned char raw[32];
  BN_bn2binpad(EC_KEY_get0_private_key(key), raw, sizeof raw);
  prv = b64_encode(raw, sizeof raw);
  OPENSSL_cleanse(raw, sizeof raw);
  EC_KEY_set_conv_form(key, POINT_CONVERSION_COMPRESSED);
  unsigned char point[33];
  unsigned char* p = point;
  const int len = i2o_ECPublicKey(key, &p);
  pub = b64_encode(point, static_cast<size_t>(len));
  EC_KEY_free(key);
}

// Base58 with the Bitcoin alphabet: the usual quadratic conversion.
std::string base58(const unsigned char* p, size_t n) {
  static const char alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  size_t zeros = 0;
  while (zeros < n && p[zeros] == 0) ++zeros;
  std::vector<unsigned char> digits((n - zeros) * 138 / 100 + 1);
  size_t used = 0;
  for (size_t i = zeros; i < n; ++i) {
    unsigned carry = p[i];
    size_t j = 0;
    for (auto it = digits.rbegin(); (carry != 0 || j < used) && it != digits.rend(); ++it, ++j) {
      carry += 256u * *it;
      *it = static_cast<unsigned char>(carry % 58);
      carry /= 58;
    }
    used = j;
  }
  auto it = digits.begin() + static_cast<long>(digits.size() - used);
  while (it != digits.end() && *it == 0) ++it;
  std::string out(zeros, '1');
  for (; it != digits.end(); ++it) out += alphabet[*it];
  return out;
}

std::string baseline_addr(const char* pubkey) {
  const std::string pub = b64_decode(pubkey);
  unsigned char sha[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(pub.data()), pub.size(), sha);
  unsigned char body[25];
  body[0] = 0;
  RIPEMD160(sha, sizeof sha, body + 1);
  unsigned char check[SHA256_DIGEST_LENGTH];
  SHA256(body, 21, check);
  SHA256(check, sizeof check, check);
  std::memcpy(body + 21, check, 4);
  return base58(body, sizeof body);
}

std::string baseline_aes(bool encrypt, const std::string& input) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(input.size() + 16, '\0');
  unsigned char* o = reinterpret_cast<unsigned char*>(&out[0]);
  const unsigned char* key = reinterpret_cast<const unsigned char*>(in().aes_key.data());
  const unsigned char* i = reinterpret_cast<const unsigned char*>(input.data());
  int n = 0, m = 0;
  EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0);
  EVP_CipherUpdate(ctx, o, &n, i, static_cast<int>(input.size()));
  if (EVP_CipherFinal_ex(ctx, o + n, &m) != 1) throw std::runtime_error("aes");
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  return out;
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

// Before timing, each pair's two sides are checked to do the same job.
void cross_check() {
  inputs& s = in();
  check(baseline_verify(s.pubkey, s.text200, s.sign), "project sign / baseline verify");
  const std::string bsign = baseline_sign(s.prvkey, s.text200);
  check(VerifySign(s.pubkey, s.text200.data(), 200, bsign.c_str()) == 0, "baseline sign / project verify");
  char addr[ZELKORA_ADDR_SIZE];
  check(GenerateAddrByPubkey(s.pubkey, addr) == 0 && baseline_addr(s.pubkey) == addr, "address");
  check(baseline_aes(true, s.plain1k) == s.cipher1k && baseline_aes(false, s.cipher1k) == s.plain1k, "AES-128");
  std::string u8;
  util::code_mbs_u8(s.gbk1k.data(), s.gbk1k.size(), u8);
  check(u8 == baseline_iconv(s.gbk1k) && u8 != s.gbk1k, "GBK to UTF-8");
  json::Object rec;
  rec.Parse(s.record);
  check(nlohmann::json::parse(rec.Pack(true)) == nlohmann::json::parse(s.record), "JSON record");
  json::Array arr;
  arr.Parse(s.array);
  check(arr.Size() == nlohmann::json::parse(s.array).size(), "JSON array");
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
    loop(st, [&] { benchmark::DoNotOptimize(baseline_sign(s.prvkey, s.text200)); });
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
    std::string prv, pub;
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
    loop(st, [&] { benchmark::DoNotOptimize(baseline_addr(s.pubkey)); });
  });

  struct aes_case {
    const char* name;
    bool encrypt;
    const std::string* input;
  };
  static const aes_case aes_cases[] = {
      {"EncryptAES128_16", true, &s.plain16},
      {"EncryptAES128_1K", true, &s.plain1k},
      {"DecryptAES128_16", false, &s.cipher16},
      {"DecryptAES128_1K", false, &s.cipher1k},
  };
  for (const aes_case& c : aes_cases) {
    RegisterBenchmark((std::string(c.name) + "/project").c_str(), [&s, &c](benchmark::State& st) {
      std::string out(c.input->size() + 16, '\0');
      const int len = static_cast<int>(c.input->size());
      auto call = c.encrypt ? EncryptAES128 : DecryptAES128;
      loop(st, [&] {
        int n = static_cast<int>(out.size());
        benchmark::DoNotOptimize(call(s.aes_key.data(), c.input->data(), len, &out[0], &n));
      });
    });
    RegisterBenchmark((std::string(c.name) + "/baseline").c_str(), [&c](benchmark::State& st) {
      loop(st, [&] { benchmark::DoNotOptimize(baseline_aes(c.encrypt, *c.input)); });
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
    RegisterBenchmark((read + "/project").c_str(), [&d](benchmark::State& st) {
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
    RegisterBenchmark((read + "/baseline").c_str(), [&d](benchmark::State& st) {
      loop(st, [&] { benchmark::DoNotOptimize(nlohmann::json::parse(*d.text)); });
    });
    for (bool compact : {true, false}) {
      const std::string write = std::string("JSON_write_") + (compact ? "compact_" : "indented_") + d.name;
      RegisterBenchmark((write + "/project").c_str(), [&d, compact](benchmark::State& st) {
        json::UnknownElement e;
        e.Parse(*d.text);
        loop(st, [&] { benchmark::DoNotOptimize(e.Pack(compact)); });
      });
      RegisterBenchmark((write + "/baseline").c_str(), [&d, compact](benchmark::State& st) {
        const nlohmann::json j = nlohmann::json::parse(*d.text);
        loop(st, [&] { benchmark::DoNotOptimize(compact ? j.dump() : j.dump(1, '\t')); });
      });
    }
  }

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
    {"GenerateAddrByPubkey", "GenerateAddrByPubkey", 0.8},
    {"EncryptAES128, 16 bytes", "EncryptAES128_16", 0.9},
    {"EncryptAES128, 1 KiB", "EncryptAES128_1K", 0.9},
    {"DecryptAES128, 16 bytes", "DecryptAES128_16", 0.9},
    {"DecryptAES128, 1 KiB", "DecryptAES128_1K", 0.9},
    {"code_mbs_u8, 1 KiB GBK", "code_mbs_u8_GBK_1K", 0.9},
    {"JSON read, record", "JSON_read_record", 1.0},
    {"JSON read, 1 MB array", "JSON_read_array_1MB", 1.0},
    {"JSON write compact, record", "JSON_write_compact_record", 1.0},
    {"JSON write compact, 1 MB array", "JSON_write_compact_array_1MB", 1.0},
    {"JSON write indented, record", "JSON_write_indented_record", 1.0},
    {"JSON write indented, 1 MB array", "JSON_write_indented_array_1MB", 1.0},
    {"CJson::Marshal, record", "CJson_Marshal_record", 0.0},
};

// Collects the throughput (calls per second) of every run, round after round.
class collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::vector<double>> rates;  // one value per round

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred && r.real_accumulated_time > 0)
        rates[r.benchmark_name()].push_back(static_cast<double>(r.iterations) / r.real_accumulated_time);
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
  // The ratio is the median of the rounds' own ratios: the two sides of a round ran
  // back to back, under the same load of the machine.
  auto ratio_of = [&](const std::string& name) {
    const std::vector<double> p = rates(name + "/project");
    const std::vector<double> b = rates(name + "/baseline");
    std::vector<double> r;
    for (size_t i = 0; i < p.size() && i < b.size(); ++i) r.push_back(p[i] / b[i]);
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
      "(calls per second: median of the rounds; ratio: median of the rounds' project / baseline; %d short of goal)\n",
      short_of_goal);
  return short_of_goal;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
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
