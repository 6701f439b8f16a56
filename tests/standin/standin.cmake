# The stand-in ledger service (zelkora_standin) and the HTTPS server it is built on, which
# tests may also run inside their own process (zelkora_test_tls_server).
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZELKORA_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(OpenSSL REQUIRED COMPONENTS SSL Crypto)
find_package(nlohmann_json 3 REQUIRED)
find_package(Threads REQUIRED)

add_library(zelkora_test_tls_server STATIC ${CMAKE_CURRENT_LIST_DIR}/tls_server.cpp)
target_include_directories(zelkora_test_tls_server PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zelkora_test_tls_server
  PUBLIC PkgConfig::ZELKORA_HTTPLIB OpenSSL::SSL zelkora_openssl Threads::Threads
  PRIVATE zelkora_warnings)

add_executable(zelkora_standin ${CMAKE_CURRENT_LIST_DIR}/standin.cpp)
target_compile_definitions(zelkora_standin PRIVATE
  ZELKORA_TEST_CERT_DIR="${ZELKORA_TEST_CERT_DIR}"
  ZELKORA_STANDIN_DIR="${CMAKE_CURRENT_LIST_DIR}")
target_link_libraries(zelkora_standin PRIVATE zelkora_test_tls_server nlohmann_json::nlohmann_json zelkora_warnings)
