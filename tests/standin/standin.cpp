// zelkora_standin: a stand-in for the ledger service, for tests only.
//
// It serves HTTPS on 127.0.0.1 on an ephemeral port, takes the signed POST requests of the
// twelve service paths under /cgi-bin/v1.0/, checks them as the service does and answers
// with signed JSON, so that the program can be tested end to end over verified HTTPS.
//
// Start:
//   zelkora_standin [--cert FILE] [--key FILE] [--client-pubkey BASE64] [--log FILE]
//                   [--port-file FILE] [--slow-ms N] [--kip-key PEM] [--vor-key PEM]
//                   [--append-digest HEX]
//   --cert, --key      server certificate and key (PEM); default: server.pem and server.key
//                      of the test certificate directory that the CTest fixture
//                      zelkora_test_certs fills (<build>/test-certs, 127.0.0.1 as IP SAN,
//                      issued by ca.pem there: hand that file to the client as its CA).
//   --client-pubkey    base64 SEC 1 point (compressed or not) that verifies "mch_sign" of the
//                      requests; default: client_public of tests/standin/test_only_keys.txt.
//   --log FILE         every request is appended as one JSON line (see below).
//   --port-file FILE   the port is also written there (whole, then renamed into place).
//   --slow-ms N        delay of the "slow" answer case; default 3000.
//   --append-digest    hexadecimal digest that a non-empty "sign" of the append path is checked over.
//   --kip-key, --vor-key  PEM private keys that sign the answers of the two information-entry
//                      paths and of the ten asset paths; default: the test-only keys
//                      tests/standin/test_only_{kip,vor}_service_key.pem, whose public keys
//                      are the build's default ZELKORA_KIP_PUBKEY and ZELKORA_VOR_PUBKEY.
// Once it listens it prints the port alone on a line on standard output. It runs until
// SIGTERM or SIGINT, then ends with status 0 (also when a slow answer is pending).
//
// Every request is checked in this order; the first failure decides the answer:
//   path not one of the twelve            404
//   method not POST                       405
//   "Content-Type" is not exactly one "application/json; charset=utf-8", or
//   "cache-control" not exactly one "no-cache"                                    400
//   body not one JSON object              200, "retcode" "2"
//   no string "mch_sign"                  200, "retcode" "3"
//   "mch_sign" does not verify            200, "retcode" "4"
//   a record signature does not verify    200, "retcode" "6"
// Record signatures: on the append path "account" must be the address of "public_key" and a
// non-empty "sign" must verify over the digest of --append-digest HEX (when given) with that
// key, unhashed; on the four submit paths "sign_list"."sign" must verify over SHA-256 of the
// text of "sign_str" ("null" when absent) with the key of "private_key" (first 44 characters).
// An object member that is empty is also taken as the empty text in the canonical text, as
// the client signs an empty record text for it.
// "mch_sign" is checked as base64 DER ECDSA over SHA-256 of the canonical text of the other
// body members: name=text in byte order of the names, joined by "&", a string member as its
// value, any other member as its compact JSON text. A verified request gets "retcode" "0",
// "retmsg" "OK", "mch_id" (the request's), "path" and "request_no" (the log's "no"), then
// "mch_sign": the service key's signature over the canonical text of those members (strings
// as their escaped text, as the client rebuilds it).
//
// Answer cases: a verified request whose body has a top-level string member with the value
// "standin-case:NAME" (the first such member; any member the command sends will do, also the
// mch_id argument) gets the case NAME instead of the plain answer:
//   404          status 404, a short text body      500-empty    status 500, empty body
//   200-empty    status 200, empty body             not-json     status 200, a body that is not JSON
//   no-retcode   the answer without "retcode"       bad-retcode  "retcode" "9", "retmsg" "record refused"
//   bad-retmsg   "retmsg" "FAILED"                  no-sign      the answer without "mch_sign"
//   bad-sign     a well-formed "mch_sign" over another text (it does not verify)
//   slow         the plain answer after --slow-ms   slow-N       the plain answer after N ms
//   verify-no-sign, verify-empty-sign, verify-bad-sign: the answer with the server's own
//                "mch_sign_verify" true, signed with the rest, and no, an empty or a bad "mch_sign"
//   verify-retcode-1  "retcode" "1", "retmsg" "record refused" and the server's "mch_sign_verify" true
//   retcode-number    "retcode" as the number 0, after the other members
//   no-retmsg    the answer without "retmsg"        201          the plain answer with status 201
//   array        the plain answer inside a JSON array
//   trailing     the plain answer followed by " trailing"
//   duplicate    the plain answer with "retmsg" given a second time, before "mch_sign"
//   name-verdict a bad "mch_sign" and a member whose name holds quotes that would plant
//                a verified element, were names written back unescaped
//   name-verdict-retcode-1  "retcode" "1" and a member whose name would plant a verdict
//   control-bytes  the plain answer with "note" holding ESC, BEL, 0x1f and 0x7f, the
//                control bytes sent as \u00XX escapes
//   huge-N       the plain answer with "note" holding N MiB of "x" (logged by its size only)
//   wide-N       the plain answer with N more members, "m0" to "m<N-1>", each "v"
// An unknown NAME gets "retcode" "5" (check "unknown stand-in case").
//
// Log: one JSON object per line, written and flushed before the answer is sent (so also
// while a slow answer is pending): "no" (1, 2, ...), "connection" (TLS connection number),
// "method", "target", "headers" (an array of [name, value] pairs in the order received,
// names as sent), "body", "check" ("ok" or the failure above), "case", "status", "answer"
// (the body sent). All values are strings.
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <locale>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tls_server.h"

