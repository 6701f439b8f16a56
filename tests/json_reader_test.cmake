# The JSON module is header-only: no SDK link.
set(test_links_sdk OFF)
target_link_libraries(${test_target} PRIVATE zelkora_json)
# The depth test reads on a thread of its own with a small stack.
find_package(Threads REQUIRED)
target_link_libraries(${test_target} PRIVATE Threads::Threads)
