// Fuzz target: the program's handling of service records and service answers,
// without the network. The program's own source is compiled into this target
// (its main renamed), so the steps run exactly as the program runs them.
//
// The first byte chooses the command (low nibble, over the twelve service rows)
// and what the rest of the input is:
// - bit 7 clear: the records argument. Each record goes through the command's
//   pre-pass, then its signed map and its request (signing text, body, client
//   signature). Once the pre-pass has passed, nothing may throw; the client
//   signature must verify over the signing text; the body must hold every entry
//   of the map, and read back to itself; an object member given as an object is
//   sent as that very object.
// - bit 7 set: the text of a 200 answer, turned into the record's result element
//   without any exception; printed as the program prints it, that element is strict
//   JSON and reads back to itself.
// Bit 6 turns on the verbose traces.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#define main zelkora_cli_main
#include "zelkora_cli.cpp"
#undef main

namespace {

// The stand-in's test-only client pair (tests/standin/test_only_keys.txt).
const char s_client_prvkey[] = "fcBLdj+mmltyjNLs9BOLlgrth/H2sZthwrrfz/Q0ogc=";
const char s_client_pubkey[] = "AsArSDdSer97jED4jmZqMlGzR8l5yZc9wSuShD02qRsd";

[[noreturn]] void broken(const char* property) {
  std::fprintf(stderr, "service_records: %s\n", property);
  std::abort();
}

bool is_error_element(const json::UnknownElement& element) {
  if (element.Type() != json::TYPE_OBJECT) return false;
  const json::Object& object = element.CastTo<json::Object>();
  json::Object::const_iterator error = object.Find("error");
  return error != object.End() && error->element.Type() == json::TYPE_STRING;
}

void check_request(const service_row& row, const signed_map& mpsig, const json::Object& body) {
  const json::Object::const_iterator sign = body.Find("mch_sign");
  if (sign == body.End() || sign->element.Type() != json::TYPE_STRING) broken("the body has no client signature");
  const std::string sigss = canonical_text(mpsig);
  const std::string& signature = sign->element.CastTo<json::String>().Value();
  if (VerifySign(s_client_pubkey, sigss.data(), static_cast<int>(sigss.size()), signature.c_str()) != 0) {
    broken("the client signature does not verify over the signing text");
  }

  const size_t expected_size = mpsig.size() + (mpsig.count("mch_sign") ? 0 : 1);
  if (body.Size() != expected_size) broken("the body's members are not the map's entries");
  for (const auto& entry : mpsig) {
    if (entry.first == "mch_sign") continue;
    const json::Object::const_iterator member = body.Find(entry.first);
    if (member == body.End()) broken("an entry of the map is missing from the body");
    if (is_object_member(row, entry.first)) {
      if (member->element.Type() != json::TYPE_OBJECT) broken("an object member is not an object in the body");
    } else if (member->element.Type() != json::TYPE_STRING ||
               member->element.CastTo<json::String>().Value() != entry.second) {
      broken("an entry's text is not the body's string");
    }
  }
  // As it is sent: strict JSON, which reads back to itself.
  const std::string sent = body_text(body);
  for (const char c : sent) {
    if (static_cast<unsigned char>(c) < 0x20) broken("a raw control byte is sent");
  }
  json::Object again;
  again.Parse(sent);
  if (!(again == body)) broken("the body does not read back to itself");
}

// What is signed is what is sent: an object member that the record gives as an object
// goes into the body as that very object, with only the names the request adds.
void check_objects(const service_row& row, const json::UnknownElement& record, const json::Object& body) {
  const json::Object& members = record.CastTo<json::Object>();
  for (json::Object::const_iterator member = members.Begin(); member != members.End(); ++member) {
    if (!is_object_member(row, member->name) || member->element.Type() != json::TYPE_OBJECT) continue;
    const json::Object::const_iterator sent = body.Find(member->name);
    if (sent == body.End() || sent->element.Type() != json::TYPE_OBJECT) broken("an object member is not sent");
    json::UnknownElement expected = member->element;
    if (row.fill == fill_submit) {
      expected["sign_str"];
      expected["sign"] = sent->element["sign"];
    }
    if (!(expected == sent->element)) broken("an object member is sent as another object than the record's");
  }
}

void run_records(const service_row& row, const std::string& text, bool verbose) {
  json::Array params;
  try {
    params.Parse(text);
  } catch (const json::Exception&) {
    return;
  }
  // The pre-pass ends the command with the program's message for what it finds.
  std::vector<record_memo> memos(params.Size());
  try {
    for (size_t i = 0; i < params.Size(); ++i) row.check(row, params[i], memos[i]);
  } catch (const std::exception&) {
    return;
  }
  const std::string mch_id = "fuzz";
  for (size_t i = 0; i < params.Size(); ++i) {
    try {
      signed_map mpsig;
      json::UnknownElement element;
      if (!row.fill(row, mch_id, params[i], memos[i], mpsig, element)) {
        if (!is_error_element(element)) broken("a record that ends early has no error element");
        continue;
      }
      json::Object body;
      if (!build_request(row, s_client_prvkey, verbose, mpsig, body, element)) {
        if (!is_error_element(element)) broken("a record that does not sign has no error element");
        continue;
      }
      check_request(row, mpsig, body);
      check_objects(row, params[i], body);
      if (verbose) trace_body(body);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "service_records: %s\n", e.what());
      broken("a record threw after the pre-pass");
    }
  }
}

void run_answer(const service_row& row, const std::string& text) {
  json::UnknownElement result;
  try {
    result = answer_element(row, text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "service_records: %s\n", e.what());
    broken("an answer threw");
  }
  if (result.Type() != json::TYPE_OBJECT) broken("an answer's result is not an object");
  const json::Object& object = result.CastTo<json::Object>();
  const json::Object::const_iterator verified = object.Find("mch_sign_verify");
  if (verified != object.End() && verified->element.Type() != json::TYPE_BOOLEAN) {
    broken("the signature check of an answer is not a boolean");
  }
  // As the program prints it: strict JSON, which reads back to the same element.
  json::Array printed;
  printed.Insert(result);
  char* written = nullptr;
  size_t size = 0;
  std::FILE* file = open_memstream(&written, &size);
  if (file == nullptr || !print_result(printed, file) || std::fclose(file) != 0) broken("printing failed");
  const std::string shown(written, size);
  std::free(written);
  for (const char c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') broken("a raw control byte is printed");
  }
  json::Array again;
  try {
    again.Parse(shown);
  } catch (const json::Exception& e) {
    std::fprintf(stderr, "service_records: %s\n", e.what());
    broken("the printed result does not read back");
  }
  if (!(again == printed)) broken("the printed result reads back to another element");
}

}  // namespace

// libFuzzer alone calls this: the traces and the derivation lines go nowhere.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool charset_set = SetCharset("GBK") == 0;
  if (!charset_set) std::abort();
  if (size == 0) return 0;
  const size_t rows = sizeof s_services / sizeof s_services[0];
  const service_row& row = s_services[(data[0] & 0x0f) % rows];
  const bool answer = (data[0] & 0x80) != 0;
  const bool verbose = (data[0] & 0x40) != 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (answer) {
    run_answer(row, text);
  } else {
    run_records(row, text, verbose);
  }
  return 0;
}
