// The information-entry append command and the record signature of the four submit
// commands, end to end: the program against the stand-in service over real HTTPS on
// 127.0.0.1. The record signatures in the bodies are checked here with OpenSSL directly.
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>

#include <regex>
#include <string>
#include <vector>

#include "cli_results.h"

namespace {

using namespace peers;

// Private scalars 1 and 2, their compressed points, and the address of the first.
const char* const s_key1 = "AQ==";
const char* const s_pub1 = "Anm+Zn753LusVaBilc6HCwcCm/zbLc4o2VnygVsW+BeY";
const char* const s_addr1 = "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH";
const char* const s_key2 = "Ag==";
const char* const s_pub2 = "AsYEf5RB7X1tMEVAbpXAfNhcd45LjO88p6usCblccJ7l";
// The public key of s_client_key (44 characters).
const char* const s_client_pub = "AsArSDdSer97jED4jmZqMlGzR8l5yZc9wSuShD02qRsd";

const char* const s_append_path = "/cgi-bin/v1.0/zelkora_kip_append_v1.cgi";

std::string base64_decode(const std::string& text) {
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return "";
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string sha256(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

// An ECDSA check of a base64 DER signature over the digest as it stands.
bool verifies(const std::string& pubkey, const std::string& digest, const std::string& signature) {
  const std::string point = base64_decode(pubkey), der = base64_decode(signature);
  EC_KEY* key = EC_KEY_new_by_curve_name(NID_secp256k1);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(point.data());
  bool ok = key != nullptr && o2i_ECPublicKey(&key, &p, static_cast<long>(point.size())) != nullptr &&
            ECDSA_verify(0, reinterpret_cast<const unsigned char*>(digest.data()), static_cast<int>(digest.size()),
                         reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()), key) == 1;
  EC_KEY_free(key);
  return ok;
}

const std::string s_key1_lines =
    "step1=00751e76e8199196d454941c45d1b3a323f1433bd6\n"
    "step2=510d1634d943109b69da527ef5948106f22b655fb5193b4e9ef7e4dcd342d245\n"
    "account=1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH\n"
    "addr=1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH\n"
    "pubkey=Anm+Zn753LusVaBilc6HCwcCm/zbLc4o2VnygVsW+BeY\n";

// An entry with every required member; `extra` is spliced in before the closing brace.
std::string entry(const std::string& extra, const std::string& key = s_key1) {
  return R"({"version":"1","chain_id":"c-1","ledger_id":"l-1","info_key":"k&1","info_version":3,"state":"2",)"
         R"("content":{"b":[1,2],"a":"x"},"notes":"{}","commit_time":"2024-05-06 07:08:09","private_key":")" +
         key + "\"" + extra + "}";
}

// Splits the program's standard output into its lines before the result and the result.
std::pair<std::string, std::string> split_result(const std::string& out) {
  const size_t at = out.rfind("\n[\n");
  if (at == std::string::npos) return {"", out};
  return {out.substr(0, at + 1), out.substr(at + 1)};
}

// The verbose traces of one sent record: its signing text and hex, and the body as sent
// (read from the stand-in's log).
std::string traces(const std::string& text, const std::string& body) {
  return "text_src:" + text + "\ntext_hex:" + hex_of(text) + "\npost_data:" + body + "\n";
}

TEST(cli_append, entries_are_sent_with_derived_identity_and_record_signature) {
  const std::string digest_hex = hex_of(sha256("the entry"));
  // The third record has "node_id" null and "content" the empty text.
  const std::string third =
      R"({"version":"1","node_id":null,"chain_id":"c-1","ledger_id":"l-1","info_key":"k&1","info_version":3,)"
      R"("state":"2","content":"","notes":"{}","commit_time":"2024-05-06 07:08:09","private_key":"AQ==","sign":""})";
  const std::string all =
      "[" +
      entry(R"(,"node_id":"n-1","sign":")" + digest_hex +
            R"(","account":"OWN","public_key":"OWN","mch_sign":"OWN","timestamp":"1","mch_id":"OWN")") +
      "," + entry(R"(,"sign":"")") +          // no node_id, no record signature
      "," + third +                           //
      "," + entry(R"(,"sign":"")", "A@AA") +  // the key does not decode
      "," + entry(R"(,"sign":null)") +        // "null" is no digest
      "," + entry(R"(,"sign":")" + digest_hex + "\"") + "]";
  scratch_dir dir;
  standin service(dir, "3000", {"--append-digest", digest_hex});
  const program_run run = cli({"tKipAppend", "m-1", s_client_key, all, "--domain", service.domain(), "--verbose"});
  EXPECT_EQ(run.status, 0);
  const std::vector<json> log = service.log();
  ASSERT_EQ(log.size(), 4u) << run.out;
  for (const json& e : log) {
    EXPECT_EQ(e["target"], s_append_path);
    EXPECT_EQ(e["body"].get<std::string>().find("private_key"), std::string::npos);
  }

  // The bodies: fifteen or fourteen members in byte order, then "mch_sign".
  const std::string common_head =
      std::string(R"({"account":")") + s_addr1 + R"(","chain_id":"c-1","commit_time":"2024-05-06 07:08:09",)";
  const std::string common_mid = R"("info_key":"k&1","info_version":"3","ledger_id":"l-1","mch_id":"m-1",)";
  const std::string pub = std::string(R"("public_key":")") + s_pub1 + "\",";
  const std::string tail = R"("sign_type":"ECDSA","state":"2","version":"1","mch_sign":"*"})";
  const std::string bodies[] = {
      common_head + R"("content":{"b":[1,2],"a":"x"},)" + common_mid + R"("node_id":"n-1","notes":{},)" + pub +
          R"("sign":"S",)" + tail,
      common_head + R"("content":{"b":[1,2],"a":"x"},)" + common_mid + R"("notes":{},)" + pub + R"("sign":"",)" + tail,
      common_head + R"("content":{},)" + common_mid + R"("node_id":"null","notes":{},)" + pub + R"("sign":"",)" + tail,
      common_head + R"("content":{"b":[1,2],"a":"x"},)" + common_mid + R"("notes":{},)" + pub + R"("sign":"S",)" + tail,
  };
  static const std::regex record_sign("\"sign\":\"([A-Za-z0-9+/]{40,}={0,2})\"");
  for (size_t i = 0; i < 4; ++i) {
    const std::string body = log[i]["body"].get<std::string>();
    std::smatch match;
    if (std::regex_search(body, match, record_sign)) {
      // The record signature is over the digest in the record, with the record's key.
      EXPECT_TRUE(verifies(s_pub1, sha256("the entry"), match[1].str())) << body;
    }
    EXPECT_EQ(std::regex_replace(shown_body(log[i]), record_sign, "\"sign\":\"S\""), bodies[i]);
  }

  // The lines before the result: per record with a good key its derivation lines, then,
  // for a record that is sent, its three traces, none with the private key.
  const std::string text_head =
      std::string("account=") + s_addr1 + "&chain_id=c-1&commit_time=2024-05-06 07:08:09&content=";
  const std::string text_mid = "&info_key=k&1&info_version=3&ledger_id=l-1&mch_id=m-1&";
  const std::string text_pub = std::string("public_key=") + s_pub1 + "&sign=";
  const std::string text_tail = "&sign_type=ECDSA&state=2&version=1";
  auto signed_text = [&](size_t i, const std::string& content, const std::string& node) {
    const json body = json::parse(log[i]["body"].get<std::string>());
    return text_head + content + text_mid + node + "notes={}&" + text_pub + body["sign"].get<std::string>() + text_tail;
  };
  auto sent = [&](size_t i, const std::string& content, const std::string& node) {
    return s_key1_lines + traces(signed_text(i, content, node), log[i]["body"].get<std::string>());
  };
  const std::string lines = sent(0, R"({"b":[1,2],"a":"x"})", "node_id=n-1&") + sent(1, R"({"b":[1,2],"a":"x"})", "") +
                            sent(2, "", "node_id=null&") + s_key1_lines + sent(3, R"({"b":[1,2],"a":"x"})", "");
  const auto [before, result] = split_result(run.out);
  EXPECT_EQ(before, lines);
  EXPECT_EQ(run.out.find("private_key"), std::string::npos);
  EXPECT_EQ(run.out.find("\"AQ==\""), std::string::npos);

  // The record whose "content" was the empty text is signed with "content=" and sent with
  // an empty object (the traces above show both).
  static const std::regex library_error("\"error\":\"\\[crypto:(code_64_b:620|code_16_b:479)\\][^\"\\n]*\"");
  EXPECT_EQ(std::regex_replace(mask_signatures(result), library_error, "\"error\":\"$1\""),
            array({verified("m-1", s_append_path, 1), verified("m-1", s_append_path, 2),
                   verified("m-1", s_append_path, 3), element({"\"error\":\"code_64_b:620\""}),
                   element({"\"error\":\"code_16_b:479\""}), verified("m-1", s_append_path, 4)}));
}

