# The peers of the end-to-end tests themselves: the stand-in and tinyproxy as processes
# of a test that is killed.
set(test_links_sdk OFF)
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(${test_target} PRIVATE nlohmann_json::nlohmann_json)
target_compile_definitions(${test_target} PRIVATE ZELKORA_STANDIN_PATH="$<TARGET_FILE:zelkora_standin>")
add_dependencies(${test_target} zelkora_standin)
set_property(GLOBAL APPEND PROPERTY ZELKORA_TESTS_NEEDING_CERTS ${test_target})
