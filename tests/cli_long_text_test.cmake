# The program's own source is compiled into the test (its main renamed), so it links the
# program's build of the units, the HTTP client and the service settings. Each test holds
# a text of 2 GiB: they take the lock of the tests that hold gigabytes.
set(test_links_sdk OFF)
target_sources(${test_target} PRIVATE $<TARGET_OBJECTS:zelkora_sdk_cli> $<TARGET_OBJECTS:zelkora_core>)
target_include_directories(${test_target} PRIVATE ${PROJECT_SOURCE_DIR}/c/include ${PROJECT_SOURCE_DIR}/c/cli)
target_link_libraries(${test_target} PRIVATE zelkora_sdk_cli zelkora_chttp zelkora_service_config zelkora_json)
# Huge pages for malloc's large blocks: touching 2 GiB a page of 4 KiB at a time costs
# seconds of page faults on a virtual machine.
set(test_properties
  "RESOURCE_LOCK zelkora_memory TIMEOUT 280 ENVIRONMENT_MODIFICATION GLIBC_TUNABLES=set:glibc.malloc.hugetlb=1")
