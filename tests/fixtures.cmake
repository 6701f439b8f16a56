# Test fixtures shared by several test programs.
#
# zelkora_test_certs: a CTest fixture that makes throwaway, test-only TLS material with the
# openssl command in ZELKORA_TEST_CERT_DIR (see standin/make_test_certs.sh for the files).
# A test program whose tests need it says so in its <module>_test.cmake with
#   set_property(GLOBAL APPEND PROPERTY ZELKORA_TESTS_NEEDING_CERTS ${test_target})
# and every test discovered in it then requires the fixture and gets a time limit of 120 s
# (a test that talks to a server fails by hanging more often than not).
#
# zelkora_standin: the stand-in ledger service (usage at the top of standin/standin.cpp).

# Test programs name the same directory as ${PROJECT_BINARY_DIR}/test-certs.
set(ZELKORA_TEST_CERT_DIR ${PROJECT_BINARY_DIR}/test-certs)

include(${CMAKE_CURRENT_LIST_DIR}/standin/standin.cmake)

find_program(ZELKORA_OPENSSL_COMMAND openssl REQUIRED)
find_program(ZELKORA_BASH_COMMAND bash REQUIRED)
add_test(NAME zelkora_test_certs
  COMMAND ${ZELKORA_BASH_COMMAND} ${CMAKE_CURRENT_LIST_DIR}/standin/make_test_certs.sh ${ZELKORA_TEST_CERT_DIR})
set_tests_properties(zelkora_test_certs PROPERTIES
  FIXTURES_SETUP zelkora_test_certs
  ENVIRONMENT "OPENSSL=${ZELKORA_OPENSSL_COMMAND}")

# The fixture is attached to the tests of each program that asks for it, once CTest
# has discovered them.
get_property(zelkora_cert_users GLOBAL PROPERTY ZELKORA_TESTS_NEEDING_CERTS)
foreach(user ${zelkora_cert_users})
  zelkora_set_discovered_properties(${user} needs_certs "FIXTURES_REQUIRED zelkora_test_certs TIMEOUT 120")
endforeach()
