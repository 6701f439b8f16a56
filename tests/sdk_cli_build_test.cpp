// The program's build of the C interface: the same functions, plus the two trace
// lines of every address derivation.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "Zelkora_SDK.h"

namespace {

TEST(SdkCliBuildTest, AddressDerivationWritesBothSteps) {
  char addr[ZELKORA_ADDR_SIZE];
  testing::internal::CaptureStdout();
  ASSERT_EQ(GenerateAddrByPubkey(" ", addr), 0);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "step1=00b472a266d0bd89c13706a4132ccfb16f7c3b9fcb\n"
            "step2=527686a3fe1b092eb652122846442df20b0c71861ef984269bfce17917f59e5f\n");
  EXPECT_STREQ(addr, "1HT7xU2Ngenf7D4yocz2SAcnNLW7rK8d4E");
}

TEST(SdkCliBuildTest, AFailedDerivationWritesNothing) {
  char addr[ZELKORA_ADDR_SIZE];
  testing::internal::CaptureStdout();
  EXPECT_EQ(GenerateAddrByPubkey("*", addr), -1);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
