# The JSON module is header-only: no SDK link.
set(test_links_sdk OFF)
target_link_libraries(${test_target} PRIVATE zelkora_json)
