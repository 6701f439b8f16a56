# End-to-end tests of the service commands through the program, against the stand-in
# service over real HTTPS on 127.0.0.1 (and tinyproxy as a real proxy).
include(${CMAKE_CURRENT_LIST_DIR}/cli_standin_program.cmake)
# The configure's rule of ZELKORA_DOMAIN is run beside the program's, by this cmake.
target_compile_definitions(${test_target} PRIVATE ZELKORA_CMAKE_COMMAND="${CMAKE_COMMAND}"
  ZELKORA_DOMAIN_RULE="${PROJECT_SOURCE_DIR}/cmake/domain_rule.cmake")