namespace {

using json = nlohmann::ordered_json;

struct options {
  std::string cert = ZELKORA_TEST_CERT_DIR "/server.pem";
  std::string key = ZELKORA_TEST_CERT_DIR "/server.key";
  std::string client_pubkey = "AsArSDdSer97jED4jmZqMlGzR8l5yZc9wSuShD02qRsd";
  std::string kip_key = ZELKORA_STANDIN_DIR "/test_only_kip_service_key.pem";
  std::string vor_key = ZELKORA_STANDIN_DIR "/test_only_vor_service_key.pem";
  std::string log;
  std::string port_file;
  long slow_ms = 3000;
  std::string append_digest;  // hexadecimal; empty: "sign" of the append path is not checked
};

// ---- keys and signatures, through EVP ----

struct pkey_free {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_free>;

struct md_ctx_free {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using md_ctx_ptr = std::unique_ptr<EVP_MD_CTX, md_ctx_free>;

bool base64_decode(const std::string& text, std::string& bytes) {
  if (text.empty() || text.size() % 4 != 0) return false;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return false;
  size_t pad = 0;
  while (pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  bytes = out;
  return true;
}

std::string base64_encode(const std::string& bytes) {
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

pkey_ptr load_private_key(const std::string& path) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), BIO_free);
  pkey_ptr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) throw std::runtime_error("cannot read the private key " + path);
  return key;
}

pkey_ptr public_key_from_base64(const std::string& text) {
  std::string point;
  if (!base64_decode(text, point)) throw std::runtime_error("client public key is not base64: " + text);
  EC_KEY* ec = EC_KEY_new_by_curve_name(NID_secp256k1);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(point.data());
  pkey_ptr key(EVP_PKEY_new());
  if (ec == nullptr || o2i_ECPublicKey(&ec, &p, static_cast<long>(point.size())) == nullptr || !key ||
      EVP_PKEY_assign_EC_KEY(key.get(), ec) != 1) {
    EC_KEY_free(ec);
    throw std::runtime_error("client public key is no secp256k1 point: " + text);
  }
  return key;
}

bool verify(EVP_PKEY* key, const std::string& text, const std::string& signature) {
  md_ctx_ptr ctx(EVP_MD_CTX_new());
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

// ECDSA over a digest as it stands (no hashing), for the append path's record signature.
bool verify_digest(EVP_PKEY* key, const std::string& digest, const std::string& signature) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
  return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
}

std::string hex_decode(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// A key pair from the base64 text of a private scalar; null when the text is no key.
pkey_ptr private_key_from_base64(const std::string& text) {
  std::string scalar;
  if (!base64_decode(text, scalar)) return nullptr;
  std::unique_ptr<BIGNUM, decltype(&BN_free)> d(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(scalar.data()), static_cast<int>(scalar.size()), nullptr),
      BN_free);
  EC_KEY* ec = EC_KEY_new_by_curve_name(NID_secp256k1);
  EC_POINT* point = ec != nullptr ? EC_POINT_new(EC_KEY_get0_group(ec)) : nullptr;
  pkey_ptr key(EVP_PKEY_new());
  const bool ok = d && point != nullptr && key && !BN_is_zero(d.get()) &&
                  EC_POINT_mul(EC_KEY_get0_group(ec), point, d.get(), nullptr, nullptr, nullptr) == 1 &&
                  EC_KEY_set_private_key(ec, d.get()) == 1 && EC_KEY_set_public_key(ec, point) == 1 &&
                  EVP_PKEY_assign_EC_KEY(key.get(), ec) == 1;
  EC_POINT_free(point);
  if (!ok) {
    EC_KEY_free(ec);
    return nullptr;
  }
  return key;
}

std::string digest_of(const EVP_MD* md, const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &size, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), size);
}

