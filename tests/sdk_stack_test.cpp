// Documents at the reader's nesting bound (512 levels) on a small stack: the exported
// functions that take JSON, on a thread of their own, and the program's service road, as
// a process whose stack is limited, against an HTTPS service inside this test that answers
// at the bound too. Each completes, and one level deeper is refused with the reader's text.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Zelkora_SDK.h"
#include "cli_results.h"
#include "small_stack.h"
#include "tls_server.h"

namespace {

using namespace peers;

const char* const s_refused = "Maximum nesting depth exceeded";

// `depth` nested levels: an object {"a":...} on top, below it objects or arrays [...] as
// `below` gives them in turn ('o' or 'a'), the innermost empty.
std::string chain(int depth, const std::string& below) {
  std::string open = "{\"a\":", close = "}";
  for (int level = 1; level < depth - 1; ++level) {
    const bool object = below[static_cast<size_t>(level - 1) % below.size()] == 'o';
    open += object ? "{\"a\":" : "[";
    close = (object ? "}" : "]") + close;
  }
  const bool innermost = below[static_cast<size_t>(depth - 2) % below.size()] == 'o';
  return open + (innermost ? "{}" : "[]") + close;
}

TEST(SdkStackTest, RecordBuildersAtTheNestingBoundOnASmallStack) {
  char prvkey[ZELKORA_PRVKEY_SIZE];
  char pubkey[ZELKORA_PUBKEY_SIZE];
  ASSERT_EQ(GeneratePairkey(prvkey, pubkey), 0) << GetErrorStr();
  for (const std::string below : {"o", "a", "oa"}) {
    const std::string deep = chain(512, below);
    const std::string deeper = chain(513, below);
    std::vector<std::string> outcomes;  // result of each call, with the error text of a failure
    std::string statement;
    run_on_stack(kSmallStack, [&] {
      // A success leaves the signing note in the error text.
      const auto note = [&outcomes](int rc) {
        outcomes.push_back(rc == 0 ? std::string("0") : std::to_string(rc) + " " + GetErrorStr());
      };
      char sign[ZELKORA_SIGN_SIZE];
      std::vector<char> sql(ZELKORA_SQL_SIZE);
      note(KipSign("k", 1, 2, deep.c_str(), deep.c_str(), "t", prvkey, sign));
      note(KipVerifySign("k", 1, 2, deep.c_str(), deep.c_str(), "t", pubkey, sign));
      note(GenerateTransSql("7", prvkey, "A1", 100, "", 0, deep.c_str(), deep.c_str(), "t", sql.data()));
      statement = sql.data();
      note(KipSign("k", 1, 2, deeper.c_str(), "{}", "t", prvkey, sign));
      note(KipVerifySign("k", 1, 2, "{}", deeper.c_str(), "t", pubkey, sign));
      note(GenerateTransSql("7", prvkey, "A1", 100, "", 0, "{}", deeper.c_str(), "t", sql.data()));
    });
    const std::string refused = std::string("-1 ") + s_refused;
    EXPECT_EQ(outcomes, (std::vector<std::string>{"0", "0", "0", refused, refused, refused})) << below;
    EXPECT_NE(statement.find("','" + deep + "','" + deep + "');"), std::string::npos) << below << ": " << statement;
  }
}

// A test-only service key of the stand-in (tests/standin/test_only_keys.txt).
std::string service_key(const std::string& name) {
  for (const std::string& line : lines_of(read_file(std::string(ZELKORA_STANDIN_DIR) + "/test_only_keys.txt"))) {
    if (line.compare(0, name.size() + 1, name + "=") == 0) return line.substr(name.size() + 1);
  }
  return "";
}

// The service's answer with the member "deep", signed with the service key as the service
// signs: over name=text of the other members in byte order of the names.
std::string signed_answer(const std::string& deep, const std::string& key) {
  const std::string text = "deep=" + deep + "&retcode=0&retmsg=OK";
  char sign[ZELKORA_SIGN_SIZE];
  if (SignString(key.c_str(), text.data(), static_cast<int>(text.size()), sign) != 0) return GetErrorStr();
  return R"({"retcode":"0","retmsg":"OK","deep":)" + deep + R"(,"mch_sign":")" + sign + "\"}";
}

