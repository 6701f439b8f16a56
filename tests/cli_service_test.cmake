# End-to-end tests of the service commands through the program, against the stand-in
# service over real HTTPS on 127.0.0.1 (and tinyproxy as a real proxy).
include(${CMAKE_CURRENT_LIST_DIR}/cli_standin_program.cmake)
