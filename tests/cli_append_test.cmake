# End-to-end tests of the information-entry append and the submit commands through the
# program, against the stand-in service over real HTTPS on 127.0.0.1.
include(${CMAKE_CURRENT_LIST_DIR}/cli_standin_program.cmake)
