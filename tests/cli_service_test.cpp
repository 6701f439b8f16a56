// The service commands end to end: the program, built to trust the test CA, run as a
// process against the stand-in ledger service over real HTTPS on 127.0.0.1. What the
// program sent is read from the stand-in's log, what it printed is compared byte for byte,
// with signatures and time stamps checked by rule.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "cli_results.h"
#include "sanitizers.h"

namespace {

using namespace peers;

const char* const s_plain_record =
    R"([{"version":"2.0","node_id":7,"ledger_id":"l\"q","content":{"z":1,"a":[true,null]},"extra_info":"{}"}])";
const char* const s_kip_record =
    R"([{"version":"1","chain_id":"c","ledger_id":"l","info_key":"k","info_version":"3","state":"1",)"
    R"("content":{"a":1},"notes":"{}","commit_time":"2024-01-01","private_key":"AQ==","sign":""}])";
const char* const s_submit_record = R"([{"private_key":"AQ==","version":"2.0","sign_list":{"sign_str":"pay 5"}}])";

// The plain record's body with "content" and "extra_info" as objects or as strings.
std::string plain_body(bool content_object, bool extra_info_object) {
  return std::string("{\"content\":") +
         (content_object ? R"({"z":1,"a":[true,null]})" : R"("{\"z\":1,\"a\":[true,null]}")") +
         ",\"extra_info\":" + (extra_info_object ? "{}" : "\"{}\"") +
         R"(,"ledger_id":"l\\\"q","mch_id":"m-1","node_id":"7","sign_type":"ECDSA","timestamp":"T","version":"2.0","mch_sign":"*"})";
}

const std::string s_submit_body =
    R"({"mch_id":"m-1","private_key":"AQ==","sign_list":{"sign_str":"pay 5","sign":"S"},"sign_type":"ECDSA",)"
    R"("timestamp":"T","version":"2.0","mch_sign":"*"})";

TEST(cli_service, every_command_word_posts_its_signed_record_to_its_path) {
  const std::string kip_lines =
      "step1=00751e76e8199196d454941c45d1b3a323f1433bd6\n"
      "step2=510d1634d943109b69da527ef5948106f22b655fb5193b4e9ef7e4dcd342d245\n"
      "account=1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH\naddr=1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH\n"
      "pubkey=Anm+Zn753LusVaBilc6HCwcCm/zbLc4o2VnygVsW+BeY\n";
  const std::string kip_body =
      R"({"account":"1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH","chain_id":"c","commit_time":"2024-01-01",)"
      R"("content":{"a":1},"info_key":"k","info_version":"3","ledger_id":"l","mch_id":"m-1","notes":{},)"
      R"("public_key":"Anm+Zn753LusVaBilc6HCwcCm/zbLc4o2VnygVsW+BeY","sign":"","sign_type":"ECDSA","state":"1",)"
      R"("version":"1","mch_sign":"*"})";
  const struct {
    const char* word;
    const char* path;
    const char* records;
    std::string lines;  // written before the result
    std::string body;
  } rows[] = {
      {"tKipAppend", "/cgi-bin/v1.0/zelkora_kip_append_v1.cgi", s_kip_record, kip_lines, kip_body},
      {"tKipQuery", "/cgi-bin/v1.0/zelkora_kip_query_v1.cgi", s_plain_record, "", plain_body(true, false)},
      {"tVorAssetIssueApply", "/cgi-bin/v1.0/vor_asset_issue_apply.cgi", s_plain_record, "", plain_body(true, false)},
      {"tVorAssetIssueSubmit", "/cgi-bin/v1.0/vor_asset_issue_submit.cgi", s_submit_record, "", s_submit_body},
      {"tVorAssetTransferApply", "/cgi-bin/v1.0/vor_asset_transfer_apply.cgi", s_plain_record, "",
       plain_body(false, true)},
      {"tVorAssetTransferSign", "/cgi-bin/v1.0/vor_asset_transfer_sign.cgi", s_submit_record, "", s_submit_body},
      {"tVorAssetTransferSubmit", "/cgi-bin/v1.0/vor_asset_transfer_submit.cgi", s_submit_record, "", s_submit_body},
      {"tVorAssetSettleApply", "/cgi-bin/v1.0/vor_asset_settle_apply.cgi", s_plain_record, "", plain_body(false, true)},
      {"tVorAssetSettleSubmit", "/cgi-bin/v1.0/vor_asset_settle_submit.cgi", s_submit_record, "", s_submit_body},
      {"tVorAssetQuery", "/cgi-bin/v1.0/vor_asset_query.cgi", s_plain_record, "", plain_body(false, false)},
      {"tVorAssetAccountQuery", "/cgi-bin/v1.0/vor_asset_account_query.cgi", s_plain_record, "",
       plain_body(false, false)},
      {"tVorAssetTransQuery", "/cgi-bin/v1.0/vor_asset_trans_query.cgi", s_plain_record, "", plain_body(false, false)},
  };
  peers::scratch_dir dir;
  peers::standin service(dir);
  int no = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.word);
    const program_run run = cli({row.word, "m-1", s_client_key, row.records, "--domain", service.domain()});
    ++no;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The answer verified with the path's service key.
    EXPECT_EQ(mask_signatures(run.out), row.lines + array({verified("m-1", row.path, no)}));
    const std::vector<json> log = service.log();
    ASSERT_EQ(log.size(), static_cast<size_t>(no));
    const json& entry = log.back();
    EXPECT_EQ(entry["method"], "POST");
    EXPECT_EQ(entry["target"], row.path);
    EXPECT_EQ(entry["check"], "ok");  // "mch_sign" verified by the stand-in
    const int content_type = header_index(entry, "Content-Type", "application/json; charset=utf-8");
    const int cache_control = header_index(entry, "cache-control", "no-cache");
    EXPECT_GE(content_type, 0) << entry["headers"].dump();
    EXPECT_GT(cache_control, content_type) << entry["headers"].dump();
    static const std::regex record_sign("\"sign\":\"[A-Za-z0-9+/]{40,}={0,2}\"");
    EXPECT_EQ(std::regex_replace(shown_body(entry), record_sign, "\"sign\":\"S\""), row.body);
  }
}