// An HTTPS service on 127.0.0.1 that keeps every request body of the service paths and
// answers each with the answer it was last given.
class answering_service {
 public:
  answering_service()
      : server_(std::string(ZELKORA_TEST_CERT_DIR) + "/server.pem",
                std::string(ZELKORA_TEST_CERT_DIR) + "/server.key") {
    server_.Post(R"(/cgi-bin/v1\.0/.*)", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard<std::mutex> lock(mutex_);
      bodies_.push_back(request.body);
      response.set_content(answer_, "application/json");
    });
    port_ = server_.bind_loopback();
    server_.start_serving();
  }
  ~answering_service() { server_.stop_serving(); }
  answering_service(const answering_service&) = delete;
  answering_service& operator=(const answering_service&) = delete;

  void answer(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = text;
  }
  std::vector<std::string> bodies() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bodies_;
  }
  std::string domain() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  standin::tls_server server_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::string answer_;
  std::vector<std::string> bodies_;
};

// The program with the stack of its main thread limited by the shell, in KiB.
program_run cli_on_small_stack(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/bin/sh", "-c",
                                   "ulimit -s " + std::to_string(kSmallStack / 1024) + " && exec \"$0\" \"$@\"", s_cli};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

// The result array: the program's output from the line "[" on (the append command writes
// its derivation lines before it).
std::string result_of(const std::string& out) {
  if (out.compare(0, 2, "[\n") == 0) return out;
  const size_t at = out.find("\n[\n");
  return at == std::string::npos ? out : out.substr(at + 1);
}

TEST(SdkStackTest, TheProgramsServiceRoadAtTheNestingBoundOnASmallStack) {
  answering_service service;
  // Array, record and member around the deep object: each record is 512 levels deep.
  const std::string query = chain(510, "a"), submit = chain(509, "oa"), append = chain(510, "o");
  const struct {
    const char* command;
    std::string records;
    std::string in_body;  // the deep object as the body holds it
    const char* key;
  } rows[] = {
      {"tKipQuery", "[{\"content\":" + query + "}]", "\"content\":" + query, "kip_service_private"},
      {"tVorAssetIssueSubmit", R"([{"private_key":"AQ==","sign_list":{"sign_str":"s","deep":)" + submit + "}}]",
       "\"deep\":" + submit, "vor_service_private"},
      {"tKipAppend",
       R"([{"version":"1","chain_id":"c-1","ledger_id":"l-1","info_key":"k","info_version":3,"state":"2",)"
       R"("content":)" +
           append + R"(,"notes":"{}","commit_time":"t","private_key":"AQ==","sign":""}])",
       "\"content\":" + append, "kip_service_private"},
  };
  const std::string answer_deep = chain(511, "oa");  // the answer is 512 levels deep
  for (const auto& row : rows) {
    service.answer(signed_answer(answer_deep, service_key(row.key)));
    const size_t sent = service.bodies().size();
    const program_run run =
        cli_on_small_stack({row.command, "m-1", s_client_key, row.records, "--domain", service.domain(), "--verbose"});
    ASSERT_EQ(run.status, 0) << row.command << ": " << run.err;
    const std::vector<std::string> bodies = service.bodies();
    ASSERT_EQ(bodies.size(), sent + 1) << row.command << ": " << run.out.substr(0, 300);
    EXPECT_NE(bodies.back().find(row.in_body), std::string::npos) << row.command;
    // The result holds the answer whole, its signature checked; read with another parser.
    const json result = json::parse(result_of(run.out));
    ASSERT_EQ(result.size(), 1u) << row.command;
    EXPECT_EQ(result[0]["deep"].dump(), answer_deep) << row.command;
    EXPECT_EQ(result[0]["mch_sign_verify"], true) << row.command << ": " << result[0].dump().substr(0, 300);
  }

  // One level deeper: a record ends the command before anything is sent; an answer
  // ends its record.
  const size_t sent = service.bodies().size();
  const program_run deeper_record = cli_on_small_stack(
      {"tKipQuery", "m-1", s_client_key, "[{\"content\":" + chain(511, "a") + "}]", "--domain", service.domain()});
  EXPECT_EQ(deeper_record.status, 0);
  EXPECT_EQ(deeper_record.out, std::string(s_refused) + "\n" + usage());
  EXPECT_EQ(service.bodies().size(), sent);

  service.answer(signed_answer(chain(512, "oa"), service_key("kip_service_private")));
  const program_run deeper_answer = cli_on_small_stack(
      {"tKipQuery", "m-1", s_client_key, "[{\"content\":" + query + "}]", "--domain", service.domain()});
  EXPECT_EQ(deeper_answer.status, 0);
  EXPECT_EQ(deeper_answer.out, array({error_element(s_refused)}));
}

}  // namespace
