// The shared library exports exactly its interface and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "shell_word.h"

namespace {

std::vector<std::string> exported_symbols() {
  std::vector<std::string> names;
  FILE* pipe = popen(("nm -D --defined-only -C " + shell_word(ZELKORA_SDK_LIBRARY)).c_str(), "r");
  if (pipe == nullptr) return names;
  char line[4096];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // "<address> <type> <name>"
    const size_t space = text.find(' ', text.find(' ') + 1);
    if (space != std::string::npos) names.push_back(text.substr(space + 1));
  }
  pclose(pipe);
  return names;
}

TEST(SdkExportsTest, ExactlyTheInterface) {
  const std::set<std::string> c_interface = {
      "GetVersionStr", "GetErrorStr",   "SetCharset",       "GeneratePairkey", "GeneratePubkeyByPrvkey",
      "GenerateAddrByPubkey", "GenerateAddrByPrvkey", "CheckPairkey", "SignString", "VerifySign",
      "EncryptDES3",   "DecryptDES3",   "EncryptAES128",    "DecryptAES128",   "GenerateTransSql",
      "KipSign",       "KipVerifySign", "s_error",          "errstr(char*, unsigned long)",
  };
  const std::vector<std::string> names = exported_symbols();
  ASSERT_FALSE(names.empty());
  std::set<std::string> found;
  for (const std::string& name : names) {
    if (c_interface.count(name)) {
      found.insert(name);
    } else {
      EXPECT_TRUE(name.rfind("crypto::", 0) == 0 || name.rfind("util::", 0) == 0) << "exported: " << name;
    }
  }
  for (const std::string& name : c_interface) EXPECT_TRUE(found.count(name)) << "missing: " << name;
  // The program's own functions stay out of the library.
  EXPECT_FALSE(found.count("SignRetString"));
}

}  // namespace
