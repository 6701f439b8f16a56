// Texts that the signing calls cannot take whole: a signing text or an answer's text
// over INT_MAX bytes ends its record with an error of its own, never with a signature
// or a verdict over part of it. The program's own steps run on such texts directly.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#define main zelkora_cli_main
#include "zelkora_cli.cpp"
#undef main

#include "sanitizers.h"

namespace {

const char s_client_prvkey[] = "fcBLdj+mmltyjNLs9BOLlgrth/H2sZthwrrfz/Q0ogc=";

// Under ThreadSanitizer every touched byte costs four of shadow: 2 GiB texts do not fit.
#if defined(__SANITIZE_THREAD__)
#define SKIP_WITHOUT_ROOM() GTEST_SKIP() << "no room for texts of 2 GiB under ThreadSanitizer"
#else
#define SKIP_WITHOUT_ROOM() (void)0
#endif

std::string error_of(const json::UnknownElement& element) {
  const json::Object& object = element.CastTo<json::Object>();
  EXPECT_EQ(object.Size(), 1u);
  return object["error"].Pack(true);
}

TEST(cli_long_text, a_signing_text_over_int_max_bytes_is_not_signed) {
  SKIP_WITHOUT_ROOM();
  signed_map mpsig;
  // "x=" and the value: INT_MAX + 1 bytes, of which no signing text is made.
  mpsig["x"].assign(static_cast<size_t>(INT_MAX) - 1, 'a');
  json::Object body;
  json::UnknownElement element;
  EXPECT_FALSE(build_request(service("tVorAssetQuery"), s_client_prvkey, false, mpsig, body, element));
  EXPECT_EQ(error_of(element), "the signing text of 2147483648 bytes is too long to sign");
  EXPECT_EQ(body.Find("mch_sign"), body.End());
}

TEST(cli_long_text, an_answer_text_over_int_max_bytes_gets_no_verdict) {
  SKIP_UNDER_SANITIZER("a 2 GiB answer takes minutes under a sanitizer");
  json::Object answer;
  answer["retcode"] = std::string("0");
  answer["retmsg"] = std::string("OK");
  answer["mch_sign_verify"] = true;  // the server's own, which goes
  // "big=" and the value, then "&mch_sign_verify=true&retcode=0&retmsg=OK": INT_MAX + 1 bytes,
  // made in place. The answer is taken over by the result, its text never made whole: the
  // test holds 2 GiB, not five times as much.
  static_cast<json::String&>(answer["big"]).Value().assign(static_cast<size_t>(INT_MAX) - 44, 'a');
  answer["mch_sign"] = std::string("MEQCIBs=");
  const json::UnknownElement result = verified_answer(service("tVorAssetQuery"), answer);
  const json::Object& object = result.CastTo<json::Object>();
  EXPECT_EQ(object.Find("mch_sign_verify"), object.End());
  EXPECT_EQ(object["error"].Pack(true), "the signing text of 2147483648 bytes is too long to verify");
  EXPECT_EQ(object.Size(), 5u);
}

}  // namespace
