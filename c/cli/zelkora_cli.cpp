// zelkora_cli: the command-line face of the SDK. One command per run; the result
// is always one JSON array on standard output. The exit status is 0, or 1 when
// standard output was closed, could not be written or the result could not be printed,
// when a failure came once a request may have gone out, or when a failure was no fault
// of the input (no memory, a system error).
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <iostream>
#include <locale>
#include <map>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "Zelkora_SDK.h"
#include "chttp.h"
#include "json/elements.h"
#include "json/reader.h"
#include "json/writer.h"
#include "zelkora_service.h"

namespace {

// ---- usage text ----

const char* const s_usage[] = {
    "",
    "Usage: %s <command> <parameters> [options]",
    "",
    "command:",
    "tGeneratePairkey [count]",
    "tCheckPairkey <'[\"private_key\",\"public_key\", ...]'>",
    "tGeneratePubkeyByPrvkey <'[\"private_key\", ...]'>",
    "tGenerateAddrByPubkey <'[\"public_key\", ...]'>",
    "tGenerateAddrByPrvkey <'[\"private_key\", ...]'>",
    "tSignString <'private_key'> <'text'>",
    "tVerifySign <'public_key'> <'text'> <'sign'>",
    "tKipAppend <mch_id> <mch_private_key> "
    "<'[{\"version\",\"node_id\",\"chain_id\",\"ledger_id\",\"info_key\",\"info_version\",\"state\",\"content\","
    "\"notes\",\"commit_time\",\"private_key\"} , ...]'> [--domain \"\"] [--proxy \"\"] [--verbose]",
    "tKipQuery <mch_id> <mch_private_key> "
    "<'[{\"version\",\"node_id\",\"chain_id\",\"ledger_id\",\"info_key\",\"state\",\"content\",\"notes\",\"range\","
    "\"account\",\"t_hash\",\"page_no\",\"page_limit\"} , ...]'> [--domain \"\"] [--proxy \"\"] [--verbose]",
    "tVorAssetIssueApply <mch_id> <mch_private_key> "
    "<'[{\"version\",\"node_id\",\"chain_id\",\"ledger_id\",\"channel_id\",\"source_id\",\"owner_account\","
    "\"asset_type\",\"amount\",\"unit\",\"content\"} , ...]'> [--domain \"\"] [--proxy \"\"] [--verbose]",
    "tVorAssetIssueSubmit <mch_id> <mch_private_key> "
    "<'[{\"version\",\"node_id\",\"chain_id\",\"ledger_id\",\"transaction_id\",\"asset_type\",\"sign_list\","
    "\"private_key\"} , ...]'> [--domain \"\"] [--proxy \"\"] [--verbose]",
    "tVorAssetTransferApply <mch_id> <mch_private_key> "
    "<'[{\"version\",\"node_id\",\"chain_id\",\"ledger_id\",\"src_account\",\"dst_account\",\"asset_type\","
    "\"amount\",\"sign_in_date\",\"extra_info\"} , ...]'> [--domain \"\"] [--proxy \"\"] [--verbose]",
    "tVorAssetTransferSign <mch_id> <mch_private_key> "
    "<'[{\"version\",\"node_id\",\"chain_id\",\"ledger_id\",\"transaction_id\",\"asset_type\",\"op_code\","
    "\"sign_list\",\"private_key\"} , ...]'> [--domain \"\"] [--proxy \"\"] [--verbose]",
    "tVorAssetTransferSubmit <mch_id> <mch_private_key> "
    "<'[{\"version\",\"node_id\",\"chain_id\",\"ledger_id\",\"transaction_id\",\"asset_type\",\"sign_list\","
    "\"private_key\"} , ...]'> [--domain \"\"] [--proxy \"\"] [--verbose]",
    "tVorAssetSettleApply <mch_id> <mch_private_key> "
    "<'[{\"version\",\"node_id\",\"chain_id\",\"ledger_id\",\"owner_account\",\"asset_type\",\"amount\","
    "\"extra_info\"} , ...]'> [--domain \"\"] [--proxy \"\"] [--verbose]",
    "tVorAssetSettleSubmit <mch_id> <mch_private_key> "
    "<'[{\"version\",\"node_id\",\"chain_id\",\"ledger_id\",\"transaction_id\",\"asset_type\",\"sign_list\","
    "\"private_key\"} , ...]'> [--domain \"\"] [--proxy \"\"] [--verbose]",
    "tVorAssetQuery <mch_id> <mch_private_key> "
    "<'[{\"version\",\"node_id\",\"chain_id\",\"ledger_id\",\"asset_account\",\"transaction_id\"} , ...]'> "
    "[--domain \"\"] [--proxy \"\"] [--verbose]",
    "tVorAssetAccountQuery <mch_id> <mch_private_key> "
    "<'[{\"version\",\"node_id\",\"chain_id\",\"ledger_id\",\"owner_uid\",\"asset_account\",\"limit\","
    "\"page_no\"} , ...]'> [--domain \"\"] [--proxy \"\"] [--verbose]",
    "tVorAssetTransQuery <mch_id> <mch_private_key> "
    "<'[{\"version\",\"node_id\",\"chain_id\",\"ledger_id\",\"src_account\",\"dst_account\",\"transaction_id\","
    "\"trans_type\",\"state\",\"limit\",\"page_no\",\"month\"} , ...]'> [--domain \"\"] [--proxy \"\"] [--verbose]",
    "",
};

void show_help(const char* app) {
  for (const char* line : s_usage) {
    std::printf(line, app);  // only the second line has a conversion
    std::putchar('\n');
  }
  std::fflush(stdout);
}

// ---- fixed text buffers of the exported interface ----

// A zero-filled buffer of the interface's size; a text copied in is cut so that
// the buffer always ends with a zero byte.
template <size_t _size>
struct text_buf {
  char data[_size] = {};

