// The program run as a process: start-up, dispatch, usage text and the seven local
// commands, compared byte for byte with what they must print.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Zelkora_SDK.h"
#include "json/elements.h"
#include "json/reader.h"
#include "json/writer.h"
#include "run_program.h"
#include "sanitizers.h"

namespace {

// The program's path, fixed at build time: cli() passes it as the first argument of every run, and
// usage() writes it where the usage text has its placeholder.
const std::string kCli = ZELKORA_CLI_PATH;

// Reads the expected usage text and replaces only the first "APP" with the program path. If the
// file lacks "APP", find returns npos and replace throws std::out_of_range, which fails the
// calling test.
std::string usage() {
  std::ifstream in(std::string(ZELKORA_SOURCE_DIR) + "/tests/data/usage.txt");
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  s.replace(s.find("APP"), 3, kCli);
  return s;
}

// Takes the arguments by value, so putting the program path in front leaves the caller's vector
// unchanged.
program_run cli(std::vector<std::string> args) {
  args.insert(args.begin(), kCli);
  return run_program(args);
}

// The result line: the indented form of `result` and a line feed.
std::string printed(const json::Array& result) { return result.Pack(false) + "\n"; }

// Error texts hold addresses, and errno values left by earlier calls in that process;
// both differ from run to run and are compared by their shape.
std::string volatile_parts_out(const std::string& text) {
  static const std::regex address("0x0x[0-9a-f]+");
  static const std::regex leftover_errno(":errno\\(2\\):error\\(No such file or directory\\)");
  // Masks addresses as 0xADDR and drops the leftover errno text. The macro below applies this to
  // both sides, so an expected text built in this process and the program's output reduce to the
  // same form.
  return std::regex_replace(std::regex_replace(text, address, "0xADDR"), leftover_errno, "");
}
#define EXPECT_SAME_OUTPUT(a, b) EXPECT_EQ(volatile_parts_out(a), volatile_parts_out(b))

// Assigns members in the order given. An empty list assigns nothing, so ConvertTo makes the
// element an object explicitly rather than leaving it as default-constructed.
json::UnknownElement object(std::initializer_list<std::pair<const char*, json::UnknownElement>> members) {
  json::UnknownElement element;
  for (const auto& m : members) element[m.first] = m.second;
  if (members.size() == 0) element.ConvertTo<json::Object>();
  return element;
}

// Wraps a text in a JSON element by assignment; boolean() does the same for a bool.
json::UnknownElement str(const std::string& s) {
  json::UnknownElement e;
  e = s;
  return e;
}

json::UnknownElement boolean(bool b) {
  json::UnknownElement e;
  e = b;
  return e;
}

// Insert keeps the order given, which the byte-for-byte comparisons of printed arrays depend on.
json::Array array_of(std::initializer_list<json::UnknownElement> elements) {
  json::Array a;
  for (const auto& e : elements) a.Insert(e);
  return a;
}

struct KeyPair {
  std::string prv, pub;
};

// Uses buffers sized by the SDK's constants. A non-zero return is recorded as a failure of the
// calling test, but the function still returns.
KeyPair new_pair() {
  char prv[ZELKORA_PRVKEY_SIZE], pub[ZELKORA_PUBKEY_SIZE];
  EXPECT_EQ(GeneratePairkey(prv, pub), 0);
  return {prv, pub};
}

// Adds quotes and escapes nothing; in this file it is used only to quote keys.
std::string json_text(const std::string& s) { return "\"" + s + "\""; }

TEST(CliLocalTest, StartUpAndDispatch) {
  const std::string help = usage();
  // Takes the reader's own message for reading an array from "{}", so the expected output follows
  // the library's wording. "no exception" makes that case fail visibly if the reader ever accepts
  // it.
  const std::string bad_json = [] {
    try {
      json::Array a(std::string("{}"));
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no exception");
  }();
  // Unknown or wrongly cased command words print an empty array. Missing arguments print the usage
  // text. JSON that does not read prints the reader's message and then the usage text.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{}, help},
      {{"help"}, help},
      {{"--help"}, help},
      {{"-h"}, help},
      {{"tFoo"}, "[]\n"},
      {{"TGENERATEPAIRKEY"}, "[]\n"},
      {{"tgeneratepairkey", "1"}, "[]\n"},
      {{"tCheckPairkey"}, help},
      {{"tCheckPairkey", ""}, "[]\n"},
      {{"tSignString", "key"}, help},
      {{"tVerifySign", "key", "text"}, help},
      {{"tGeneratePairkey", "0"}, "[]\n"},
      {{"tGeneratePairkey", "abc"}, "[]\n"},
      {{"tGeneratePairkey", ""}, "[]\n"},
      {{"tCheckPairkey", "{}"}, bad_json + "\n" + help},
      {{"tGenerateAddrByPubkey", "[1,"}, "Unexpected end of token stream\n" + help},
      {{"tKipQuery", "1", "key"}, help},
  };
  for (const Case& c : cases) {
    const program_run run = cli(c.args);
    EXPECT_EQ(run.out, c.out) << (c.args.empty() ? "(none)" : c.args[0]);
    // Exit status is 0 in every case, including when usage or an error is printed.
    EXPECT_EQ(run.status, 0);
  }
}

TEST(CliLocalTest, GeneratePairkeyMakesCountPairs) {
  // No count gives one pair, and "2x" gives two, so only the leading digits of the count are used.
  for (const auto& c : std::vector<std::pair<std::vector<std::string>, size_t>>{
           {{"tGeneratePairkey"}, 1}, {{"tGeneratePairkey", "3"}, 3}, {{"tGeneratePairkey", "2x"}, 2}}) {
    const program_run run = cli(c.first);
    // The output is parsed back and, at the end of the loop, compared with its own re-printing,
    // which pins the exact layout.
    const json::Array result(run.out);
    ASSERT_EQ(result.Size(), c.second) << run.out;
    for (json::Array::const_iterator it = result.Begin(); it != result.End(); ++it) {
      const json::Object& pair = it->CastTo<json::Object>();
      ASSERT_EQ(pair.Size(), 2u);
      const std::string prv = pair["private_key"].Pack(true);
      const std::string pub = pair["public_key"].Pack(true);
      EXPECT_EQ(pub.size(), 44u);
      EXPECT_EQ(CheckPairkey(prv.c_str(), pub.c_str()), 0) << prv << " " << pub;
    }
    EXPECT_EQ(run.out, printed(result));
  }
}

TEST(CliLocalTest, CheckPairkeyOverPairs) {
  const KeyPair a = new_pair(), b = new_pair();
  const std::string long_key = a.prv + "ABCDEF";  // 50 characters: cut to 44 before the call
  // A flat list read as pairs: (a.prv, a.pub) verifies; (a.prv, b.pub) does not; (a.prv, "") and
  // (12, null) give errors, with the non-text values shown as "12" and "null"; (long_key, a.pub)
  // verifies after the cut. The eleventh value, b.prv, has no partner and gives no element, so
  // there are five elements.
  const std::string args = "[" + json_text(a.prv) + "," + json_text(a.pub) + "," + json_text(a.prv) + "," +
                           json_text(b.pub) + "," + json_text(a.prv) + ",\"\"," + "12,null," + json_text(long_key) +
                           "," + json_text(a.pub) + "," + json_text(b.prv) + "]";
  char empty_error[ZELKORA_ERROR_SIZE];
  CheckPairkey(a.prv.c_str(), "");
  // GetErrorStr's text is copied at once, because the next SDK call can replace it.
  std::strcpy(empty_error, GetErrorStr());
  char number_error[ZELKORA_ERROR_SIZE];
  CheckPairkey("12", "null");
  std::strcpy(number_error, GetErrorStr());

  const json::Array expected = array_of({
      object({{"private_key", str(a.prv)}, {"public_key", str(a.pub)}, {"verify", boolean(true)}}),
      object({{"private_key", str(a.prv)}, {"public_key", str(b.pub)}, {"verify", boolean(false)}}),
      object({{"private_key", str(a.prv)}, {"public_key", str("")}, {"error", str(empty_error)}}),
      object({{"private_key", str("12")}, {"public_key", str("null")}, {"error", str(number_error)}}),
      object({{"private_key", str(long_key)}, {"public_key", str(a.pub)}, {"verify", boolean(true)}}),
  });
  const program_run run = cli({"tCheckPairkey", args});
  EXPECT_SAME_OUTPUT(run.out, printed(expected));
  // A single key without a partner gives an empty array.
  EXPECT_EQ(cli({"tCheckPairkey", "[" + json_text(a.prv) + "]"}).out, "[]\n");
}

TEST(CliLocalTest, DerivationsPrintStepLinesThenTheResult) {
  const KeyPair a = new_pair();
  char addr[ZELKORA_ADDR_SIZE];
  ASSERT_EQ(GenerateAddrByPrvkey(a.prv.c_str(), addr), 0);

  // The same key twice gives its step lines twice and two elements.
  const program_run by_prv = cli({"tGenerateAddrByPrvkey", "[" + json_text(a.prv) + "," + json_text(a.prv) + "]"});
  const program_run by_pub = cli({"tGenerateAddrByPubkey", "[" + json_text(a.pub) + "]"});
  // Two lines per derived address come first.
  const std::string steps = by_pub.out.substr(0, by_pub.out.find("[\n"));
  ASSERT_EQ(std::count(steps.begin(), steps.end(), '\n'), 2) << by_pub.out;
  EXPECT_EQ(steps.rfind("step1=00", 0), 0u);
  // The private-key run prints the same step lines as the public-key run of its pair.
  EXPECT_EQ(by_prv.out, steps + steps +
                            printed(array_of({object({{"private_key", str(a.prv)}, {"address", str(addr)}}),
                                              object({{"private_key", str(a.prv)}, {"address", str(addr)}})})));
  EXPECT_EQ(by_pub.out, steps + printed(array_of({object({{"public_key", str(a.pub)}, {"address", str(addr)}})})));

  // A key that does not decode writes no step lines; the element holds the error.
  GenerateAddrByPubkey("*", addr);
  const std::string error = GetErrorStr();
  EXPECT_SAME_OUTPUT(cli({"tGenerateAddrByPubkey", "[\"*\"]"}).out,
                     printed(array_of({object({{"error", str(error)}})})));
}

TEST(CliLocalTest, PubkeyOfACutKeyShowsTheKeyThatWasUsed) {
  const KeyPair a = new_pair();
  // The key is padded with 'A' to 50 characters. The program cuts it to 44, and the output must
  // show that cut key. rc decides which shape is expected, since the padding may or may not make a
  // valid key.
  const std::string padded = a.prv + std::string(50 - a.prv.size(), 'A');
  char pub[ZELKORA_PUBKEY_SIZE];
  const int rc = GeneratePubkeyByPrvkey(padded.substr(0, 44).c_str(), pub);
  const std::string expected =
      rc == 0 ? printed(array_of({object({{"private_key", str(padded.substr(0, 44))}, {"public_key", str(pub)}})}))
              : printed(array_of({object({{"error", str(GetErrorStr())}})}));
  EXPECT_SAME_OUTPUT(cli({"tGeneratePubkeyByPrvkey", "[" + json_text(padded) + "]"}).out, expected);
}

TEST(CliLocalTest, SignAndVerifyRoundTrip) {
  const KeyPair a = new_pair(), b = new_pair();
  // The extra argument has no effect. text_hex is the hex of the text's bytes: "abc" gives 616263.
  const program_run signed_run = cli({"tSignString", a.prv, "abc", "ignored"});
  const json::Array signed_result(signed_run.out);
  const json::Object& element = signed_result[0].CastTo<json::Object>();
  const std::string sign = element["sign"].Pack(true);
  EXPECT_EQ(
      signed_run.out,
      printed(array_of({object(
          {{"private_key", str(a.prv)}, {"text", str("abc")}, {"text_hex", str("616263")}, {"sign", str(sign)}})})));

  auto verify = [&](const std::string& pub, const std::string& text, const std::string& sig) {
    return json::Array(cli({"tVerifySign", pub, text, sig}).out)[0].CastTo<json::Object>();
  };
  EXPECT_EQ(verify(a.pub, "abc", sign)["verify"].Pack(true), "true");
  EXPECT_EQ(verify(a.pub, "abd", sign)["verify"].Pack(true), "false");
  EXPECT_EQ(verify(b.pub, "abc", sign)["verify"].Pack(true), "false");
  // Both an empty and an undecodable signature give five members, with public_key first and error
  // last.
  for (const std::string& bad : {std::string(""), std::string("AAAA")}) {
    const json::Object result = verify(a.pub, "abc", bad);
    ASSERT_EQ(result.Size(), 5u);
    EXPECT_EQ(result.Begin()->name, "public_key");
    EXPECT_EQ(std::prev(result.End())->name, "error");
    EXPECT_NE(result["error"].Pack(true), "");
  }
  // An empty text is refused by the signer; the verifier still shows the four members.
  const json::Object empty_sign = json::Array(cli({"tSignString", a.prv, ""}).out)[0].CastTo<json::Object>();
  EXPECT_EQ(empty_sign.Size(), 1u);
  EXPECT_EQ(empty_sign.Begin()->name, "error");
  EXPECT_EQ(verify(a.pub, "", sign).Size(), 5u);
  // The scalar 0 is no key: nothing is signed with it.
  const json::Object zero_key = json::Array(cli({"tSignString", "AAAA", "abc"}).out)[0].CastTo<json::Object>();
  ASSERT_EQ(zero_key.Size(), 1u);
  EXPECT_EQ(zero_key.Begin()->name, "error");
  // The error text names the library function and code that refused the zero scalar.
  EXPECT_NE(zero_key["error"].Pack(true).find("eckey_set_prvkey:770"), std::string::npos);
}

TEST(CliLocalTest, TextHexShowsTheBytesAsGiven) {
  const KeyPair a = new_pair();
  const std::string gbk = "\xd6\xd0\xce\xc4";  // GBK, the program's charset
  const json::Object result = json::Array(cli({"tSignString", a.prv, gbk}).out)[0].CastTo<json::Object>();
  EXPECT_EQ(result["text_hex"].Pack(true), "d6d0cec4");
  // The same characters in UTF-8 give the same signed text.
  const std::string sign = result["sign"].Pack(true);
  // The byte length passed is 6, the UTF-8 length, while text_hex showed the 4 bytes given on the
  // command line.
  EXPECT_EQ(VerifySign(a.pub.c_str(), "\xe4\xb8\xad\xe6\x96\x87", 6, sign.c_str()), 0);
}

// Each local command runs once with a good input and once with a bad one. Even the bad inputs must
// write only to standard output and exit 0.
TEST(CliLocalTest, LocalCommandsWriteNothingToStandardError) {
  const KeyPair a = new_pair();
  char sign[ZELKORA_SIGN_SIZE];
  ASSERT_EQ(SignString(a.prv.c_str(), "text", 4, sign), 0);
  const std::vector<std::vector<std::string>> runs = {
      {"tGeneratePairkey", "3"},
      {"tCheckPairkey", "[" + json_text(a.prv) + "," + json_text(a.pub) + ",\"AAAA\",\"*\"]"},
      {"tGeneratePubkeyByPrvkey", "[" + json_text(a.prv) + ",\"*\"]"},
      {"tGenerateAddrByPubkey", "[" + json_text(a.pub) + ",\"*\"]"},
      {"tGenerateAddrByPrvkey", "[" + json_text(a.prv) + ",\"AAAA\"]"},
      {"tSignString", a.prv, "text"},
      {"tSignString", "*", "text"},
      {"tVerifySign", a.pub, "text", sign},
      {"tVerifySign", a.pub, "text", "*"},
      {"tCheckPairkey", "{}"},
  };
  for (const auto& args : runs) {
    const program_run run = cli(args);
    EXPECT_EQ(run.status, 0) << args[0];
    EXPECT_NE(run.out, "") << args[0];
    // Every run here has at least two arguments, so args[1] exists.
    EXPECT_EQ(run.err, "") << args[0] << " " << args[1];
  }
}

// Output that does not reach standard output is a failure: one line on standard
// error, exit status 1, whatever the program was writing.
TEST(CliLocalTest, AFailedWriteOfTheOutputIsReported) {
  const std::vector<std::vector<std::string>> runs = {
      {kCli, "tGeneratePairkey", "3"},     // the result array
      {kCli, "tGeneratePairkey", "2000"},  // more than one buffer
      {kCli},                              // the usage text
      {kCli, "tCheckPairkey", "{"},        // a reader's message and the usage text
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args.size() > 1 ? args[1] : "no argument");
    // Standard output is /dev/full, where every write fails with ENOSPC. 2000 pairs fill more than
    // one buffer, so a failure while flushing in mid-output is covered too.
    const program_run run = run_program(args, {}, {}, "/dev/full");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zelkora_cli: writing standard output failed: No space left on device\n");
  }
}

