# Included by the test programs that run the service commands end to end. The program is
# built a second time, as zelkora_cli_standin, trusting the throwaway CA that the fixture
# zelkora_test_certs makes, and ending a transfer that moves no byte for 10 s instead of
# 300 s, so that a test of a stalled service ends soon; the tests hand it the stand-in's
# port with --domain.
if(NOT TARGET zelkora_cli_standin)
  zelkora_add_service_config(zelkora_service_config_standin "${PROJECT_BINARY_DIR}/test-certs/ca.pem" 10)
  add_executable(zelkora_cli_standin ${PROJECT_SOURCE_DIR}/c/cli/zelkora_cli.cpp
    $<TARGET_OBJECTS:zelkora_sdk_cli> $<TARGET_OBJECTS:zelkora_core>)
  target_include_directories(zelkora_cli_standin PRIVATE ${PROJECT_SOURCE_DIR}/c/include ${PROJECT_SOURCE_DIR}/c/cli)
  target_compile_definitions(zelkora_cli_standin PRIVATE ZELKORA_CLI_BUILD)
  target_link_libraries(zelkora_cli_standin PRIVATE zelkora_json zelkora_warnings zelkora_chttp
    zelkora_service_config_standin zelkora_openssl)
endif()

find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(${test_target} PRIVATE nlohmann_json::nlohmann_json)
target_compile_definitions(${test_target} PRIVATE
  ZELKORA_CLI_STANDIN_PATH="$<TARGET_FILE:zelkora_cli_standin>"
  ZELKORA_STANDIN_PATH="$<TARGET_FILE:zelkora_standin>"
  ZELKORA_STANDIN_DIR="${PROJECT_SOURCE_DIR}/tests/standin"
  ZELKORA_TEST_CERT_DIR="${PROJECT_BINARY_DIR}/test-certs")
add_dependencies(${test_target} zelkora_cli_standin zelkora_standin)
set_property(GLOBAL APPEND PROPERTY ZELKORA_TESTS_NEEDING_CERTS ${test_target})
