// The shared library exports exactly its interface and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "elf_symbols.h"

namespace {

// Each name the library defines must either be one of the listed interface names or start with
// "crypto::" or "util::"; a second pass then requires every listed name to have been found, so
// both extra and missing exports fail.
TEST(SdkExportsTest, ExactlyTheInterface) {
  const std::set<std::string> c_interface = {
      "GetVersionStr", "GetErrorStr",   "SetCharset",       "GeneratePairkey", "GeneratePubkeyByPrvkey",
      "GenerateAddrByPubkey", "GenerateAddrByPrvkey", "CheckPairkey", "SignString", "VerifySign",
      "EncryptDES3",   "DecryptDES3",   "EncryptAES128",    "DecryptAES128",   "GenerateTransSql",
      "KipSign",       "KipVerifySign", "s_error",          "errstr(char*, unsigned long)",
  };
  const std::vector<std::string> names = defined_dynamic_symbols(ZELKORA_SDK_LIBRARY, true);
  // An empty list would let both loops pass without checking anything, so the test stops here
  // instead.
  ASSERT_FALSE(names.empty());
  std::set<std::string> found;
  for (const std::string& name : names) {
    if (c_interface.count(name)) {
      found.insert(name);
    } else {
      // rfind(prefix, 0) can match only at position 0, so it acts as a starts-with test.
      EXPECT_TRUE(name.rfind("crypto::", 0) == 0 || name.rfind("util::", 0) == 0) << "exported: " << name;
    }
  }
  for (const std::string& name : c_interface) EXPECT_TRUE(found.count(name)) << "missing: " << name;
  // The program's own functions stay out of the library.
  EXPECT_FALSE(found.count("SignRetString"));
}

}  // namespace