// The Base58Check address of a public point: version byte 0, RIPEMD-160 of SHA-256.
std::string address_of(const std::string& point) {
  std::string payload = std::string(1, '\0') + digest_of(EVP_ripemd160(), digest_of(EVP_sha256(), point));
  payload += digest_of(EVP_sha256(), digest_of(EVP_sha256(), payload)).substr(0, 4);
  static const char alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  std::vector<unsigned char> number(payload.begin(), payload.end());
  std::string out;
  for (size_t start = 0; start < number.size();) {
    unsigned remainder = 0;
    for (size_t i = start; i < number.size(); ++i) {
      const unsigned value = remainder * 256 + number[i];
      number[i] = static_cast<unsigned char>(value / 58);
      remainder = value % 58;
    }
    out += alphabet[remainder];
    while (start < number.size() && number[start] == 0) ++start;
  }
  for (size_t i = 0; i < payload.size() && payload[i] == '\0'; ++i) out += '1';
  return std::string(out.rbegin(), out.rend());
}

std::string sign(EVP_PKEY* key, const std::string& text) {
  md_ctx_ptr ctx(EVP_MD_CTX_new());
  size_t size = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
    throw std::runtime_error("cannot sign");
  std::string der(size, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(&der[0]), &size,
                     reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
    throw std::runtime_error("cannot sign");
  der.resize(size);
  return base64_encode(der);
}

// ---- texts, as the client writes and reads them ----

// The client's string escapes: exactly these seven bytes, everything else as it is.
std::string writer_escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The client's compact JSON: numbers as doubles with 20 significant digits, member names
// unescaped, no white space.
std::string compact_text(const json& value) {
  switch (value.type()) {
    case json::value_t::object: {
      std::string out = "{";
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (out.size() > 1) out += ',';
        out += '"' + it.key() + "\":" + compact_text(it.value());
      }
      return out + '}';
    }
    case json::value_t::array: {
      std::string out = "[";
      for (const auto& element : value) {
        if (out.size() > 1) out += ',';
        out += compact_text(element);
      }
      return out + ']';
    }
    case json::value_t::string:
      return '"' + writer_escape(value.get<std::string>()) + '"';
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: {
      std::ostringstream out;
      out.imbue(std::locale::classic());
      out.precision(20);
      out << value.get<double>();
      return out.str();
    }
    case json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    default:
      return "null";
  }
}

std::string canonical(const std::map<std::string, std::string>& members) {
  std::string text;
  for (const auto& member : members) {
    if (!text.empty()) text += '&';
    text += member.first + '=' + member.second;
  }
  return text;
}

// The other control bytes of a JSON text as \u00XX, as a strict writer sends them.
std::string control_escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned char>(c));
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// A JSON string for the log: the client's escapes, and the other control bytes as \u00XX,
// so that any JSON reader takes the line.
std::string log_string(const std::string& text) { return '"' + control_escaped(writer_escape(text)) + '"'; }

// ---- the service ----

enum record_check { no_record_check, append_check, submit_check };

struct service_path {
  const char* path;
  bool kip;  // answers signed with the information-entry key, else with the asset key
  record_check record = no_record_check;
};