// The stand-in really checks the record signature: told another digest, it refuses.
TEST(cli_append, the_standin_refuses_a_record_signature_over_another_digest) {
  scratch_dir dir;
  standin service(dir, "3000", {"--append-digest", hex_of(sha256("another entry"))});
  const program_run run =
      cli({"tKipAppend", "m-1", s_client_key,
           "[" + entry(",\"sign\":\"" + hex_of(sha256("the entry")) + "\"") + "," + entry(R"(,"sign":"")") + "]",
           "--domain", service.domain()});
  EXPECT_EQ(mask_signatures(split_result(run.out).second),
            array({element(answer("m-1", s_append_path, 1, "6", "record signature does not verify")),
                   verified("m-1", s_append_path, 2)}));
}

TEST(cli_append, faults_that_end_the_command_are_found_before_anything_is_sent) {
  scratch_dir dir;
  standin service(dir);
  const std::string good = entry(R"(,"sign":"")");
  const struct {
    std::string records;
    const char* text;
  } rows[] = {
      {"[" + good + "," + entry("") + "]", "Object member not found: sign"},
      {"[" + good + R"(,{"chain_id":"c"}])", "Object member not found: version"},
      {"[" + good + R"(,{"version":"1"}])", "Object member not found: chain_id"},
      {"[" + good + ",\"text\"]", "Bad cast"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const program_run run = cli({"tKipAppend", "m-1", s_client_key, row.records, "--domain", service.domain()});
    EXPECT_EQ(run.out, std::string(row.text) + "\n" + usage());
    EXPECT_TRUE(service.log().empty());
  }

  // "content" or "notes" that is no object ends the command only for a record that would
  // be sent: a record whose key or digest fails first keeps its own error element.
  const std::string bad_content = R"({"version":"1","chain_id":"c","ledger_id":"l","info_key":"k","info_version":"1",)"
                                  R"("state":"1","content":"{","notes":"","commit_time":"t","private_key":")";
  const program_run ended =
      cli({"tKipAppend", "m-1", s_client_key, "[" + good + "," + bad_content + R"(AQ==","sign":""}])", "--domain",
           service.domain()});
  EXPECT_EQ(ended.out, "Unexpected End of token stream\n" + usage());
  EXPECT_TRUE(service.log().empty());
  // A name that its text, written without escapes, does not keep: "\\n" would be signed
  // as a line feed's escape and sent as the line feed.
  const std::string bad_name = R"({"version":"1","chain_id":"c","ledger_id":"l","info_key":"k","info_version":"1",)"
                               R"("state":"1","content":{},"notes":{"\\n":"v"},"commit_time":"t","private_key":"AQ==",)"
                               R"("sign":""})";
  const program_run renamed =
      cli({"tKipAppend", "m-1", s_client_key, "[" + good + "," + bad_name + "]", "--domain", service.domain()});
  EXPECT_EQ(renamed.out,
            "notes does not read back as the object given: a member name in it holds \" or \\\n" + usage());
  EXPECT_TRUE(service.log().empty());
  const program_run kept =
      cli({"tKipAppend", "m-1", s_client_key,
           "[" + bad_content + R"(A@AA"},)" + bad_content + R"(AQ==","sign":"xyz!"},)" + good + "]", "--domain",
           service.domain()});
  static const std::regex library_error("\"error\":\"\\[crypto:(code_64_b:620|code_16_b:4[0-9]+)\\][^\"\\n]*\"");
  EXPECT_EQ(std::regex_replace(mask_signatures(split_result(kept.out).second), library_error, "\"error\":\"E\""),
            array({element({"\"error\":\"E\""}), element({"\"error\":\"E\""}), verified("m-1", s_append_path, 1)}));
  EXPECT_EQ(split_result(kept.out).first, s_key1_lines + s_key1_lines);
  EXPECT_EQ(service.log().size(), 1u);
}

