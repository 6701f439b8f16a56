# The scripts under scripts/ as a newcomer meets them: --help, missing or bad
# arguments, and install-deps.sh as an unprivileged user (tests/scripts/scripts_test.sh).
add_test(NAME scripts COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/scripts/scripts_test.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(scripts PROPERTIES TIMEOUT 300)