// A result nobody can see, or one that the memory left cannot hold, is no result: one
// line on standard error and exit status 1. Only a fault of the input gets the message
// and the usage text.
TEST(CliLocalTest, AFailureThatIsNoInputFaultGivesExitStatus1) {
  // Runs with standard output closed; the expected message says nothing was run.
  const program_run closed = run_program({kCli, "tGeneratePairkey", "1"}, {}, {1});
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.err, "zelkora_cli: standard output is closed: nothing was run\n");

  // Placed after the closed-output check so that check still runs under a sanitizer.
  SKIP_UNDER_SANITIZER("a sanitizer's shadow memory does not fit under an address-space limit");
  // ulimit -v caps the address space in kilobytes, and exec replaces the shell with the program,
  // passing the path as "$0" and the rest as "$@". Three million pairs cannot be held, so
  // std::bad_alloc must end the run with nothing on standard output.
  const program_run no_memory =
      run_program({"/bin/sh", "-c", "ulimit -v 80000 && exec \"$0\" \"$@\"", kCli, "tGeneratePairkey", "3000000"});
  EXPECT_EQ(no_memory.status, 1);
  EXPECT_EQ(no_memory.out, "");
  EXPECT_EQ(no_memory.err, "zelkora_cli: failed, no result printed: std::bad_alloc\n");
}

TEST(CliLocalTest, TheProgramNeedsNoSharedSdk) {
  // ldd lists the shared libraries the program loads; the SDK must not be among them.
  const program_run run = run_program({"/usr/bin/ldd", kCli});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.find("Zelkora_SDK"), std::string::npos) << run.out;
}

}  // namespace