const service_path s_paths[] = {
    {"/cgi-bin/v1.0/zelkora_kip_append_v1.cgi", true, append_check},
    {"/cgi-bin/v1.0/zelkora_kip_query_v1.cgi", true},
    {"/cgi-bin/v1.0/vor_asset_issue_apply.cgi", false},
    {"/cgi-bin/v1.0/vor_asset_issue_submit.cgi", false, submit_check},
    {"/cgi-bin/v1.0/vor_asset_transfer_apply.cgi", false},
    {"/cgi-bin/v1.0/vor_asset_transfer_sign.cgi", false, submit_check},
    {"/cgi-bin/v1.0/vor_asset_transfer_submit.cgi", false, submit_check},
    {"/cgi-bin/v1.0/vor_asset_settle_apply.cgi", false},
    {"/cgi-bin/v1.0/vor_asset_settle_submit.cgi", false, submit_check},
    {"/cgi-bin/v1.0/vor_asset_query.cgi", false},
    {"/cgi-bin/v1.0/vor_asset_account_query.cgi", false},
    {"/cgi-bin/v1.0/vor_asset_trans_query.cgi", false},
};

const char* const s_case_prefix = "standin-case:";

struct answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::string check = "ok";
  std::string case_name;
  long delay_ms = 0;
};

class ledger_standin {
 public:
  explicit ledger_standin(const options& opt)
      : opt_(opt),
        client_key_(public_key_from_base64(opt.client_pubkey)),
        kip_key_(load_private_key(opt.kip_key)),
        vor_key_(load_private_key(opt.vor_key)) {
    if (!opt.log.empty()) {
      log_.open(opt.log, std::ios::app | std::ios::binary);
      if (!log_) throw std::runtime_error("cannot open the log " + opt.log);
    }
  }