  text_buf() = default;
  explicit text_buf(const std::string& text) {
    std::memcpy(data, text.data(), text.size() < _size - 1 ? text.size() : _size - 1);
  }
  text_buf(const text_buf&) = delete;
  text_buf& operator=(const text_buf&) = delete;
  // Private keys pass through these buffers: they are wiped when they go.
  ~text_buf() { explicit_bzero(data, sizeof data); }
  std::string text() const { return std::string(data); }
};

typedef text_buf<ZELKORA_PRVKEY_SIZE> prvkey_buf;
typedef text_buf<ZELKORA_PUBKEY_SIZE> pubkey_buf;
typedef text_buf<ZELKORA_ADDR_SIZE> addr_buf;
typedef text_buf<ZELKORA_SIGN_SIZE> sign_buf;

// The member text of an element: strings without quotes, everything else compact.
std::string text_of(const json::UnknownElement& element) { return element.Pack(true); }

std::string hex_of(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 0x0f]);
  }
  return hex;
}

// Hands a text to `put` (a pointer and a size at a time) with every byte below 0x20
// as \u00XX, the tab and line feed as well unless `layout` keeps them.
template <typename _put_t>
void escape_controls(const char* text, size_t size, bool layout, _put_t put) {
  static const char digits[] = "0123456789abcdef";
  size_t run = 0;  // start of the bytes not yet handed on
  for (size_t i = 0; i < size; ++i) {
    const unsigned char u = static_cast<unsigned char>(text[i]);
    if (u >= 0x20 || (layout && (u == '\t' || u == '\n'))) continue;
    put(text + run, i - run);
    const char escape[6] = {'\\', 'u', '0', '0', digits[u >> 4], digits[u & 0x0f]};
    put(escape, sizeof escape);
    run = i + 1;
  }
  put(text + run, size - run);
}

// A text on standard output with its bytes below 0x20 escaped, so that no line break in
// it starts a line of its own. It allocates nothing: it also writes std::bad_alloc's text.
void put_escaped(const char* text, size_t size) {
  escape_controls(text, size, false, [](const char* bytes, size_t count) { std::fwrite(bytes, 1, count, stdout); });
}

void put_escaped(const std::string& text) { put_escaped(text.data(), text.size()); }

// ---- local key and signature commands ----

json::Array tGeneratePairkey(size_t count) {
  json::Array result;
  result.Resize(count);
  for (size_t i = 0; i < count; ++i) {
    prvkey_buf prvkey;
    pubkey_buf pubkey;
    json::UnknownElement& element = result[i];
    if (GeneratePairkey(prvkey.data, pubkey.data) == 0) {
      element["private_key"] = prvkey.text();
      element["public_key"] = pubkey.text();
    } else {
      element["error"] = GetErrorStr();
    }
  }
  return result;
}

json::Array tCheckPairkey(const json::Array& params) {
  json::Array result;
  const size_t pairs = params.Size() / 2;  // an odd last element is ignored
  result.Resize(pairs);
  for (size_t i = 0; i < pairs; ++i) {
    const std::string s_prvkey = text_of(params[2 * i]);
    const std::string s_pubkey = text_of(params[2 * i + 1]);
    prvkey_buf prvkey(s_prvkey);
    pubkey_buf pubkey(s_pubkey);
    json::UnknownElement& element = result[i];
    element["private_key"] = s_prvkey;
    element["public_key"] = s_pubkey;
    const int rc = CheckPairkey(prvkey.data, pubkey.data);
    if (rc == 0 || rc == 1) {
      element["verify"] = rc == 0;
    } else {
      element["error"] = GetErrorStr();
    }
  }
  return result;
}

// The three derivations from one key text: the input buffer, the call, and the
// names of the input and output members.
template <typename _in_t, typename _out_t>
json::Array derive_each(const json::Array& params, int (*derive)(const char*, char*), const char* in_name,
                        const char* out_name) {
  json::Array result;
  result.Resize(params.Size());
  for (size_t i = 0; i < params.Size(); ++i) {
    _in_t in(text_of(params[i]));
    _out_t out;
    json::UnknownElement& element = result[i];
    if (derive(in.data, out.data) == 0) {
      element[in_name] = in.text();
      element[out_name] = out.text();
    } else {
      element["error"] = GetErrorStr();
    }
  }
  return result;
}

json::Array tGeneratePubkeyByPrvkey(const json::Array& params) {
  return derive_each<prvkey_buf, pubkey_buf>(params, GeneratePubkeyByPrvkey, "private_key", "public_key");
}

json::Array tGenerateAddrByPubkey(const json::Array& params) {
  return derive_each<pubkey_buf, addr_buf>(params, GenerateAddrByPubkey, "public_key", "address");
}

json::Array tGenerateAddrByPrvkey(const json::Array& params) {
  return derive_each<prvkey_buf, addr_buf>(params, GenerateAddrByPrvkey, "private_key", "address");
}

json::Array tSignString(const char* params1, const char* params2) {
  json::Array result;
  prvkey_buf prvkey{std::string(params1)};
  sign_buf sign;
  const std::string s_text = params2;
  const std::string s_text_hex = hex_of(s_text);
  json::UnknownElement& element = result[0];
  if (SignString(prvkey.data, s_text.data(), static_cast<int>(s_text.size()), sign.data) == 0) {
    element["private_key"] = prvkey.text();
    element["text"] = s_text;
    element["text_hex"] = s_text_hex;
    element["sign"] = sign.text();
  } else {
    element["error"] = GetErrorStr();
  }
  return result;
}

json::Array tVerifySign(const char* params1, const char* params2, const char* params3) {
  json::Array result;
  pubkey_buf pubkey{std::string(params1)};
  sign_buf sign{std::string(params3)};
  const std::string s_text = params2;
  json::UnknownElement& element = result[0];
  element["public_key"] = pubkey.text();
  element["text"] = s_text;
  element["text_hex"] = hex_of(s_text);
  element["sign"] = sign.text();
  const int rc = VerifySign(pubkey.data, s_text.data(), static_cast<int>(s_text.size()), sign.data);
  if (rc == 0 || rc == 1) {
    element["verify"] = rc == 0;
  } else {
    element["error"] = GetErrorStr();
  }
  return result;
}

