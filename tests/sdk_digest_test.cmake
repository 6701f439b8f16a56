# Linked from the program's build of the units, not from the shared library.
set(test_links_sdk OFF)
target_sources(${test_target} PRIVATE $<TARGET_OBJECTS:zelkora_sdk_cli> $<TARGET_OBJECTS:zelkora_core>)
target_link_libraries(${test_target} PRIVATE zelkora_sdk_cli)