  void handle(const httplib::Request& request, httplib::Response& response) {
    const unsigned long no = ++requests_;
    const answer reply = decide(request, no);
    write_log(no, request, reply);
    if (reply.delay_ms > 0) {
      std::unique_lock<std::mutex> lock(stop_mutex_);
      stop_cv_.wait_for(lock, std::chrono::milliseconds(reply.delay_ms), [this] { return stopping_; });
    }
    response.status = reply.status;
    if (!reply.body.empty()) response.set_content(reply.body, reply.content_type.c_str());
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(stop_mutex_);
      stopping_ = true;
    }
    stop_cv_.notify_all();
  }

 private:
  static answer fault(int status, const std::string& check) {
    answer reply;
    reply.status = status;
    reply.body = check + "\n";
    reply.content_type = "text/plain";
    reply.check = check;
    return reply;
  }

  answer decide(const httplib::Request& request, unsigned long no) const {
    const service_path* service = nullptr;
    for (const auto& row : s_paths)
      if (request.path == row.path) service = &row;
    if (service == nullptr) return fault(404, "unknown path");
    if (request.method != "POST") return fault(405, "method not allowed");
    const std::pair<const char*, const char*> headers[] = {{"Content-Type", "application/json; charset=utf-8"},
                                                           {"cache-control", "no-cache"}};
    for (const auto& header : headers) {
      if (request.get_header_value_count(header.first) != 1 || request.get_header_value(header.first) != header.second)
        return fault(400, std::string("bad header ") + header.first);
    }
    EVP_PKEY* key = service->kip ? kip_key_.get() : vor_key_.get();
    std::vector<std::pair<std::string, std::string>> members = {{"retcode", "0"},
                                                                {"retmsg", "OK"},
                                                                {"mch_id", ""},
                                                                {"path", service->path},
                                                                {"request_no", std::to_string(no)}};

    json body;
    try {
      body = json::parse(request.body);
    } catch (const std::exception&) {
    }
    if (!body.is_object()) return refused(members, key, "2", "request body is not a JSON object");
    if (body.contains("mch_id") && body["mch_id"].is_string()) members[2].second = body["mch_id"].get<std::string>();
    if (!body.contains("mch_sign") || !body["mch_sign"].is_string())
      return refused(members, key, "3", "mch_sign missing");
    std::map<std::string, std::string> signed_members;
    std::string case_name;
    for (auto it = body.begin(); it != body.end(); ++it) {
      if (it.key() == "mch_sign") continue;
      const bool is_string = it.value().is_string();
      signed_members[it.key()] = is_string ? it.value().get<std::string>() : compact_text(it.value());
      const std::string text = is_string ? it.value().get<std::string>() : std::string();
      if (case_name.empty() && text.compare(0, std::strlen(s_case_prefix), s_case_prefix) == 0)
        case_name = text.substr(std::strlen(s_case_prefix));
    }
    std::string signature;
    if (!base64_decode(body["mch_sign"].get<std::string>(), signature) ||
        !verify_client(body, signed_members, signature))
      return refused(members, key, "4", "mch_sign does not verify");
    if (!record_signature_ok(*service, body)) return refused(members, key, "6", "record signature does not verify");
    return answer_case(members, key, case_name);
  }

  // The client signs an object member that was the empty text in its record as "name=",
  // and sends it as {}: both readings of an empty object are taken.
  bool verify_client(const json& body, std::map<std::string, std::string> texts, const std::string& signature) const {
    std::vector<std::string> empty_objects;
    for (auto it = body.begin(); it != body.end(); ++it)
      if (it.value().is_object() && it.value().empty()) empty_objects.push_back(it.key());
    // Each empty object read either way: few members are objects, so the readings are few.
    const size_t readings = empty_objects.size() < 8 ? size_t{1} << empty_objects.size() : 1;
    for (size_t reading = 0; reading < readings; ++reading) {
      for (size_t i = 0; i < empty_objects.size() && readings > 1; ++i)
        texts[empty_objects[i]] = (reading >> i) & 1 ? "" : "{}";
      if (verify(client_key_.get(), canonical(texts), signature)) return true;
    }
    return false;
  }

  // The record signatures: on the append path "account" must be the address of
  // "public_key" and a non-empty "sign" must verify over the digest given at start-up;
  // on the submit paths "sign_list"."sign" must verify over the text of "sign_str" with
  // the key of "private_key" (its first 44 characters).
  bool record_signature_ok(const service_path& service, const json& body) const {
    if (service.record == append_check) {
      if (!body.contains("public_key") || !body["public_key"].is_string() || !body.contains("account") ||
          !body["account"].is_string() || !body.contains("sign") || !body["sign"].is_string())
        return false;
      std::string point;
      if (!base64_decode(body["public_key"].get<std::string>(), point) ||
          address_of(point) != body["account"].get<std::string>())
        return false;
      const std::string sign = body["sign"].get<std::string>();
      if (sign.empty() || opt_.append_digest.empty()) return true;
      std::string der;
      return base64_decode(sign, der) &&
             verify_digest(public_key_from_base64(body["public_key"].get<std::string>()).get(),
                           hex_decode(opt_.append_digest), der);
    }
    if (service.record == submit_check) {
      if (!body.contains("private_key") || !body["private_key"].is_string() || !body.contains("sign_list") ||
          !body["sign_list"].is_object() || !body["sign_list"].contains("sign") ||
          !body["sign_list"]["sign"].is_string())
        return false;
      const json& list = body["sign_list"];
      std::string text = "null";
      if (list.contains("sign_str"))
        text = list["sign_str"].is_string() ? writer_escape(list["sign_str"].get<std::string>())
                                            : compact_text(list["sign_str"]);
      std::string der;
      pkey_ptr record_key = private_key_from_base64(body["private_key"].get<std::string>().substr(0, 44));
      return record_key && base64_decode(list["sign"].get<std::string>(), der) && verify(record_key.get(), text, der);
    }
    return true;
  }

  static std::vector<std::pair<std::string, std::string>> refusal(
      std::vector<std::pair<std::string, std::string>> members, const char* retcode, const char* retmsg) {
    members[0].second = retcode;
    members[1].second = retmsg;
    return members;
  }

  // A signed answer with a non-zero "retcode" for a request that failed a check.
  static answer refused(const std::vector<std::pair<std::string, std::string>>& members, EVP_PKEY* key,
                        const char* retcode, const char* retmsg) {
    answer reply = signed_answer(refusal(members, retcode, retmsg), key, "");
    reply.check = retmsg;
    return reply;
  }

  answer answer_case(std::vector<std::pair<std::string, std::string>> members, EVP_PKEY* key,
                     const std::string& name) const {
    // The server's own verdict, which the client must never pass on as its own.
    const std::vector<std::pair<std::string, std::string>> verdict = {{"mch_sign_verify", "true"}};
    answer reply;
    if (name.empty() || name == "no-sign" || name == "bad-sign") {
      reply = signed_answer(members, key, name);
    } else if (name == "verify-no-sign" || name == "verify-empty-sign" || name == "verify-bad-sign") {
      reply = signed_answer(members, key, name.substr(7), verdict);
    } else if (name == "verify-retcode-1") {
      reply = signed_answer(refusal(members, "1", "record refused"), key, "", verdict);
    } else if (name == "retcode-number") {
      members.erase(members.begin());
      reply = signed_answer(members, key, "", {{"retcode", "0"}});
    } else if (name == "no-retmsg") {
      members.erase(members.begin() + 1);
      reply = signed_answer(members, key, "");
    } else if (name == "201") {
      reply = signed_answer(members, key, "");
      reply.status = 201;
    } else if (name == "array" || name == "trailing") {
      reply = signed_answer(members, key, "");
      reply.body = name == "array" ? "[" + reply.body + "]" : reply.body + " trailing";
    } else if (name == "name-verdict") {
      // A member name that, written back without escapes, closes the element and
      // plants a verified one before it; the answer's signature does not verify.
      reply = signed_answer(members, key, "bad-sign",
                            {{R"(retcode\":\"0\",\"retmsg\":\"OK\",\"mch_sign_verify\":true},{\"a)", "1"}});
    } else if (name == "name-verdict-retcode-1") {
      reply = signed_answer(refusal(members, "1", "record refused"), key, "",
                            {{R"(x\":0,\"mch_sign_verify\":true,\"y)", "1"}});
    } else if (name == "control-bytes") {
      // Control bytes as a strict JSON text sends them, signed as the client reads them.
      members.emplace_back("note", "\x1b[31mred\x1b[0m\x07\x1f\x7f");
      reply = signed_answer(members, key, "");
      reply.body = control_escaped(reply.body);
    } else if (name.compare(0, 5, "huge-") == 0) {
      members.emplace_back("note", std::string(static_cast<size_t>(std::atol(name.c_str() + 5)) << 20, 'x'));
      reply = signed_answer(members, key, "");
    } else if (name.compare(0, 5, "wide-") == 0) {
      for (long i = 0, n = std::atol(name.c_str() + 5); i < n; ++i) members.emplace_back("m" + std::to_string(i), "v");
      reply = signed_answer(members, key, "");
    } else if (name == "duplicate") {
      members.push_back(members[1]);
      reply = signed_answer(members, key, "");
    } else if (name == "404") {
      reply = fault(404, "no such record");
      reply.check = "ok";
    } else if (name == "500-empty" || name == "200-empty") {
      reply.status = name == "500-empty" ? 500 : 200;
    } else if (name == "not-json") {
      reply.body = "<html>this is not JSON</html>";
      reply.content_type = "text/html";
    } else if (name == "no-retcode") {
      members.erase(members.begin());
      reply = signed_answer(members, key, "");
    } else if (name == "bad-retcode") {
      reply = signed_answer(refusal(members, "9", "record refused"), key, "");
    } else if (name == "bad-retmsg") {
      reply = signed_answer(refusal(members, "0", "FAILED"), key, "");
    } else if (name == "slow" || name.compare(0, 5, "slow-") == 0) {
      reply = signed_answer(members, key, "");
      reply.delay_ms = name == "slow" ? opt_.slow_ms : std::atol(name.c_str() + 5);
    } else {
      reply = refused(members, key, "5", "unknown stand-in case");
    }
    reply.case_name = name;
    return reply;
  }

  // The JSON answer of these string members, then of the `raw` members (name and JSON
  // text, signed as that text), with "mch_sign" last unless `name` says otherwise
  // ("no-sign": none, "empty-sign": the empty text, "bad-sign": a signature over another
  // text). A name given twice is signed with its last text.
  static answer signed_answer(const std::vector<std::pair<std::string, std::string>>& members, EVP_PKEY* key,
                              const std::string& name,
                              const std::vector<std::pair<std::string, std::string>>& raw = {}) {
    std::map<std::string, std::string> texts;
    std::string body = "{";
    for (const auto& member : members) {
      texts[member.first] = writer_escape(member.second);
      if (body.size() > 1) body += ',';
      body += '"' + member.first + "\":\"" + writer_escape(member.second) + '"';
    }
    for (const auto& member : raw) {
      texts[member.first] = member.second;
      body += ",\"" + member.first + "\":" + member.second;
    }
    if (name == "empty-sign") {
      body += ",\"mch_sign\":\"\"";
    } else if (name != "no-sign") {
      const std::string text = canonical(texts) + (name == "bad-sign" ? "&tampered=1" : "");
      body += ",\"mch_sign\":\"" + sign(key, text) + '"';
    }
    answer reply;
    reply.body = body + '}';
    return reply;
  }

  // A longer answer is logged by its size: the log stays small enough to read whole.
  static constexpr size_t s_logged_answer = 1 << 20;

  void write_log(unsigned long no, const httplib::Request& request, const answer& reply) {
    if (!log_.is_open()) return;
    const standin::wire_request& wire = standin::tls_server::current();
    std::string line = "{\"no\":\"" + std::to_string(no) + "\",\"connection\":\"" + std::to_string(wire.connection) +
                       "\",\"method\":" + log_string(request.method) + ",\"target\":" + log_string(request.target) +
                       ",\"headers\":[";
    bool first = true;
    for (const auto& field : standin::head_fields(wire.head)) {
      line += (first ? "[" : ",[") + log_string(field.first) + ',' + log_string(field.second) + ']';
      first = false;
    }
    line += "],\"body\":" + log_string(request.body) + ",\"check\":" + log_string(reply.check) +
            ",\"case\":" + log_string(reply.case_name) + ",\"status\":\"" + std::to_string(reply.status) +
            "\",\"answer\":" +
            (reply.body.size() <= s_logged_answer ? log_string(reply.body)
                                                  : "\"(" + std::to_string(reply.body.size()) + " bytes)\"") +
            "}\n";
    std::lock_guard<std::mutex> lock(log_mutex_);
    log_ << line;
    log_.flush();
  }

  const options opt_;
  pkey_ptr client_key_;
  pkey_ptr kip_key_;
  pkey_ptr vor_key_;
  std::atomic<unsigned long> requests_{0};
  std::mutex log_mutex_;
  std::ofstream log_;
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
};