// A JSON array argument: the empty text gives an empty array.
json::Array parse_array(const char* text) { return json::Array(std::string(text)); }

// ---- options of the service commands ----

const struct option long_options[] = {
    {"domain", required_argument, nullptr, 'd'},
    {"proxy", required_argument, nullptr, 'p'},
    {"verbose", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};

// The rule of the build's ZELKORA_DOMAIN, in cmake/domain_rule.cmake too: a host name, an
// IPv4 address or a bracketed IPv6 address, then an optional ":port" from 1 to 65535. The
// value goes into the URL as its host, where an empty host, user info, a path, a query or a
// fragment would send the request elsewhere. Each address is taken in one spelling only:
// libcurl reads "0127.0.0.1" as 87.0.0.1 and "127.1" as 127.0.0.1, as browsers do, so a
// value whose last label is a number must be four decimal numbers of 0-255 without
// leading zeros, as inet_pton reads them.
bool is_host(const std::string& host) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto alnum = [&digit](char c) { return digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (host.empty() || host.size() > 253) return false;
  const std::string last = host.substr(host.rfind('.') + 1);
  if ((!last.empty() && std::all_of(last.begin(), last.end(), digit)) || last.compare(0, 2, "0x") == 0 ||
      last.compare(0, 2, "0X") == 0) {
    in_addr address;
    return inet_pton(AF_INET, host.c_str(), &address) == 1;
  }
  // Labels of 1 to 63 letters, digits and hyphens, none starting or ending with a hyphen.
  for (size_t start = 0; start <= host.size();) {
    const size_t end = std::min(host.find('.', start), host.size());
    const size_t size = end - start;
    if (size == 0 || size > 63 || !alnum(host[start]) || !alnum(host[end - 1])) return false;
    for (size_t i = start; i < end; ++i) {
      if (!alnum(host[i]) && host[i] != '-') return false;
    }
    start = end + 1;
  }
  return true;
}

bool is_host_and_port(const std::string& value) {
  size_t end;  // one past the host
  if (!value.empty() && value[0] == '[') {
    end = value.find(']');
    if (end == std::string::npos) return false;
    in6_addr address;
    if (inet_pton(AF_INET6, value.substr(1, end - 1).c_str(), &address) != 1) return false;
    ++end;
  } else {
    end = std::min(value.find(':'), value.size());
    if (!is_host(value.substr(0, end))) return false;
  }
  if (end == value.size()) return true;
  if (value[end] != ':' || end + 1 == value.size()) return false;
  unsigned long port = 0;
  for (size_t i = end + 1; i < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9') return false;
    port = port * 10 + static_cast<unsigned long>(value[i] - '0');
    if (port > 65535) return false;
  }
  return port != 0;
}

struct args_options {
  std::string domain;
  std::string proxy;
  bool proxy_given;
  bool verbose;

  args_options() : domain(ZELKORA_DOMAIN), proxy(), proxy_given(false), verbose(false) {}

  // Runs getopt_long once over the vector, whose first element is not read. Every
  // element must be a known option with its value, in any spelling getopt_long takes:
  // anything else throws, naming the element, before a request can go to the wrong
  // host or without the options meant for it.
  void parse(int argc, char** argv) {
    opterr = 0;  // the fault is reported as the command's own message
    int c;
    for (int at = optind; (c = getopt_long(argc, argv, "+:d:p:v", long_options, nullptr)) != -1; at = optind) {
      // Before each call optind names the element being read, also inside "-vd".
      const std::string arg = argv[at];
      switch (c) {
        case 'd':
          domain = optarg;
          break;
        case 'p':
          proxy = optarg;
          proxy_given = true;
          break;
        case 'v':
          verbose = true;
          break;
        case ':':
          throw std::invalid_argument("option '" + arg + "' needs a value");
        default:
          if (optopt == 0) throw std::invalid_argument("unrecognized option '" + arg + "'");
          if (arg.compare(0, 2, "--") == 0) throw std::invalid_argument("option '" + arg + "' takes no value");
          if (arg == std::string("-") + static_cast<char>(optopt))
            throw std::invalid_argument("invalid option '" + arg + "'");
          throw std::invalid_argument(std::string("invalid option '") + static_cast<char>(optopt) + "' in '" + arg +
                                      "'");
      }
    }
    if (optind < argc) throw std::invalid_argument("unexpected argument '" + std::string(argv[optind]) + "'");
    if (!is_host_and_port(domain))
      throw std::invalid_argument("invalid domain '" + domain +
                                  "': a host name, an IPv4 address or a bracketed IPv6 address, then an optional "
                                  ":port from 1 to 65535");
    // An empty value (a script's unset variable, say) would quietly mean no proxy at all.
    if (proxy_given && proxy.empty())
      throw std::invalid_argument("invalid proxy '': the value is empty; leave --proxy out to connect directly");
  }
};

// ---- the service request road ----

template <typename _value_t>
std::string toString(const _value_t& value) {
  std::stringstream ss;
  ss << value;
  return ss.str();
}

typedef std::map<std::string, std::string> signed_map;

// The service's public keys that verify its answers.
const char s_kip_pubkey[ZELKORA_PUBKEY_SIZE] = ZELKORA_KIP_PUBKEY;
const char s_vor_pubkey[ZELKORA_PUBKEY_SIZE] = ZELKORA_VOR_PUBKEY;

// The size of the canonical text of a map, without the text.
size_t canonical_size(const signed_map& mpsig) {
  size_t size = 0;
  for (const auto& entry : mpsig) size += (size != 0 ? 1 : 0) + entry.first.size() + 1 + entry.second.size();
  return size;
}

// The canonical text of a map: name=text pairs in the map's order, joined by "&".
std::string canonical_text(const signed_map& mpsig, const char* skip = nullptr) {
  std::string text;
  for (const auto& entry : mpsig) {
    if (skip != nullptr && entry.first == skip) continue;
    if (!text.empty()) text += '&';
    text += entry.first;
    text += '=';
    text += entry.second;
  }
  return text;
}

struct service_row;

// What looking at a record made that filling it needs again: the public key and the
// record signature of an information entry, so that neither costs a second curve
// multiplication. Empty when not made (filling then meets the same failure).
struct record_memo {
  std::string pubkey;
  std::string sign;
};

// Looks at one record for the faults that end the whole command. Every record is
// looked at before the first request goes out, so that ending a command never drops
// the answers of requests already sent; the texts are those the road would raise.
typedef void (*check_f)(const service_row& row, const json::UnknownElement& record, record_memo& memo);

// Fills the signed map of one record. False when the record already ended with its
// own result element (a failed derivation or record signature).
typedef bool (*fill_f)(const service_row& row, const std::string& mch_id, const json::UnknownElement& record,
                       const record_memo& memo, signed_map& mpsig, json::UnknownElement& element);

// What one service command brings to the road.
struct service_row {
  const char* word;
  const char* path;
  const char* service_key;
  bool timestamp;
  // Members whose texts go into the body as JSON objects; null-terminated.
  const char* const* object_members;
  check_f check;
  fill_f fill;
};

bool is_object_member(const service_row& row, const std::string& name) {
  for (const char* const* m = row.object_members; *m != nullptr; ++m) {
    if (name == *m) return true;
  }
  return false;
}

json::UnknownElement error_element(const std::string& text) {
  json::UnknownElement element;
  element["error"] = text;
  return element;
}

// The signing calls take the length as int: a longer text would be signed or
// verified only in part, so its record ends with an error instead. The length is known
// before the text is made, which would cost gigabytes more.
bool fits_int(size_t size) { return size <= static_cast<size_t>(INT_MAX); }

std::string too_long(size_t size, const char* what) {
  return "the signing text of " + std::to_string(size) + " bytes is too long to " + what;
}

// The size of an element's member text, as Pack writes it, counted without the text.
size_t text_size(const json::UnknownElement& element) {
  class counter : public std::streambuf {
   public:
    size_t count = 0;

   protected:
    int_type overflow(int_type c) override {
      if (!traits_type::eq_int_type(c, traits_type::eof())) ++count;
      return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char*, std::streamsize n) override {
      count += static_cast<size_t>(n);
      return n;
    }
  } counted;
  std::ostream out(&counted);
  out.imbue(std::locale::classic());
  element.Dump(out, true);
  return counted.count;
}

// An object member's text must be empty or exactly one JSON object.
void check_object_text(const std::string& text) { json::Object check(text); }

// An object member's text is written with its names as they are held, without escapes,
// and the body carries that text read back (`read_back`): it must be the very object
// given, or a name holding " or \ would add members of its choice to what is signed and
// sent.
void check_read_back(const std::string& name, const json::UnknownElement& value, const json::Object& read_back) {
  if (value.Type() == json::TYPE_OBJECT && !(read_back == value.CastTo<json::Object>()))
    throw std::invalid_argument(name + " does not read back as the object given: a member name in it holds \" or \\");
}

// An object member's text must be empty or exactly one JSON object, and read back as the
// object given.
void check_object_member(const std::string& name, const json::UnknownElement& value) {
  check_read_back(name, value, json::Object(value.Pack(true)));
}

// The fixed entries, then every member of the record under its own name.
void fill_signed_map(const service_row& row, const std::string& mch_id, const json::Object& jo_params,
                     signed_map& mpsig) {
  mpsig["sign_type"] = "ECDSA";
  mpsig["mch_id"] = mch_id;
  if (row.timestamp) mpsig["timestamp"] = toString(static_cast<long>(std::time(nullptr)));
  for (json::Object::const_iterator member = jo_params.Begin(); member != jo_params.End(); ++member) {
    mpsig[member->name] = member->element.Pack(true);
  }
}

// ---- the plain road: the record's members as they are ----

void check_plain(const service_row& row, const json::UnknownElement& record, record_memo&) {
  const json::Object& jo_params = record.CastTo<json::Object>();
  for (json::Object::const_iterator member = jo_params.Begin(); member != jo_params.End(); ++member) {
    if (is_object_member(row, member->name)) check_object_member(member->name, member->element);
  }
}

bool fill_plain(const service_row& row, const std::string& mch_id, const json::UnknownElement& record,
                const record_memo&, signed_map& mpsig, json::UnknownElement&) {
  fill_signed_map(row, mch_id, record.CastTo<json::Object>(), mpsig);
  return true;
}

// ---- the submit commands: a record signature inside "sign_list" first ----

// Whether a "sign_list" value is one of the empty forms that are sent as an object
// without a text to sign: null or the empty string.
bool is_empty_form(const json::UnknownElement& value) {
  return value.Type() == json::TYPE_NULL || (value.Type() == json::TYPE_STRING && value.Pack(true).empty());
}

void check_submit(const service_row&, const json::UnknownElement& record, record_memo&) {
  // Only the record's key can be missing. "sign_list" must be an object or an empty form:
  // any other value would be replaced by an empty object and what it holds lost.
  const json::Object& jo_params = record.CastTo<json::Object>();
  jo_params["private_key"];
  json::Object::const_iterator sign_list = jo_params.Find("sign_list");
  if (sign_list == jo_params.End() || is_empty_form(sign_list->element)) return;
  const json::UnknownElement& value = sign_list->element;
  if (value.Type() != json::TYPE_OBJECT) {
    const std::string text = value.Pack(true);
    throw std::invalid_argument("sign_list must be an object, null or \"\": " +
                                (value.Type() == json::TYPE_STRING ? "\"" + text + "\"" : text));
  }
  // Its text must read back as the object it goes into the body as, first as written,
  // then with the names the request adds ("sign_str" where it is missing, and the
  // record signature's "sign"): names are written unescaped, so a name that needs an
  // escape does not read back, and one that reads back as an added name clashes with it.
  // Last, the text as written must read back as the very object given.
  const json::Object read_back(value.Pack(true));
  json::UnknownElement carried = value;
  carried["sign_str"];
  // A signature is base64: no text of it reads back otherwise than the empty one.
  carried["sign"] = std::string();
  check_object_text(carried.Pack(true));
  check_read_back("sign_list", value, read_back);
}

bool fill_submit(const service_row& row, const std::string& mch_id, const json::UnknownElement& record,
                 const record_memo&, signed_map& mpsig, json::UnknownElement& element) {
  const text_buf<ZELKORA_PRVKEY_SIZE> prvkey(record.CastTo<json::Object>()["private_key"].Pack(true));
  json::Object jo_params = record.CastTo<json::Object>();
  json::Object& sign_list = jo_params["sign_list"].ConvertTo<json::Object>();
  const std::string sign_str = sign_list["sign_str"].Pack(true);
  text_buf<ZELKORA_SIGN_SIZE> sign;
  if (SignString(prvkey.data, sign_str.data(), static_cast<int>(sign_str.size()), sign.data) != 0) {
    element = error_element(GetErrorStr());
    return false;
  }
  sign_list["sign"] = sign.text();
  fill_signed_map(row, mch_id, jo_params, mpsig);
  return true;
}

// ---- the information-entry append: its own field set and derived identity ----

// Required members, in the order they are read after "version" and "node_id".
const char* const s_kip_fields[] = {"chain_id", "ledger_id", "info_key", "info_version",
                                    "state",    "content",   "notes",    "commit_time"};

void check_kip_append(const service_row&, const json::UnknownElement& record, record_memo& memo) {
  const json::Object& jo_params = record.CastTo<json::Object>();
  jo_params["version"];
  for (const char* name : s_kip_fields) jo_params[name];
  const text_buf<ZELKORA_PRVKEY_SIZE> prvkey(jo_params["private_key"].Pack(true));
  // A record whose key does not derive, or whose digest does not sign, ends with its
  // own error element before its body is built: "sign" is read only once the key has
  // given its public key, and "content" and "notes" are parsed only for a record that
  // gets that far.
  text_buf<ZELKORA_PUBKEY_SIZE> pubkey;
  if (GeneratePubkeyByPrvkey(prvkey.data, pubkey.data) != 0) return;
  memo.pubkey = pubkey.text();
  const std::string sign_str = jo_params["sign"].Pack(true);
  text_buf<ZELKORA_SIGN_SIZE> sign;
  if (!sign_str.empty() &&
      SignRetString(prvkey.data, sign_str.data(), static_cast<int>(sign_str.size()), sign.data) != 0)
    return;
  memo.sign = sign.text();
  check_object_member("content", jo_params["content"]);
  check_object_member("notes", jo_params["notes"]);
}

bool fill_kip_append(const service_row&, const std::string& mch_id, const json::UnknownElement& record,
                     const record_memo& memo, signed_map& mpsig, json::UnknownElement& element) {
  const json::Object& jo_params = record.CastTo<json::Object>();
  mpsig["version"] = jo_params["version"].Pack(true);
  mpsig["sign_type"] = "ECDSA";
  mpsig["mch_id"] = mch_id;
  json::Object::const_iterator node_id = jo_params.Find("node_id");
  if (node_id != jo_params.End()) mpsig["node_id"] = node_id->element.Pack(true);
  for (const char* name : s_kip_fields) mpsig[name] = jo_params[name].Pack(true);

  const text_buf<ZELKORA_PRVKEY_SIZE> prvkey(jo_params["private_key"].Pack(true));
  // The address is made from the public key that looking at the record derived, as
  // GenerateAddrByPrvkey makes it; a key that did not derive then fails as it did.
  text_buf<ZELKORA_ADDR_SIZE> addr;
  if ((memo.pubkey.empty() ? GenerateAddrByPrvkey(prvkey.data, addr.data)
                           : GenerateAddrByPubkey(memo.pubkey.c_str(), addr.data)) != 0) {
    element = error_element(GetErrorStr());
    return false;
  }
  mpsig["account"] = addr.text();
  std::printf("account=%s\n", addr.data);
  std::printf("addr=%s\n", addr.data);
  text_buf<ZELKORA_PUBKEY_SIZE> pubkey(memo.pubkey);
  if (memo.pubkey.empty() && GeneratePubkeyByPrvkey(prvkey.data, pubkey.data) != 0) {
    element = error_element(GetErrorStr());
    return false;
  }
  mpsig["public_key"] = pubkey.text();
  std::printf("pubkey=%s\n", pubkey.data);

  const std::string sign_str = jo_params["sign"].Pack(true);
  if (sign_str.empty()) {
    mpsig["sign"] = "";
    return true;
  }
  text_buf<ZELKORA_SIGN_SIZE> sign(memo.sign);
  if (memo.sign.empty() &&
      SignRetString(prvkey.data, sign_str.data(), static_cast<int>(sign_str.size()), sign.data) != 0) {
    element = error_element(GetErrorStr());
    return false;
  }
  mpsig["sign"] = sign.text();
  return true;
}

void trace_signing_text(const signed_map& mpsig, const std::string& sigss) {
  // A trace never shows a private key: the text without that entry is shown instead.
  const std::string shown = mpsig.count("private_key") ? canonical_text(mpsig, "private_key") : sigss;
  std::printf("text_src:");
  put_escaped(shown);
  std::printf("\n");
  std::printf("text_hex:");
  for (unsigned char c : shown) std::printf("%02x", c);
  std::printf("\n");
}

// The compact text of a request body as strict JSON. The writer leaves the bytes below
// 0x20 that have no short escape as they are; in the compact form each such byte stands
// inside a name or a string, where it becomes \u00XX. The signed texts keep the bytes:
// a service that reads the body gets the same bytes back.
std::string body_text(const json::Object& jo_data) {
  std::string written = jo_data.Pack(true);
  if (std::none_of(written.begin(), written.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
    return written;
  std::string text;
  text.reserve(written.size() + 32);
  escape_controls(written.data(), written.size(), false,
                  [&text](const char* bytes, size_t count) { text.append(bytes, count); });
  return text;
}

void trace_body(const json::Object& jo_data) {
  json::Object shown;
  for (json::Object::const_iterator member = jo_data.Begin(); member != jo_data.End(); ++member) {
    if (member->name != "private_key") shown.Insert(*member);
  }
  std::printf("post_data:%s\n", body_text(shown).c_str());
}

// Signing text and request body of one record whose signed map is ready: the body
// carries every entry, then the client signature of the signing text. False, with
// the record's error element, when the text cannot be signed.
bool build_request(const service_row& row, const std::string& mch_private_key, bool verbose, const signed_map& mpsig,
                   json::Object& jo_data, json::UnknownElement& element) {
  // signing text and request body: the same names and texts, in the map's order
  const size_t size = canonical_size(mpsig);
  if (!fits_int(size)) {
    element = error_element(too_long(size, "sign"));
    return false;
  }
  const std::string sigss = canonical_text(mpsig);
  for (const auto& entry : mpsig) {
    if (is_object_member(row, entry.first)) {
      jo_data[entry.first] = json::Object(entry.second);
    } else {
      jo_data[entry.first] = entry.second;
    }
  }

  // client signature
  if (verbose) trace_signing_text(mpsig, sigss);
  text_buf<ZELKORA_PRVKEY_SIZE> mch_prvkey(mch_private_key);
  text_buf<ZELKORA_SIGN_SIZE> mch_sign;
  if (SignString(mch_prvkey.data, sigss.data(), static_cast<int>(sigss.size()), mch_sign.data) != 0) {
    element = error_element(GetErrorStr());
    return false;
  }
  jo_data["mch_sign"] = mch_sign.text();
  return true;
}

// "mch_sign_verify" in a result element is the program's own verdict: a member of
// that name in the server's answer is dropped wherever the program gives none.
const char* const s_verdict = "mch_sign_verify";

// An answer's members are taken over, not copied: an answer may hold gigabytes.
json::Object without_verdict(json::Object&& answer) {
  if (answer.Find(s_verdict) == answer.End()) return std::move(answer);
  json::Object kept;
  for (json::Object::iterator member = answer.Begin(); member != answer.End(); ++member) {
    if (member->name != s_verdict) kept[member->name] = std::move(member->element);
  }
  return kept;
}

json::UnknownElement element_of(json::Object&& object) {
  json::UnknownElement element;
  element.ConvertTo<json::Object>() = std::move(object);
  return element;
}

// The size of the canonical text of an answer's members but "mch_sign".
size_t answer_text_size(const json::Object& jo_result) {
  size_t size = 0;
  for (json::Object::const_iterator member = jo_result.Begin(); member != jo_result.End(); ++member) {
    if (member->name == "mch_sign") continue;
    size += (size != 0 ? 1 : 0) + member->name.size() + 1 + text_size(member->element);
  }
  return size;
}

// The answer with the program's verdict on its signature, or with the error that
// kept the program from giving one. The answer is taken over.
json::UnknownElement verified_answer(const service_row& row, json::Object& jo_result) {
  const std::string signature = jo_result["mch_sign"].Pack(true);
  std::string error;
  const size_t size = answer_text_size(jo_result);
  if (!fits_int(size)) {
    error = too_long(size, "verify");
  } else {
    signed_map mpsig;
    for (json::Object::const_iterator member = jo_result.Begin(); member != jo_result.End(); ++member) {
      if (member->name != "mch_sign") mpsig[member->name] = member->element.Pack(true);
    }
    const std::string sigss = canonical_text(mpsig);
    const int rc = VerifySign(row.service_key, sigss.data(), static_cast<int>(sigss.size()), signature.c_str());
    if (rc == 0 || rc == 1) {
      // In place of the server's member of that name, if it sent one.
      jo_result[s_verdict] = rc == 0;
      return element_of(std::move(jo_result));
    }
    error = GetErrorStr();
  }
  json::Object unverified = without_verdict(std::move(jo_result));
  unverified["error"] = error;
  return element_of(std::move(unverified));
}

// The result element of a successful transfer's answer text: the reason of a
// failed answer, or the answer with the outcome of its signature check.
json::UnknownElement answer_element(const service_row& row, const std::string& data) {
  if (data.empty()) return error_element("ResponseData empty");
  json::Object jo_result;
  try {
    jo_result = json::Object(data);
  } catch (const json::Exception& e) {
    // A malformed answer fails this record only.
    return error_element(e.what());
  }
  if (jo_result["retcode"].Pack(true) != "0") return element_of(without_verdict(std::move(jo_result)));
  if (jo_result["retmsg"].Pack(true) != "OK") return element_of(without_verdict(std::move(jo_result)));
  return verified_answer(row, jo_result);
}

// Set once a request may have gone out. From then on no failure is an input fault: a
// request may have been acted on, and its answer must not be lost for a usage text.
bool s_request_sent = false;

// Request to result for one record whose signed map is ready.
json::UnknownElement send_record(const service_row& row, const std::string& mch_private_key, const args_options& opt,
                                 const signed_map& mpsig) {
  json::Object jo_data;
  json::UnknownElement element;
  if (!build_request(row, mch_private_key, opt.verbose, mpsig, jo_data, element)) return element;

  // request
  chttp_request req(chttp_post);
  req.url = "https://" + opt.domain + row.path;
  req.headers["Content-Type"] = "application/json; charset=utf-8";
  req.headers["cache-control"] = "no-cache";
  req.data = body_text(jo_data);
  if (opt.verbose) trace_body(jo_data);

  // transfer
  chttp_response rsp;
  chttp_client cli;
  cli.proxy = opt.proxy;
  cli.verbose = opt.verbose ? 1 : 0;
  // A service that takes the request and never answers would hold the batch forever.
  cli.timeout_stall = ZELKORA_STALL_SECONDS;
  if (ZELKORA_CA_BUNDLE[0] != '\0') cli.ca_path = ZELKORA_CA_BUNDLE;
  s_request_sent = true;
  if (cli.perform(req, rsp) != 0) return error_element(cli.get_last_error());

  // answer check
  if (!rsp.is_successed()) return error_element("http unsuccessed: " + toString(rsp.rescode));
  return answer_element(row, rsp.data);
}

// The road of one service command, record by record.
json::Array run_road(const service_row& row, const std::string& mch_id, const std::string& mch_private_key,
                     const json::Array& params, const args_options& opt) {
  json::Array result;
  result.Resize(params.Size());
  if (params.Size() == 0) return result;
  std::vector<record_memo> memos(params.Size());
  for (size_t i = 0; i < params.Size(); ++i) row.check(row, params[i], memos[i]);
  // Until a request may have gone out, a failure ends the command; from then on it
  // ends only its record, so that no answer of a request sent is lost.
  for (size_t i = 0; i < params.Size(); ++i) {
    try {
      signed_map mpsig;
      if (row.fill(row, mch_id, params[i], memos[i], mpsig, result[i])) {
        result[i] = send_record(row, mch_private_key, opt, mpsig);
      }
    } catch (const std::exception& e) {
      if (!s_request_sent) throw;
      result[i] = error_element(e.what());
    }
  }
  return result;
}

const char* const s_no_members[] = {nullptr};
const char* const s_kip_append_members[] = {"content", "notes", nullptr};
const char* const s_kip_query_members[] = {"content", "notes", "range", nullptr};
const char* const s_content_members[] = {"content", nullptr};
const char* const s_extra_info_members[] = {"extra_info", nullptr};
const char* const s_sign_list_members[] = {"sign_list", nullptr};

const service_row s_services[] = {
    {"tKipAppend", "/cgi-bin/v1.0/zelkora_kip_append_v1.cgi", s_kip_pubkey, false, s_kip_append_members,
     check_kip_append, fill_kip_append},
    {"tKipQuery", "/cgi-bin/v1.0/zelkora_kip_query_v1.cgi", s_kip_pubkey, true, s_kip_query_members, check_plain,
     fill_plain},
    {"tVorAssetIssueApply", "/cgi-bin/v1.0/vor_asset_issue_apply.cgi", s_vor_pubkey, true, s_content_members,
     check_plain, fill_plain},
    {"tVorAssetIssueSubmit", "/cgi-bin/v1.0/vor_asset_issue_submit.cgi", s_vor_pubkey, true, s_sign_list_members,
     check_submit, fill_submit},
    {"tVorAssetTransferApply", "/cgi-bin/v1.0/vor_asset_transfer_apply.cgi", s_vor_pubkey, true, s_extra_info_members,
     check_plain, fill_plain},
    {"tVorAssetTransferSign", "/cgi-bin/v1.0/vor_asset_transfer_sign.cgi", s_vor_pubkey, true, s_sign_list_members,
     check_submit, fill_submit},
    {"tVorAssetTransferSubmit", "/cgi-bin/v1.0/vor_asset_transfer_submit.cgi", s_vor_pubkey, true, s_sign_list_members,
     check_submit, fill_submit},
    {"tVorAssetSettleApply", "/cgi-bin/v1.0/vor_asset_settle_apply.cgi", s_vor_pubkey, true, s_extra_info_members,
     check_plain, fill_plain},
    {"tVorAssetSettleSubmit", "/cgi-bin/v1.0/vor_asset_settle_submit.cgi", s_vor_pubkey, true, s_sign_list_members,
     check_submit, fill_submit},
    {"tVorAssetQuery", "/cgi-bin/v1.0/vor_asset_query.cgi", s_vor_pubkey, true, s_no_members, check_plain, fill_plain},
    {"tVorAssetAccountQuery", "/cgi-bin/v1.0/vor_asset_account_query.cgi", s_vor_pubkey, true, s_no_members,
     check_plain, fill_plain},
    {"tVorAssetTransQuery", "/cgi-bin/v1.0/vor_asset_trans_query.cgi", s_vor_pubkey, true, s_no_members, check_plain,
     fill_plain},
};

const service_row& service(const char* word) {
  for (const service_row& row : s_services) {
    if (std::strcmp(row.word, word) == 0) return row;
  }
  throw std::logic_error(std::string("no service row for ") + word);
}

// Overwrites an argument in the process's own argument memory, so that secrets do
// not stay readable in the process list while the requests run.
void hide_argument(char* arg) { std::memset(arg, 0, std::strlen(arg)); }

// Steps common to every service command: parse the records, then the options that
// follow them, then take the client's identity.
json::Array run_service(int argc, char** argv) {
  const json::Array params = parse_array(argv[4]);
  args_options opt;
  if (argc > 5) {
    // getopt_long skips its vector's first element, which stands for the program's
    // name: the program's name goes there, not the records.
    std::vector<char*> args(argv + 4, argv + argc);
    args[0] = argv[0];
    args.push_back(nullptr);
    opt.parse(argc - 4, args.data());
  }
  const std::string mch_private_key = argv[3];
  const std::string mch_id = argv[2];
  hide_argument(argv[3]);
  hide_argument(argv[4]);
  return run_road(service(argv[1]), mch_id, mch_private_key, params, opt);
}

// ---- dispatch ----

// One row per command word, in the order of the usage text: the word, the number
// of positional arguments it needs, and how it is run from the argument vector
// (argv[1] is the word).
struct command_row {
  const char* word;
  int args;
  json::Array (*run)(int argc, char** argv);
};

const command_row s_commands[] = {
    {"tGeneratePairkey", 0,
     [](int argc, char** argv) {
       return tGeneratePairkey(argc > 2 ? static_cast<size_t>(std::strtoull(argv[2], nullptr, 10)) : 1);
     }},
    {"tCheckPairkey", 1, [](int, char** argv) { return tCheckPairkey(parse_array(argv[2])); }},
    {"tGeneratePubkeyByPrvkey", 1, [](int, char** argv) { return tGeneratePubkeyByPrvkey(parse_array(argv[2])); }},
    {"tGenerateAddrByPubkey", 1, [](int, char** argv) { return tGenerateAddrByPubkey(parse_array(argv[2])); }},
    {"tGenerateAddrByPrvkey", 1, [](int, char** argv) { return tGenerateAddrByPrvkey(parse_array(argv[2])); }},
    {"tSignString", 2, [](int, char** argv) { return tSignString(argv[2], argv[3]); }},
    {"tVerifySign", 3, [](int, char** argv) { return tVerifySign(argv[2], argv[3], argv[4]); }},
    {"tKipAppend", 3, run_service},
    {"tKipQuery", 3, run_service},
    {"tVorAssetIssueApply", 3, run_service},
    {"tVorAssetIssueSubmit", 3, run_service},
    {"tVorAssetTransferApply", 3, run_service},
    {"tVorAssetTransferSign", 3, run_service},
    {"tVorAssetTransferSubmit", 3, run_service},
    {"tVorAssetSettleApply", 3, run_service},
    {"tVorAssetSettleSubmit", 3, run_service},
    {"tVorAssetQuery", 3, run_service},
    {"tVorAssetAccountQuery", 3, run_service},
    {"tVorAssetTransQuery", 3, run_service},
};

const command_row* find_command(const std::string& word) {
  for (const command_row& row : s_commands) {
    if (word == row.word) return &row;
  }
  return nullptr;
}

// Descriptors 0 to 2 that the caller left closed are opened on /dev/null first: a
// socket or file opened later would otherwise take such a number, and the trace or an
// error message meant for standard error would be written into it. False when standard
// output was one of them.
bool open_standard_descriptors() {
  bool output_open = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) output_open = false;
    const int opened = open("/dev/null", O_RDWR);
    if (opened < 0) break;
    if (opened != fd) close(opened);  // not the lowest free number: left as it was
  }
  return output_open;
}

// A stream buffer that hands what is written to a file with every byte below 0x20 but
// the tab and the line feed written as \u00XX. Its buffer is its own, so that writing
// through it allocates nothing.
class escaped_file : public std::streambuf {
 public:
  explicit escaped_file(std::FILE* file) : file_(file) { setp(buffer_, buffer_ + sizeof buffer_); }
  escaped_file(const escaped_file&) = delete;
  escaped_file& operator=(const escaped_file&) = delete;
  ~escaped_file() override { drain(); }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    escape_controls(pbase(), static_cast<size_t>(pptr() - pbase()), true,
                    [this](const char* bytes, size_t count) { std::fwrite(bytes, 1, count, file_); });
    setp(buffer_, buffer_ + sizeof buffer_);
    return std::ferror(file_) == 0;
  }

  std::FILE* file_;
  char buffer_[8192];
};