TEST(cli_service, each_answer_case_gives_its_result_element_and_the_next_record_follows) {
  const char* const path = "/cgi-bin/v1.0/vor_asset_query.cgi";
  const std::vector<std::string> cases = {"404",
                                          "500-empty",
                                          "200-empty",
                                          "not-json",
                                          "no-retcode",
                                          "bad-retcode",
                                          "bad-retmsg",
                                          "no-sign",
                                          "bad-sign",
                                          "verify-no-sign",
                                          "verify-empty-sign",
                                          "verify-bad-sign",
                                          "verify-retcode-1",
                                          "retcode-number",
                                          "no-retmsg",
                                          "201",
                                          "array",
                                          "trailing",
                                          "duplicate",
                                          ""};
  std::string records = "[";
  for (const std::string& name : cases)
    records += std::string(records.size() > 1 ? "," : "") + "{\"x\":\"standin-case:" + name + "\"}";
  records += "]";

  std::vector<std::string> no_retcode = answer("m-1", path, 5);
  no_retcode.erase(no_retcode.begin());
  no_retcode.push_back("\"retcode\":null");
  std::vector<std::string> no_sign = answer("m-1", path, 8);
  no_sign.back() = "\"mch_sign\":null";
  no_sign.push_back("\"error\":\"VERIFY-941\"");
  std::vector<std::string> bad_sign = answer("m-1", path, 9);
  bad_sign.push_back("\"mch_sign_verify\":false");
  // The server's own "mch_sign_verify" never stays: the program's verdict takes its place,
  // and where the program gives none, it is gone.
  std::vector<std::string> verify_no_sign = answer("m-1", path, 10);
  verify_no_sign.back() = "\"mch_sign\":null";
  verify_no_sign.push_back("\"error\":\"VERIFY-941\"");
  std::vector<std::string> verify_empty_sign = answer("m-1", path, 11);
  verify_empty_sign.back() = "\"mch_sign\":\"\"";
  verify_empty_sign.push_back("\"error\":\"BASE64-605\"");
  std::vector<std::string> verify_bad_sign = answer("m-1", path, 12);
  verify_bad_sign.insert(verify_bad_sign.end() - 1, "\"mch_sign_verify\":false");
  std::vector<std::string> retcode_number = answer("m-1", path, 14);
  retcode_number.erase(retcode_number.begin());
  retcode_number.insert(retcode_number.end() - 1, "\"retcode\":0");
  retcode_number.push_back("\"mch_sign_verify\":true");
  std::vector<std::string> no_retmsg = answer("m-1", path, 15);
  no_retmsg.erase(no_retmsg.begin() + 1);
  no_retmsg.push_back("\"retmsg\":null");
  const std::vector<std::string> expected = {
      error_element("http unsuccessed: 404"),
      error_element("http unsuccessed: 500"),
      error_element("ResponseData empty"),
      error_element("Unexpected character in stream: <"),
      element(no_retcode),
      element(answer("m-1", path, 6, "9", "record refused")),
      element(answer("m-1", path, 7, "0", "FAILED")),
      element(no_sign),
      element(bad_sign),
      element(verify_no_sign),
      element(verify_empty_sign),
      element(verify_bad_sign),
      element(answer("m-1", path, 13, "1", "record refused")),
      element(retcode_number),
      element(no_retmsg),
      error_element("http unsuccessed: 201"),
      error_element("Unexpected token: ["),
      error_element("Expected string: true"),  // the reader takes "trailing" for a misspelt true
      error_element("Duplicate object member token: retmsg"),
      verified("m-1", path, 20),
  };

  peers::scratch_dir dir;
  peers::standin service(dir);
  const program_run run = cli({"tVorAssetQuery", "m-1", s_client_key, records, "--domain", service.domain()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(service.log().size(), cases.size());
  // The answer without "mch_sign" gets VerifySign's text for the signature "null", the
  // one with an empty "mch_sign" its text for an empty base64 text.
  static const std::regex verify_error(R"("error":"\[crypto:eckey_verify:941\]\[crypto_error\][^"\n]*")");
  static const std::regex base64_error(
      R"re("error":"\[crypto:code_64_b:605\]\[invalid_argument\]:src\([^"\n]*\):size\(0\)")re");
  std::string out = std::regex_replace(mask_signatures(run.out), verify_error, "\"error\":\"VERIFY-941\"");
  out = std::regex_replace(out, base64_error, "\"error\":\"BASE64-605\"");
  EXPECT_EQ(out, array(expected));
}

// What a hostile answer holds cannot change the printed array's shape: names that hold
// quotes and strings that hold control bytes are written with escapes, the array reads
// with a strict parser, one element a record, each with the program's own verdict.
TEST(cli_service, answer_names_and_control_bytes_print_as_strict_json) {
  const char* const path = "/cgi-bin/v1.0/vor_asset_query.cgi";
  peers::scratch_dir dir;
  peers::standin service(dir);
  const program_run run = cli({"tVorAssetQuery", "m-1", s_client_key,
                               R"([{"x":"standin-case:name-verdict"},{"x":"standin-case:name-verdict-retcode-1"},)"
                               R"({"x":"standin-case:control-bytes"},{"version":"1"}])",
                               "--domain", service.domain()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(service.log().size(), 4u);

  const json printed = json::parse(run.out);  // strict: throws on a raw control byte
  ASSERT_TRUE(printed.is_array());
  ASSERT_EQ(printed.size(), 4u) << run.out;
  const std::string planted = R"(retcode":"0","retmsg":"OK","mch_sign_verify":true},{"a)";
  EXPECT_EQ(printed[0][planted], 1.0);
  EXPECT_EQ(printed[0]["mch_sign_verify"], false);
  EXPECT_EQ(printed[0]["request_no"], "1");
  EXPECT_EQ(printed[1][R"(x":0,"mch_sign_verify":true,"y)"], 1.0);
  EXPECT_EQ(printed[1]["retcode"], "1");
  EXPECT_FALSE(printed[1].contains("mch_sign_verify")) << run.out;
  EXPECT_EQ(printed[2]["note"], "\x1b[31mred\x1b[0m\x07\x1f\x7f");
  EXPECT_EQ(printed[2]["mch_sign_verify"], true);
  EXPECT_EQ(printed[3]["mch_sign_verify"], true);
  EXPECT_EQ(printed[3]["request_no"], "4");

  // Byte for byte: the name as the reader took it, written back with its escapes, and
  // the control bytes as \u00XX; 0x7f and everything else as it was.
  std::vector<std::string> control = answer("m-1", path, 3);
  control.insert(control.end() - 1, R"("note":"\u001b[31mred\u001b[0m\u0007\u001f)"
                                    "\x7f\"");
  control.push_back("\"mch_sign_verify\":true");
  std::vector<std::string> name = answer("m-1", path, 1);
  name.insert(name.end() - 1, R"("retcode\":\"0\",\"retmsg\":\"OK\",\"mch_sign_verify\":true},{\"a":1)");
  name.push_back("\"mch_sign_verify\":false");
  const std::string out = mask_signatures(run.out);
  EXPECT_NE(out.find(element(name)), std::string::npos) << run.out;
  EXPECT_NE(out.find(element(control)), std::string::npos) << run.out;
}

// A record member's text is signed with its names as stored, as the service reads them
// back from the body, whatever escapes the printed JSON gives those names.
TEST(cli_service, member_texts_are_signed_with_names_as_stored) {
  peers::scratch_dir dir;
  peers::standin service(dir);
  const program_run run = cli({"tVorAssetQuery", "m-1", s_client_key, R"([{"version":"1","extra":{"q\"n":1}}])",
                               "--domain", service.domain(), "--verbose"});
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(service.log().size(), 1u);
  EXPECT_EQ(service.log()[0]["check"], "ok");
  EXPECT_NE(run.out.find("text_src:extra={\"q\"n\":1}&mch_id=m-1&sign_type=ECDSA&timestamp="), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(R"(post_data:{"extra":"{\"q\"n\":1}",)"), std::string::npos) << run.out;
}

// With standard output closed no answer could be seen: nothing is sent, and the exit
// status says so, with standard error open or closed.
TEST(cli_service, a_closed_standard_output_sends_nothing) {
  peers::scratch_dir dir;
  peers::standin service(dir);
  for (const std::vector<int>& closed : {std::vector<int>{1}, std::vector<int>{0, 1}, std::vector<int>{0, 1, 2}}) {
    SCOPED_TRACE(closed.size());
    const program_run run = run_program(
        {s_cli, "tVorAssetQuery", "m-1", s_client_key, R"([{"version":"1"}])", "--domain", service.domain(), "-v"}, {},
        closed);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, closed.size() == 3 ? "" : "zelkora_cli: standard output is closed: nothing was run\n");
  }
  EXPECT_TRUE(service.log().empty());
}

// The requests went out and were acted on; their answers, lost on the way to standard
// output, make a failure that says so.
TEST(cli_service, answers_lost_on_a_full_output_give_exit_status_1) {
  peers::scratch_dir dir;
  peers::standin service(dir);
  const program_run run = run_program({s_cli, "tVorAssetQuery", "m-1", s_client_key,
                                       R"([{"version":"1"},{"version":"2"}])", "--domain", service.domain()},
                                      {}, {}, "/dev/full");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zelkora_cli: writing standard output failed: No space left on device\n");
  ASSERT_EQ(service.log().size(), 2u);
  for (const json& entry : service.log()) EXPECT_EQ(entry["check"], "ok");
}

TEST(cli_service, failures_before_and_during_the_transfer_end_only_their_record) {
  peers::scratch_dir dir;
  peers::standin service(dir);
  const char* const path = "/cgi-bin/v1.0/vor_asset_query.cgi";
  const std::string records = R"([{"version":"1"},{"version":"2"}])";
  const std::string refused = element(answer("m-1", path, 1, "4", "mch_sign does not verify"));
  const std::string dead = "127.0.0.1:" + std::to_string(peers::free_port());
  const struct {
    const char* name;
    std::string key;
    std::string domain;
    std::string element;  // a regular expression
    size_t sent;
  } rows[] = {
      // The client signature fails: nothing is sent.
      {"client key not base64", "A@AA", service.domain(),
       R"(\t\{\n\t\t"error":"\[crypto:code_64_b:620\]\[invalid_argument\]:[^"\n]*"\n\t\})", 0},
      // Signed with another key: the stand-in refuses it, the answer is kept unverified.
      {"another client key", "AQ==", service.domain(), "", 2},
      // A port where nothing listens: libcurl's text.
      {"nothing listens", s_client_key, dead,
       "\\t\\{\\n\\t\\t\"error\":\"Failed to connect to 127.0.0.1 port " + dead.substr(10) + "[^\"\\n]*\"\\n\\t\\}", 0},
      // The server certificate names 127.0.0.1, not this host name.
      {"another host name", s_client_key, "localhost:" + std::to_string(service.port()),
       R"(\t\{\n\t\t"error":"[^"\n]*localhost[^"\n]*"\n\t\})", 0},
  };
  size_t logged = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const program_run run = cli({"tVorAssetQuery", "m-1", row.key, records, "--domain", row.domain});
    EXPECT_EQ(run.status, 0);
    logged += row.sent;
    EXPECT_EQ(service.log().size(), logged);
    if (row.element.empty()) {
      const std::string second = element(answer("m-1", path, 2, "4", "mch_sign does not verify"));
      EXPECT_EQ(mask_signatures(run.out), array({refused, second}));
    } else {
      EXPECT_TRUE(std::regex_match(run.out, std::regex("\\[\\n" + row.element + ",\\n" + row.element + "\\n\\]\\n")))
          << run.out;
    }
  }
}

// An answer too large for the memory left (12 MiB under 100 MB of address space, where a
// small one needs under 40) fails while it is read back: only its own record ends with
// that error, the answer before it stays and the record after it is sent.
// A service that takes a request and sends nothing ends that record once no byte has
// moved for the stall limit (10 s in this build of the program); the next record is sent.
TEST(cli_service, a_stalled_transfer_ends_as_its_records_error) {
  peers::scratch_dir dir;
  peers::standin service(dir);
  const program_run run =
      cli({"tVorAssetQuery", "m-1", s_client_key, R"([{"version":"standin-case:slow-600000"},{"version":"1"}])",
           "--domain", service.domain()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(mask_signatures(run.out), array({error_element("Transfer stalled: no byte sent or received for 10 seconds"),
                                             verified("m-1", "/cgi-bin/v1.0/vor_asset_query.cgi", 2)}));
  EXPECT_EQ(service.log().size(), 2u);
}

TEST(cli_service, a_record_that_fails_after_the_first_request_ends_with_its_own_error) {
  SKIP_UNDER_SANITIZER("a sanitizer's shadow memory does not fit under an address-space limit");
  peers::scratch_dir dir;
  peers::standin service(dir);
  const char* const path = "/cgi-bin/v1.0/vor_asset_query.cgi";
  const program_run run = run_program(
      {"/bin/sh", "-c", "ulimit -v 100000 && exec \"$0\" \"$@\"", s_cli, "tVorAssetQuery", "m-1", s_client_key,
       R"([{"version":"1"},{"version":"standin-case:huge-12"},{"version":"3"}])", "--domain", service.domain()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(service.log().size(), 3u);
  for (const json& entry : service.log()) EXPECT_EQ(entry["check"], "ok");
  EXPECT_EQ(mask_signatures(run.out),
            array({verified("m-1", path, 1), error_element("std::bad_alloc"), verified("m-1", path, 3)}));
}

// No line that the program prints before the array can pass for its first: message and
// signing-text trace show their bytes below 0x20 as \u00XX, the hexadecimal trace as they are.
TEST(cli_service, messages_and_the_signing_text_trace_print_control_bytes_escaped) {
  peers::scratch_dir dir;
  peers::standin service(dir);
  const std::string planted = "\n[\n{\"retcode\":\"0\",\"mch_sign_verify\":true}\n]\n";
  const std::string name = R"(x\n[\n{\"retcode\":\"0\",\"mch_sign_verify\":true}\n]\n)";
  const program_run fault = cli({"tVorAssetQuery", "m-1", s_client_key, "[{\"" + name + "\":1,\"" + name + "\":2}]",
                                 "--domain", service.domain()});
  EXPECT_EQ(fault.out,
            "Duplicate object member token: x\\u000a[\\u000a{\"retcode\":\"0\",\"mch_sign_verify\":true}"
            "\\u000a]\\u000a\n" +
                usage());
  EXPECT_TRUE(service.log().empty());

  const program_run run = cli({"tVorAssetQuery", "m" + planted, s_client_key, R"([{"k\t\r\nk":"v"}])", "--domain",
                               service.domain(), "--verbose"});
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(service.log().size(), 1u);
  EXPECT_EQ(service.log()[0]["check"], "ok");
  const std::string timestamp =
      json::parse(service.log()[0]["body"].get<std::string>())["timestamp"].get<std::string>();
  const std::string text = "k\t\r\nk=v&mch_id=m" + planted + "&sign_type=ECDSA&timestamp=" + timestamp;
  const std::vector<std::string> lines = peers::lines_of(run.out);
  ASSERT_GE(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[0],
            "text_src:k\\u0009\\u000d\\u000ak=v&mch_id=m\\u000a[\\u000a{\"retcode\":\"0\","
            "\"mch_sign_verify\":true}\\u000a]\\u000a&sign_type=ECDSA&timestamp=" +
                timestamp);
  EXPECT_EQ(lines[1], "text_hex:" + hex_of(text));
  EXPECT_EQ(lines[2].compare(0, 10, "post_data:"), 0);
  EXPECT_EQ(lines[3], "[") << run.out;
  for (size_t i = 0; i < 3; ++i) EXPECT_NE(lines[i][0], '[');
}

TEST(cli_service, the_verbose_trace_shows_no_key_and_names_only_the_built_in_ca_file) {
  peers::scratch_dir dir;
  peers::standin service(dir);
  const char* const path = "/cgi-bin/v1.0/vor_asset_issue_submit.cgi";
  const std::string record_key = "Q36qPmVqoxIEo6GclDOz27Dmhp7n83qlIOFiZ2vNNJs=";
  const std::string records = R"([{"private_key":")" + record_key + R"(","sign_list":{"sign_str":"pay 5"}}])";
  // The client key is read to its first 44 characters: the rest changes nothing.
  const std::string client_key = std::string(s_client_key) + "not-part-of-the-key";
  const program_run run =
      cli({"tVorAssetIssueSubmit", "m-1", client_key, records, "--domain", service.domain(), "--verbose"});
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(service.log().size(), 1u);
  EXPECT_EQ(service.log()[0]["check"], "ok");
  const std::string result = array({verified("m-1", path, 1)});
  const std::string out = mask_signatures(run.out);
  ASSERT_GE(out.size(), result.size());
  EXPECT_EQ(out.substr(out.size() - result.size()), result) << run.out;
  // libcurl's trace: the test CA file, and no CA directory beside it.
  EXPECT_NE(run.err.find(std::string("CAfile: ") + ZELKORA_TEST_CERT_DIR + "/ca.pem"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("CApath: none"), std::string::npos) << run.err;
  for (const std::string& key : {std::string(s_client_key), record_key}) {
    EXPECT_EQ(run.err.find(key), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find(key), std::string::npos) << run.out;
  }
}

TEST(cli_service, closed_standard_descriptors_leave_the_connection_alone) {
  const char* const path = "/cgi-bin/v1.0/vor_asset_query.cgi";
  const std::string result = array({verified("m-1", path, 1), verified("m-1", path, 2)});
  // The trace is on: none of it may go into a socket that took a closed number.
  for (const std::vector<int>& closed : {std::vector<int>{0, 2}, std::vector<int>{2}, std::vector<int>{0}}) {
    SCOPED_TRACE(closed.size());
    peers::scratch_dir dir;
    peers::standin service(dir);
    const program_run run =
        run_program({s_cli, "tVorAssetQuery", "m-1", s_client_key, R"([{"version":"1"},{"version":"2"}])", "--domain",
                     service.domain(), "--verbose"},
                    {}, closed);
    EXPECT_EQ(run.status, 0);
    const std::vector<json> log = service.log();
    ASSERT_EQ(log.size(), 2u);
    for (const json& entry : log) EXPECT_EQ(entry["check"], "ok");
    const std::string out = mask_signatures(run.out);
    ASSERT_GE(out.size(), result.size()) << run.out;
    EXPECT_EQ(out.substr(out.size() - result.size()), result) << run.out;
  }
}

TEST(cli_service, faults_that_end_the_command_are_found_before_anything_is_sent) {
  peers::scratch_dir dir;
  peers::standin service(dir);
  const struct {
    const char* word;
    const char* records;
    const char* text;
  } rows[] = {
      {"tVorAssetQuery", R"([{"version":"1"},5])", "Bad cast"},
      {"tKipQuery", R"([{"version":"1"},{"content":"{"}])", "Unexpected End of token stream"},
      {"tVorAssetIssueApply", R"([{"version":"1"},{"content":[1]}])", "Unexpected token: ["},
      {"tVorAssetIssueSubmit", R"([{"private_key":"AQ=="},{"version":"1"}])", "Object member not found: private_key"},
      // a "sign_list" name that the writer leaves unescaped does not read back
      {"tVorAssetTransferSign", R"([{"private_key":"AQ=="},{"private_key":"AQ==","sign_list":{"\\x":1}}])",
       "Unrecognized escape sequence found in string: \\x"},
      // a "sign_list" name that reads back as "sign" beside the record signature's own
      {"tVorAssetTransferSubmit",
       R"([{"private_key":"AQ==","sign_list":{"sign_str":"first"}},{"private_key":"AQ==","sign_list":{"a\":1,\"sign":1}}])",
       "Duplicate object member token: sign"},
      // the text as written is read first, with its own message
      {"tVorAssetTransferSign", R"([{"private_key":"AQ==","sign_list":{"sign\\":1}}])", "Expected string: \""},
      // a name that reads back as the "sign_str" that the request adds where it is missing
      {"tVorAssetIssueSubmit",
       R"([{"private_key":"AQ==","sign_list":{"sign_str":"a"}},{"private_key":"AQ==","sign_list":{"a\":1,\"sign_str":"b"}}])",
       "Duplicate object member token: sign_str"},
      // a "sign_list" that is no object, nor null or "", would lose what it holds
      {"tVorAssetTransferSign", R"([{"private_key":"AQ==","op_code":"1","sign_list":"sign_str=pay 100 to bob"}])",
       R"(sign_list must be an object, null or "": "sign_str=pay 100 to bob")"},
      {"tVorAssetIssueSubmit", R"([{"private_key":"AQ==","sign_list":{}},{"private_key":"AQ==","sign_list":5}])",
       R"(sign_list must be an object, null or "": 5)"},
      {"tVorAssetSettleSubmit", R"([{"private_key":"AQ==","sign_list":[1]}])",
       R"(sign_list must be an object, null or "": [1])"},
      {"tVorAssetTransferSubmit", R"([{"private_key":"AQ==","sign_list":true}])",
       R"(sign_list must be an object, null or "": true)"},
      {"tVorAssetTransferSubmit", R"([{"private_key":"AQ==","sign_list":"{\"sign_str\":\"x\"}"}])",
       R"(sign_list must be an object, null or "": "{\"sign_str\":\"x\"}")"},
      // a member name holding " or \ is written without escapes, so that the object read
      // back from the text, which the body carries, is another one
      {"tVorAssetIssueApply", R"([{"version":"1"},{"content":{"k\":\"v\",\"k2":"w"}}])",
       R"(content does not read back as the object given: a member name in it holds " or \)"},
      {"tVorAssetTransferSign", R"([{"private_key":"AQ==","sign_list":{"sign_str":"pay","a\":1,\"amount":"1000"}}])",
       R"(sign_list does not read back as the object given: a member name in it holds " or \)"},
      {"tKipQuery", R"([{"content":{"\\n":"v"}}])",
       R"(content does not read back as the object given: a member name in it holds " or \)"},
      {"tKipQuery", R"([{"notes":{"a":{"\\u0041":1}}}])",
       R"(notes does not read back as the object given: a member name in it holds " or \)"},
      {"tKipQuery", R"([{"range":{"a":[{"b":{"\\/":1}}]}}])",
       R"(range does not read back as the object given: a member name in it holds " or \)"},
      {"tVorAssetSettleApply", R"([{"extra_info":{"\\\\":1}}])",
       R"(extra_info does not read back as the object given: a member name in it holds " or \)"},
      {"tVorAssetIssueSubmit", R"([{"private_key":"AQ==","sign_list":{"sign_str":"x","n":{"\\n":1}}}])",
       R"(sign_list does not read back as the object given: a member name in it holds " or \)"},
      {"tVorAssetQuery", R"({"version":"1"})", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.records);
    const program_run run = cli({row.word, "m-1", s_client_key, row.records, "--domain", service.domain()});
    EXPECT_EQ(run.status, 0);
    if (row.text != nullptr) {
      EXPECT_EQ(run.out, std::string(row.text) + "\n" + usage());
    }
    EXPECT_EQ(run.out.substr(run.out.size() - std::min(run.out.size(), usage().size())), usage());
    EXPECT_TRUE(service.log().empty());
  }
}

