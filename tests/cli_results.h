// The program built to trust the test CA, run as a process, and the texts it prints for the
// service commands: the result array in the writer's indented form, with signatures and time
// stamps checked by rule.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "run_program.h"
#include "service_peers.h"

namespace peers {

const char* const s_cli = ZELKORA_CLI_STANDIN_PATH;
// The test-only client key pair whose public key the stand-in verifies "mch_sign" with.
const char* const s_client_key = "fcBLdj+mmltyjNLs9BOLlgrth/H2sZthwrrfz/Q0ogc=";

inline program_run cli(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = {s_cli};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, env);
}

inline const std::string& usage() {
  static const std::string text = cli({}).out;
  return text;
}

// Replaces every "mch_sign" value that is a base64 signature by "*".
inline std::string mask_signatures(const std::string& text) {
  static const std::regex signature("\"mch_sign\":\"[A-Za-z0-9+/]{40,}={0,2}\"");
  return std::regex_replace(text, signature, "\"mch_sign\":\"*\"");
}

// The result array as the program writes it: indented by tabs, one member a line.
inline std::string element(const std::vector<std::string>& members) {
  std::string text = "\t{\n";
  for (size_t i = 0; i < members.size(); ++i) text += "\t\t" + members[i] + (i + 1 < members.size() ? ",\n" : "\n");
  return text + "\t}";
}

inline std::string array(const std::vector<std::string>& elements) {
  if (elements.empty()) return "[]\n";
  std::string text = "[\n";
  for (size_t i = 0; i < elements.size(); ++i) text += elements[i] + (i + 1 < elements.size() ? ",\n" : "\n");
  return text + "]\n";
}

// The stand-in's answer members, in its order, as the program prints them.
inline std::vector<std::string> answer(const std::string& mch_id, const std::string& path, int no,
                                       const char* retcode = "0", const char* retmsg = "OK") {
  return {"\"retcode\":\"" + std::string(retcode) + "\"",
          "\"retmsg\":\"" + std::string(retmsg) + "\"",
          "\"mch_id\":\"" + mch_id + "\"",
          "\"path\":\"" + path + "\"",
          "\"request_no\":\"" + std::to_string(no) + "\"",
          "\"mch_sign\":\"*\""};
}

inline std::string verified(const std::string& mch_id, const std::string& path, int no) {
  std::vector<std::string> members = answer(mch_id, path, no);
  members.push_back("\"mch_sign_verify\":true");
  return element(members);
}

inline std::string error_element(const std::string& text) { return element({"\"error\":\"" + text + "\""}); }

// Bytes in lowercase hexadecimal, as the text_hex: trace shows them.
inline std::string hex_of(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// The logged body with "timestamp" (checked to be close to now) shown as "T" and "mch_sign"
// (checked to be the last member) as "*".
inline std::string shown_body(const json& entry) {
  std::string body = entry["body"].get<std::string>();
  std::smatch match;
  static const std::regex timestamp("\"timestamp\":\"([0-9]+)\"");
  if (std::regex_search(body, match, timestamp)) {
    EXPECT_LE(std::labs(std::atol(match[1].str().c_str()) - static_cast<long>(std::time(nullptr))), 10L) << body;
    body = std::regex_replace(body, timestamp, "\"timestamp\":\"T\"");
  }
  const json parsed = json::parse(body);
  EXPECT_EQ((--parsed.end()).key(), "mch_sign") << body;
  return mask_signatures(body);
}

// The index of the only header of that name in the logged request, or -1.
inline int header_index(const json& entry, const std::string& name, const std::string& value) {
  int index = -1, count = 0;
  for (size_t i = 0; i < entry["headers"].size(); ++i) {
    if (entry["headers"][i][0] == name) {
      ++count;
      index = entry["headers"][i][1] == value ? static_cast<int>(i) : -2;
    }
  }
  return count == 1 ? index : -1;
}

}  // namespace peers