// The result array and a line end as strict JSON, straight to the file with no copy of
// its text: the indented form, with every byte below 0x20 that the writer leaves as it is
// written as \u00XX. Outside strings and names the indented form holds no such byte but
// its tabs and line feeds, and inside them the writer escapes those two, so every byte
// changed here stands inside a string. False when the stream failed; a failed write
// also shows in the file's error flag.
bool print_result(const json::Array& result, std::FILE* file) {
  escaped_file buffer(file);
  std::ostream out(&buffer);
  out.imbue(std::cout.getloc());
  json::Writer::Write(result, out, false);
  out << std::endl;
  return out.good();
}

// One line on standard error for a failure that is no input fault; false, for the exit
// status 1.
bool report_failure(const char* what, const char* why) {
  std::fflush(stdout);
  std::fprintf(stderr, "zelkora_cli: %s: %s\n", what, why);
  return false;
}

// Only a fault of the input gets its message and the usage text: no memory or a system
// error says nothing of the arguments, and a caller must not take it for a usage error.
bool is_input_fault(const std::exception& e) {
  return dynamic_cast<const std::bad_alloc*>(&e) == nullptr && dynamic_cast<const std::system_error*>(&e) == nullptr;
}

// Steps from the command word on: the usage text, the result array, or the text of
// an input fault and the usage text. False when the result could not be printed, when
// a failure came once a request may have gone out (those requests may have been acted
// on), or when a failure was no input fault: one line on standard error says so.
bool run_command(const char* app, int argc, char** argv) {
  bool printing = false;
  try {
    json::Array result;
    const std::string word = argv[1];
    if (word == "help" || word == "--help" || word == "-h") {
      show_help(app);
      return true;
    }
    if (const command_row* row = find_command(word)) {
      if (argc - 2 < row->args) {
        show_help(app);
        return true;
      }
      result = row->run(argc, argv);
    }
    printing = true;
    // A failed write to standard output is reported when it is closed.
    if (print_result(result, stdout) || std::ferror(stdout) != 0) return true;
    return report_failure("printing the result failed", "the output stream failed");
  } catch (const std::exception& e) {
    if (printing) return report_failure("printing the result failed", e.what());
    if (s_request_sent) return report_failure("failed after a request went out, no result printed", e.what());
    if (!is_input_fault(e)) return report_failure("failed, no result printed", e.what());
    // A message may quote the input: its line breaks must not start lines of their own.
    put_escaped(e.what(), std::strlen(e.what()));
    std::cout << std::endl;
    show_help(app);
    return true;
  }
}

// True when everything written reached standard output. Otherwise (a full disk,
// /dev/full, a pipe whose reader left while SIGPIPE is ignored) the requests may
// have been acted on and their answers are lost: one line on standard error says so.
bool output_written() {
  bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout.good();
  int error = errno;
  // The close reports what a file system keeps back until then. Nothing is written
  // to standard output after this: the streams' own flushes at exit find their
  // buffers empty.
  if (close(STDOUT_FILENO) != 0 && errno != EBADF) {
    failed = true;
    error = errno;
  }
  if (!failed) return true;
  std::fprintf(stderr, "zelkora_cli: writing standard output failed: %s\n",
               error != 0 ? std::strerror(error) : "unknown error");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // With standard output closed nothing the program prints can be seen: a service
  // command would have its requests acted on and their answers lost.
  if (!open_standard_descriptors()) {
    report_failure("standard output is closed", "nothing was run");
    return 1;
  }
  const char* app = argc > 0 ? argv[0] : "zelkora_cli";
  bool ran = true;
  if (argc > 1) {
    SetCharset("GBK");
    ran = run_command(app, argc, argv);
  } else {
    show_help(app);
  }
  return output_written() && ran ? 0 : 1;
}
