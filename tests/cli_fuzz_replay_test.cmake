# The fuzz target compiles the program's source into itself, so it links the
# program's build of the units, the HTTP client and the service settings.
set(test_links_sdk OFF)
set(fuzz_source ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/service_records.cpp)
set_source_files_properties(${fuzz_source} PROPERTIES
  COMPILE_DEFINITIONS "LLVMFuzzerTestOneInput=fuzz_service_records_one")
target_sources(${test_target} PRIVATE ${fuzz_source}
  $<TARGET_OBJECTS:zelkora_sdk_cli> $<TARGET_OBJECTS:zelkora_core>)
target_include_directories(${test_target} PRIVATE ${PROJECT_SOURCE_DIR}/c/include ${PROJECT_SOURCE_DIR}/c/cli)
target_link_libraries(${test_target} PRIVATE zelkora_sdk_cli zelkora_chttp zelkora_service_config zelkora_json)
