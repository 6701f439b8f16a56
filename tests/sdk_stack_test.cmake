# The program built to trust the test CA runs against an HTTPS service inside the test
# process; the record builders run from the shared library.
include(${CMAKE_CURRENT_LIST_DIR}/cli_standin_program.cmake)
find_package(Threads REQUIRED)
target_link_libraries(${test_target} PRIVATE zelkora_test_tls_server Threads::Threads)
target_compile_definitions(${test_target} PRIVATE ZELKORA_TEST_CERT_DIR="${PROJECT_BINARY_DIR}/test-certs")
