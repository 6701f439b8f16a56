// A C++ application of the installed JSON headers beside the library, built at the
// C++11 level that its project asks for.
#include <Zelkora_SDK.h>
#include <json/json.h>

#include <cstring>
#include <iostream>
#include <string>

int main() {
  // The number goes through the reader's and the writer's number conversions.
  const std::string text = CJson(R"({"b":[1.5,2],"a":"x","c":{"e":true,"d":null}})").Marshal('&');
  std::cout << GetVersionStr() << " " << text << "\n";
  if (std::strcmp(GetVersionStr(), "Zelkora_SDK_V1.1") != 0) return 1;
  return text == "a=x&b=1.5,2&c=d=null&e=true" ? 0 : 2;
}