// ---- the submit commands ----

TEST(cli_append, submit_records_carry_their_own_signature_in_sign_list) {
  const std::string long_key = std::string(s_client_key) + "TAIL";
  const struct {
    std::string record;
    std::string pubkey;       // of the record's key, as cut to 44 characters
    std::string signed_text;  // what the record signature covers
    std::string sign_list;    // as sent, the signature shown as "S"
  } rows[] = {
      {R"({"private_key":"AQ==","version":"1"})", s_pub1, "null", R"({"sign_str":null,"sign":"S"})"},
      // the empty forms of "sign_list" are sent as an object without a text to sign
      {R"({"private_key":"Ag==","sign_list":"","version":"2"})", s_pub2, "null", R"({"sign_str":null,"sign":"S"})"},
      {R"({"private_key":"AQ==","sign_list":null})", s_pub1, "null", R"({"sign_str":null,"sign":"S"})"},
      {R"({"private_key":"Ag==","sign_list":{}})", s_pub2, "null", R"({"sign_str":null,"sign":"S"})"},
      {R"({"private_key":")" + long_key + R"(","sign_list":{"x":1,"sign":"old","sign_str":"say \"hi\""}})",
       s_client_pub, R"(say \"hi\")", R"({"x":1,"sign":"S","sign_str":"say \"hi\""})"},
      {R"({"private_key":"AQ==","sign_list":{"sign_str":{"k":[1,2.5]},"y":[]}})", s_pub1, R"({"k":[1,2.5]})",
       R"({"sign_str":{"k":[1,2.5]},"y":[],"sign":"S"})"},
      {R"({"private_key":"A@AA","sign_list":{"sign_str":"x"}})", "", "", ""},
      {R"({"private_key":"Ag==","mch_id":"own","timestamp":"42","sign_list":{"sign_str":"own"}})", s_pub2, "own",
       R"({"sign_str":"own","sign":"S"})"},
  };
  std::string records = "[";
  for (const auto& row : rows) records += (records.size() > 1 ? "," : "") + row.record;
  records += "]";
  const char* const words[] = {"tVorAssetIssueSubmit", "tVorAssetTransferSign", "tVorAssetTransferSubmit",
                               "tVorAssetSettleSubmit"};
  const char* const paths[] = {"/cgi-bin/v1.0/vor_asset_issue_submit.cgi", "/cgi-bin/v1.0/vor_asset_transfer_sign.cgi",
                               "/cgi-bin/v1.0/vor_asset_transfer_submit.cgi",
                               "/cgi-bin/v1.0/vor_asset_settle_submit.cgi"};
  scratch_dir dir;
  standin service(dir);
  size_t logged = 0;
  for (size_t w = 0; w < 4; ++w) {
    SCOPED_TRACE(words[w]);
    const program_run run = cli({words[w], "m-1", s_client_key, records, "--domain", service.domain(), "-v"});
    const std::vector<json> log = service.log();
    ASSERT_EQ(log.size(), logged + 7);
    std::vector<std::string> expected;
    size_t sent = 0;
    for (const auto& row : rows) {
      if (row.pubkey.empty()) {
        expected.push_back("E");
        continue;
      }
      const json& e = log[logged + sent];
      ++sent;
      EXPECT_EQ(e["target"], paths[w]);
      EXPECT_EQ(e["check"], "ok");
      const json body = json::parse(e["body"].get<std::string>());
      const json record = json::parse(row.record);
      // The whole private key is sent; the signature was made with its first 44 characters.
      EXPECT_EQ(body["private_key"], record["private_key"]);
      const std::string sign = body["sign_list"]["sign"].get<std::string>();
      EXPECT_TRUE(verifies(row.pubkey, sha256(row.signed_text), sign)) << row.record;
      EXPECT_FALSE(verifies(row.pubkey, sha256(row.signed_text + " "), sign));
      json shown = body["sign_list"];
      shown["sign"] = "S";
      std::string shown_text = shown.dump();
      EXPECT_EQ(shown_text, json::parse(row.sign_list).dump());
      // Its own "timestamp" and "mch_id", or fresh ones (checked in shown_body).
      const bool own = record.contains("mch_id");
      if (own) {
        EXPECT_EQ(body["timestamp"], "42");
      } else {
        shown_body(e);
      }
      expected.push_back(verified(own ? "own" : "m-1", paths[w], static_cast<int>(logged + sent)));
    }
    logged += sent;
    // The traces leave the private keys out; the signed text and the body still hold them.
    const auto [before, result] = split_result(run.out);
    EXPECT_EQ(before.find("private_key"), std::string::npos);
    EXPECT_EQ(before.find("TAIL"), std::string::npos);
    EXPECT_EQ(before.find("\"AQ==\""), std::string::npos);
    EXPECT_EQ(peers::lines_of(before).size(), 21u);
    static const std::regex library_error("\\t\\{\\n\\t\\t\"error\":\"\\[crypto:code_64_b:620\\][^\"\\n]*\"\\n\\t\\}");
    std::string masked = std::regex_replace(mask_signatures(result), library_error, "E");
    EXPECT_EQ(masked, array(expected));
  }
}

TEST(cli_append, a_submit_record_without_its_key_ends_the_command_before_anything_is_sent) {
  scratch_dir dir;
  standin service(dir);
  const program_run run =
      cli({"tVorAssetSettleSubmit", "m-1", s_client_key, R"([{"private_key":"AQ=="},{"sign_list":{"sign_str":"x"}}])",
           "--domain", service.domain()});
  EXPECT_EQ(run.out, "Object member not found: private_key\n" + usage());
  EXPECT_TRUE(service.log().empty());
}

}  // namespace