TEST(cli_service, an_empty_records_array_sends_nothing) {
  peers::scratch_dir dir;
  peers::standin service(dir);
  for (const char* records : {"[]", "", " [ ] "}) {
    const program_run run =
        cli({"tVorAssetTransQuery", "m-1", s_client_key, records, "--domain", service.domain(), "-v"});
    EXPECT_EQ(run.out, "[]\n") << records;
    EXPECT_EQ(run.err, "");
  }
  EXPECT_TRUE(service.log().empty());
}

TEST(cli_service, options_after_the_records_in_every_form) {
  peers::scratch_dir dir;
  peers::standin service(dir);
  const char* const path = "/cgi-bin/v1.0/vor_asset_account_query.cgi";
  const std::string d = service.domain();
  const struct {
    std::vector<std::string> options;
    bool verbose;
  } rows[] = {
      {{"--domain", d}, false},
      {{"--domain=" + d}, false},
      {{"--dom", d}, false},
      {{"-d", d}, false},
      {{"-d" + d}, false},
      {{"-d", d, "--"}, false},
      {{"--verbose", "--domain", d}, true},
      {{"-vd", d}, true},
      {{"--verb", "-d", d}, true},
  };
  int no = 0;
  for (const auto& row : rows) {
    std::vector<std::string> args = {"tVorAssetAccountQuery", "m-1", s_client_key, R"([{"owner_uid":"u&=1"}])"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    SCOPED_TRACE(args.back());
    const program_run run = cli(args);
    ++no;
    ASSERT_EQ(service.log().size(), static_cast<size_t>(no));
    const json entry = service.log().back();
    const std::string result = array({verified("m-1", path, no)});
    if (!row.verbose) {
      EXPECT_EQ(mask_signatures(run.out), result);
      EXPECT_EQ(run.err, "");
      continue;
    }
    // The three traces in order, then the result; libcurl's own trace on standard error.
    const std::vector<std::string> lines = peers::lines_of(run.out);
    ASSERT_GE(lines.size(), 3u) << run.out;
    const std::string body = entry["body"].get<std::string>();
    const std::string timestamp = json::parse(body)["timestamp"].get<std::string>();
    const std::string text = "mch_id=m-1&owner_uid=u&=1&sign_type=ECDSA&timestamp=" + timestamp;
    EXPECT_EQ(run.out.substr(0, run.out.find("\n[") + 1),
              "text_src:" + text + "\ntext_hex:" + hex_of(text) + "\npost_data:" + body + "\n");
    EXPECT_EQ(mask_signatures(run.out.substr(run.out.find("\n[") + 1)), result);
    EXPECT_NE(run.err.find("Trying 127.0.0.1:" + std::to_string(service.port())), std::string::npos) << run.err;
  }
}

TEST(cli_service, options_before_the_records_are_positional_arguments) {
  peers::scratch_dir dir;
  peers::standin service(dir);
  const program_run run =
      cli({"tVorAssetQuery", "--verbose", s_client_key, R"([{"version":"1"}])", "--domain", service.domain()});
  EXPECT_EQ(mask_signatures(run.out), array({verified("--verbose", "/cgi-bin/v1.0/vor_asset_query.cgi", 1)}));
  ASSERT_EQ(service.log().size(), 1u);
  EXPECT_EQ(json::parse(service.log()[0]["body"].get<std::string>())["mch_id"], "--verbose");
  EXPECT_EQ(run.err, "");
}

TEST(cli_service, a_mistyped_option_or_a_stray_argument_sends_nothing) {
  peers::scratch_dir dir;
  peers::standin service(dir);
  const std::string d = service.domain();
  const std::string records = R"([{"version":"SECRET-RECORD"}])";
  const struct {
    std::vector<std::string> options;
    std::string message;
  } rows[] = {
      {{"--domian", d}, "unrecognized option '--domian'"},
      {{"--verbsoe", "--domain", d}, "unrecognized option '--verbsoe'"},
      {{"--domain", d, "--help"}, "unrecognized option '--help'"},
      {{"-x", "--domain", d}, "invalid option '-x'"},
      {{"-vx", "--domain", d}, "invalid option 'x' in '-vx'"},
      {{"--verbose=1", "--domain", d}, "option '--verbose=1' takes no value"},
      {{"--domain", d, "--proxy"}, "option '--proxy' needs a value"},
      {{"--domain"}, "option '--domain' needs a value"},
      {{"-vd"}, "option '-vd' needs a value"},
      {{d}, "unexpected argument '" + d + "'"},
      {{"stray", "-d", d}, "unexpected argument 'stray'"},
      {{"-d", d, "stray"}, "unexpected argument 'stray'"},
      {{"-d", d, "--", "--verbose"}, "unexpected argument '--verbose'"},
      // an empty proxy (a script's unset variable) would quietly mean none
      {{"-d", d, "--proxy", ""}, "invalid proxy '': the value is empty; leave --proxy out to connect directly"},
      {{"--proxy=", "-d", d}, "invalid proxy '': the value is empty; leave --proxy out to connect directly"},
      {{"-p", "", "-v", "-d", d}, "invalid proxy '': the value is empty; leave --proxy out to connect directly"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = {"tVorAssetQuery", "m-1", s_client_key, records};
    args.insert(args.end(), row.options.begin(), row.options.end());
    SCOPED_TRACE(row.message);
    const program_run run = cli(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, row.message + "\n" + usage());
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(service.log().empty());
  }
}

TEST(cli_service, the_proxy_option_goes_through_tinyproxy_and_an_empty_one_connects_directly) {
  peers::scratch_dir dir;
  peers::standin service(dir);
  peers::tinyproxy proxy(dir);
  const char* const path = "/cgi-bin/v1.0/vor_asset_trans_query.cgi";
  const std::string records = R"([{"month":"2024-01"}])";
  const program_run through =
      cli({"tVorAssetTransQuery", "m-1", s_client_key, records, "--proxy", proxy.url(), "--domain", service.domain()});
  EXPECT_EQ(mask_signatures(through.out), array({verified("m-1", path, 1)}));
  EXPECT_TRUE(peers::wait_for([&] { return proxy.tunnels(service.domain()) > 0; })) << proxy.log();

  // The proxy given wins over every no_proxy spelling of the environment: each request
  // goes through it.
  int no = 1;
  for (const char* no_proxy : {"no_proxy=*", "NO_PROXY=127.0.0.1", "no_proxy=127.0.0.0/8"}) {
    SCOPED_TRACE(no_proxy);
    const program_run run =
        cli({"tVorAssetTransQuery", "m-1", s_client_key, records, "--proxy", proxy.url(), "--domain", service.domain()},
            {no_proxy, "PATH=/usr/bin:/bin"});
    EXPECT_EQ(mask_signatures(run.out), array({verified("m-1", path, ++no)}));
    EXPECT_TRUE(peers::wait_for([&] { return proxy.tunnels(service.domain()) == static_cast<size_t>(no); }))
        << proxy.log();
  }

  // No --proxy: the environment's proxies (a dead port) are not used.
  const std::string dead = "http://127.0.0.1:" + std::to_string(peers::free_port());
  const std::vector<std::string> env = {"https_proxy=" + dead, "HTTPS_PROXY=" + dead, "ALL_PROXY=" + dead,
                                        "PATH=/usr/bin:/bin"};
  const program_run direct =
      cli({"tVorAssetTransQuery", "m-1", s_client_key, records, "--domain", service.domain()}, env);
  EXPECT_EQ(mask_signatures(direct.out), array({verified("m-1", path, ++no)}));
  EXPECT_EQ(service.log().size(), static_cast<size_t>(no));
}

TEST(cli_service, the_client_key_and_the_records_leave_the_process_list_while_a_request_runs) {
  peers::scratch_dir dir;
  peers::standin service(dir, "3000");
  const std::string records = R"([{"version":"standin-case:slow","note":"RECORD-TEXT"}])";
  peers::child_process program({s_cli, "tVorAssetQuery", "m-1", s_client_key, records, "--domain", service.domain()},
                               dir / "cli.out", dir / "cli.err");
  ASSERT_TRUE(peers::wait_for([&] { return !service.log().empty(); }));
  const std::string cmdline = peers::cmdline_of(program.pid());
  EXPECT_EQ(program.wait(), 0);
  EXPECT_EQ(cmdline.find(s_client_key), std::string::npos);
  EXPECT_EQ(cmdline.find("RECORD-TEXT"), std::string::npos);
  EXPECT_EQ(cmdline.find("version"), std::string::npos);
  // The rest of the command line is still there.
  EXPECT_NE(cmdline.find(std::string("tVorAssetQuery") + '\0' + "m-1" + '\0'), std::string::npos);
  EXPECT_NE(cmdline.find(std::string("--domain") + '\0' + service.domain()), std::string::npos);
  EXPECT_EQ(mask_signatures(peers::read_file(dir / "cli.out")),
            array({verified("m-1", "/cgi-bin/v1.0/vor_asset_query.cgi", 1)}));
}

// A character beyond U+FFFF, escaped as a pair of \u escapes as most JSON writers
// do, goes out as its four UTF-8 bytes: UTF-8 text, so not converted from GBK, and
// signed as sent.
TEST(cli_service, a_surrogate_pair_of_escapes_is_sent_as_its_utf8_character) {
  const char* const path = "/cgi-bin/v1.0/vor_asset_query.cgi";
  peers::scratch_dir dir;
  peers::standin service(dir);
  const program_run run =
      cli({"tVorAssetQuery", "m-1", s_client_key, R"([{"q":"\ud83d\ude00"}])", "--domain", service.domain()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(mask_signatures(run.out), array({verified("m-1", path, 1)}));
  EXPECT_TRUE(json::parse(run.out).at(0).value("mch_sign_verify", false)) << run.out;
  EXPECT_NE(read_file(dir / "standin.log").find("\"q\\\":\\\"\xF0\x9F\x98\x80\\\""), std::string::npos);
  const std::vector<json> log = service.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["check"], "ok");  // "mch_sign" verified over the UTF-8 bytes
  EXPECT_EQ(shown_body(log[0]),
            "{\"mch_id\":\"m-1\",\"q\":\"\xF0\x9F\x98\x80\",\"sign_type\":\"ECDSA\",\"timestamp\":\"T\","
            "\"mch_sign\":\"*\"}");
}

}  // namespace

// The domain goes into the URL as its host: anything but a host name or address with an
// optional port from 1 to 65535 would send the records, private keys and all, elsewhere.
TEST(cli_service, a_domain_that_is_no_host_and_port_sends_nothing) {
  peers::scratch_dir dir;
  peers::standin service(dir);
  const std::string d = service.domain();
  const std::string hint =
      "': a host name, an IPv4 address or a bracketed IPv6 address, then an optional :port "
      "from 1 to 65535";
  const struct {
    std::vector<std::string> options;
    std::string shown;  // the value as the message shows it
  } rows[] = {
      {{"--domain="}, ""},
      {{"--domain", ""}, ""},
      {{"-d", ""}, ""},
      {{"-d", "-v"}, "-v"},
      {{"--domain", "127.0.0.1:1@" + d}, "127.0.0.1:1@" + d},
      {{"-d", d + "#"}, d + "#"},
      {{"-d", d + "?x"}, d + "?x"},
      {{"-d", d + "/x"}, d + "/x"},
      {{"-d", "127.0.0.1:"}, "127.0.0.1:"},
      {{"-d", "127.0.0.1:0"}, "127.0.0.1:0"},
      {{"-d", "127.0.0.1:65536"}, "127.0.0.1:65536"},
      {{"-d", "127.0.0.1:+443"}, "127.0.0.1:+443"},
      {{"-d", "127.0.0.1\r\nx"}, "127.0.0.1\\u000d\\u000ax"},
      {{"-d", "[::1"}, "[::1"},
      {{"-d", "[]:443"}, "[]:443"},
      {{"-d", "-host"}, "-host"},
      {{"-d", "host."}, "host."},
      {{"-d", "a_b"}, "a_b"},
      // an address in another spelling than four decimal numbers, which libcurl would read
      // as browsers do (0127.0.0.1 as 87.0.0.1, 127.1 as 127.0.0.1)
      {{"-d", "0" + d}, "0" + d},
      {{"-d", "192.168.001.010"}, "192.168.001.010"},
      {{"-d", "127.1"}, "127.1"},
      {{"-d", "2130706433"}, "2130706433"},
      {{"-d", "0x7f.0.0.1"}, "0x7f.0.0.1"},
      {{"-d", "0"}, "0"},
      {{"-d", "[1.2.3.4]"}, "[1.2.3.4]"},
      {{"-d", "[:::]:443"}, "[:::]:443"},
      {{"-d", "a..b"}, "a..b"},
      {{"-d", std::string(64, 'a') + ".b"}, std::string(64, 'a') + ".b"},
      // the last value given is the one checked
      {{"-d", d, "-d", "x y"}, "x y"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = {"tVorAssetIssueSubmit", "m-1", s_client_key, s_submit_record};
    args.insert(args.end(), row.options.begin(), row.options.end());
    SCOPED_TRACE(row.shown);
    const program_run run = cli(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "invalid domain '" + row.shown + hint + "\n" + usage());
    EXPECT_EQ(run.err, "");
  }
  EXPECT_TRUE(service.log().empty());

  // Spellings of the rule that nothing listens on are tried, and fail as transfers.
  for (const std::string& domain : {"[::1]:" + std::to_string(peers::free_port()), std::string("[::1]"),
                                    "localhost:" + std::to_string(peers::free_port())}) {
    SCOPED_TRACE(domain);
    const program_run run = cli({"tVorAssetQuery", "m-1", s_client_key, R"([{"version":"1"}])", "-d", domain});
    const std::string failed = "[\n\t{\n\t\t\"error\":";
    EXPECT_EQ(run.out.compare(0, failed.size(), failed), 0) << run.out;
  }
}

// The build's ZELKORA_DOMAIN and the --domain option follow one rule: the configure's
// check and the program give the same verdict on each value.
TEST(cli_service, the_build_and_the_option_take_the_same_domains) {
  const std::string label63(63, 'a'), name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  const struct {
    std::string value;
    bool taken;
  } rows[] = {
      {"127.0.0.1", true},
      {"255.255.255.255:65535", true},
      {"0.0.0.0", true},
      {"localhost", true},
      {"a-b.example.com:8443", true},
      {"xn--d1acpjx3f.xn--p1ai", true},
      {"0xab.com", true},
      {"a.0b", true},
      {label63 + ".com", true},
      {name253, true},
      {"[::1]", true},
      {"[::]:1", true},
      {"[::ffff:1.2.3.4]", true},
      {"[1:2:3:4:5:6:7:8]", true},
      {"[1:2:3:4:5:6:1.2.3.4]", true},
      {"[1::]", true},
      {"[1:2:3:4:5:6:7::]", true},
      {"[ABCD:ef01::0000]:0080", true},
      {"0127.0.0.1:443", false},
      {"192.168.001.010", false},
      {"010.001.002.003", false},
      {"127.1", false},
      {"2130706433", false},
      {"0x7f.0.0.1", false},
      {"0", false},
      {"256.0.0.1", false},
      {"1.2.3.4.5", false},
      {"a.0x1", false},
      {"a.1", false},
      {"[1.2.3.4]", false},
      {"[:::]", false},
      {"[.]", false},
      {"[ffff]", false},
      {"[::1%lo]", false},
      {"[1::2::3]", false},
      {"[::1.2.3.04]", false},
      {"[1.2.3.4::]", false},
      {"[1:2:3:4:5:1.2.3.4]", false},
      {"[1:2:3:4:5:6::1.2.3.4]", false},
      {"[1:2:3:4:5:6:7::8]", false},
      {"[1:2:3:4:5:6:7:8:9]", false},
      {"[12345::]", false},
      {"[::1:]", false},
      {"[]", false},
      {"a..b", false},
      {"a.-b", false},
      {"a-.b", false},
      {".a", false},
      {label63 + "a.com", false},
      {name253 + "b", false},
      {"a_b", false},
      {"host:", false},
      {"host:0", false},
      {"host:65536", false},
      {"[::1]x", false},
      {"", false},
  };
  peers::scratch_dir dir;
  const std::string script = (dir / "rule.cmake").string();
  write_file(script, "include([[" ZELKORA_DOMAIN_RULE
                     "]])\n"
                     "zelkora_is_host_and_port(\"${VALUE}\" taken)\nmessage(\"${taken}\")\n");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    const program_run configure = run_program({ZELKORA_CMAKE_COMMAND, "-DVALUE=" + row.value, "-P", script});
    EXPECT_EQ(configure.err, row.taken ? "TRUE\n" : "FALSE\n");
    // No record: a value that is taken ends with the empty array, nothing sent.
    const program_run option = cli({"tVorAssetQuery", "m-1", s_client_key, "[]", "--domain", row.value});
    EXPECT_EQ(option.out.compare(0, 15, "invalid domain ") != 0, row.taken) << option.out;
  }
}

// The array goes to standard output as it is written, with no copy of its whole text:
// four answers of 12 MiB print under an address-space limit where the three copies of
// the array's text did not fit.
TEST(cli_service, answers_that_fit_in_memory_always_print) {
  SKIP_UNDER_SANITIZER("a sanitizer's shadow memory does not fit under an address-space limit");
  peers::scratch_dir dir;
  peers::standin service(dir);
  const std::string huge = R"({"version":"standin-case:huge-12"})";
  const program_run run = run_program(
      {"/bin/sh", "-c", "ulimit -v 250000 && exec \"$0\" \"$@\"", s_cli, "tVorAssetQuery", "m-1", s_client_key,
       "[" + huge + "," + huge + "," + huge + "," + huge + "]", "--domain", service.domain()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(service.log().size(), 4u);
  ASSERT_EQ(run.out.compare(0, 2, "[\n"), 0) << run.out.substr(0, 200);
  const json printed = json::parse(run.out);
  ASSERT_EQ(printed.size(), 4u);
  for (const json& answer : printed) {
    EXPECT_EQ(answer["note"].get<std::string>().size(), 12u << 20);
    EXPECT_EQ(answer["mch_sign_verify"], true);
  }
}

// An answer of 200,000 members is read, verified and printed in time proportional to its
// width: a check of each name against those before it takes minutes.
TEST(cli_service, a_wide_answer_prints_verified) {
  peers::scratch_dir dir;
  peers::standin service(dir);
  const program_run run = run_program({"/usr/bin/timeout", "60", s_cli, "tVorAssetQuery", "m-1", s_client_key,
                                       R"([{"version":"standin-case:wide-200000"}])", "--domain", service.domain()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // nlohmann's ordered form looks for each name among those before it.
  const nlohmann::json printed = nlohmann::json::parse(run.out);
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0].size(), 200000u + 7u);
  EXPECT_EQ(printed[0]["m199999"], "v");
  EXPECT_EQ(printed[0]["mch_sign_verify"], true);
}

// Request bodies are strict JSON: a byte below 0x20 without a short escape goes out as
// \u00XX in names and values alike, while the signed texts keep the byte itself.
TEST(cli_service, control_bytes_go_out_escaped_and_are_signed_as_they_are) {
  peers::scratch_dir dir;
  peers::standin service(dir);
  const program_run run =
      cli({"tVorAssetQuery", "m-1", s_client_key, R"([{"a":"x\u0001y","b":"\u001f","c\u0002d":"1","z":"\u0000end"}])",
           "--domain", service.domain(), "--verbose"});
  EXPECT_EQ(run.status, 0);
  const std::vector<json> log = service.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["check"], "ok");  // the strict parser took the body, "mch_sign" verified
  EXPECT_EQ(shown_body(log[0]),
            R"({"a":"x\u0001y","b":"\u001f","c\u0002d":"1","mch_id":"m-1","sign_type":"ECDSA","timestamp":"T",)"
            R"("z":"\u0000end","mch_sign":"*"})");
  const std::string body = log[0]["body"].get<std::string>();
  const std::string timestamp = json::parse(body)["timestamp"].get<std::string>();
  const std::string text = std::string(
                               "a=x\x01y&b=\x1f&c\x02"
                               "d=1&mch_id=m-1&sign_type=ECDSA&timestamp=") +
                           timestamp + std::string("&z=\0end", 7);
  const std::vector<std::string> lines = peers::lines_of(run.out);
  ASSERT_GE(lines.size(), 4u) << run.out;
  EXPECT_EQ(lines[1], "text_hex:" + hex_of(text));
  EXPECT_EQ(lines[2], "post_data:" + body);
  EXPECT_EQ(mask_signatures(run.out.substr(run.out.find("\n[") + 1)),
            array({verified("m-1", "/cgi-bin/v1.0/vor_asset_query.cgi", 1)}));
}
