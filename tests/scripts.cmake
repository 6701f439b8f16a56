# The scripts under scripts/ as a newcomer meets them: --help, missing, bad or unknown
# arguments and settings, bench.sh over the built zelkora_bench when there is one,
# build.sh's listings with the real cmake, and install-deps.sh as an unprivileged user;
# and a run of the test killed midway leaves nothing (tests/scripts/scripts_test.sh).
add_test(NAME scripts COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/scripts/scripts_test.sh ${PROJECT_SOURCE_DIR}
  "$<$<TARGET_EXISTS:zelkora_bench>:$<TARGET_FILE:zelkora_bench>>")
set_tests_properties(scripts PROPERTIES TIMEOUT 300)