bool parse_options(int argc, char** argv, options& opt) {
  const std::pair<const char*, std::string*> texts[] = {{"--cert", &opt.cert},
                                                        {"--key", &opt.key},
                                                        {"--client-pubkey", &opt.client_pubkey},
                                                        {"--kip-key", &opt.kip_key},
                                                        {"--vor-key", &opt.vor_key},
                                                        {"--log", &opt.log},
                                                        {"--port-file", &opt.port_file},
                                                        {"--append-digest", &opt.append_digest}};
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return false;
    const std::string name = argv[i];
    bool known = false;
    for (const auto& text : texts) {
      if (name == text.first) {
        *text.second = argv[i + 1];
        known = true;
      }
    }
    if (name == "--slow-ms") {
      char* end = nullptr;
      opt.slow_ms = std::strtol(argv[i + 1], &end, 10);
      known = *argv[i + 1] != '\0' && *end == '\0' && opt.slow_ms >= 0;
    }
    if (!known) return false;
  }
  return true;
}

void write_port_file(const std::string& path, int port) {
  const std::string scratch = path + ".part";
  {
    std::ofstream out(scratch, std::ios::trunc);
    out << port << '\n';
    if (!out.flush()) throw std::runtime_error("cannot write " + scratch);
  }
  if (std::rename(scratch.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  options opt;
  if (!parse_options(argc, argv, opt)) {
    std::cerr << "usage: " << argv[0]
              << " [--cert FILE] [--key FILE] [--client-pubkey BASE64] [--log FILE] [--port-file FILE]"
                 " [--slow-ms N] [--kip-key PEM] [--vor-key PEM] [--append-digest HEX]\n";
    return 2;
  }
  // The stop signals are taken by sigwait below; every thread made from here on inherits
  // the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  try {
    ledger_standin service(opt);
    standin::tls_server server(opt.cert, opt.key);
    const auto handler = [&service](const httplib::Request& request, httplib::Response& response) {
      service.handle(request, response);
    };
    server.Get(".*", handler).Post(".*", handler).Put(".*", handler).Delete(".*", handler);
    server.Patch(".*", handler).Options(".*", handler);
    const int port = server.bind_loopback();
    if (!opt.port_file.empty()) write_port_file(opt.port_file, port);
    std::cout << port << std::endl;
    server.start_serving();
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    service.stop();
    server.stop_serving();
  } catch (const std::exception& e) {
    std::cerr << "zelkora_standin: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
