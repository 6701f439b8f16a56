# The HTTP client against real HTTPS servers on 127.0.0.1: one inside the test process, the
# stand-in service as a process, and tinyproxy as a real proxy.
set(test_links_sdk OFF)
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(${test_target} PRIVATE zelkora_chttp zelkora_test_tls_server zelkora_json nlohmann_json::nlohmann_json)
target_compile_definitions(${test_target} PRIVATE
  ZELKORA_TEST_CERT_DIR="${PROJECT_BINARY_DIR}/test-certs"
  ZELKORA_STANDIN_DIR="${PROJECT_SOURCE_DIR}/tests/standin"
  ZELKORA_STANDIN_PATH="$<TARGET_FILE:zelkora_standin>")
add_dependencies(${test_target} zelkora_standin)
set_property(GLOBAL APPEND PROPERTY ZELKORA_TESTS_NEEDING_CERTS ${test_target})
