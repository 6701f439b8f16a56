# The program zelkora_cli, linked from two relocatable objects that the build also
# leaves as deliverables: zelkora_cli.o (the program's main module) and
# Zelkora_SDK.o (the program's build of the C interface), beside its own static
# build of the SDK units and the HTTP client.
add_library(zelkora_cli_main OBJECT ${PROJECT_SOURCE_DIR}/c/cli/zelkora_cli.cpp)
# The program's own functions of the C interface (SignRetString) are declared only
# for the program's build.
target_compile_definitions(zelkora_cli_main PRIVATE ZELKORA_CLI_BUILD)
target_link_libraries(zelkora_cli_main PRIVATE zelkora_json zelkora_warnings)
target_include_directories(zelkora_cli_main PRIVATE ${PROJECT_SOURCE_DIR}/c/include ${PROJECT_SOURCE_DIR}/c/cli)
if(TARGET zelkora_chttp)
  target_link_libraries(zelkora_cli_main PRIVATE zelkora_chttp)
endif()
if(TARGET zelkora_service_config)
  target_link_libraries(zelkora_cli_main PRIVATE zelkora_service_config)
endif()

set(zelkora_cli_o ${PROJECT_BINARY_DIR}/zelkora_cli.o)
set(zelkora_sdk_o ${PROJECT_BINARY_DIR}/Zelkora_SDK.o)
add_custom_command(OUTPUT ${zelkora_cli_o}
  COMMAND ${CMAKE_LINKER} -r -o ${zelkora_cli_o} $<TARGET_OBJECTS:zelkora_cli_main>
  DEPENDS zelkora_cli_main $<TARGET_OBJECTS:zelkora_cli_main>
  COMMAND_EXPAND_LISTS VERBATIM)
add_custom_command(OUTPUT ${zelkora_sdk_o}
  COMMAND ${CMAKE_LINKER} -r -o ${zelkora_sdk_o} $<TARGET_OBJECTS:zelkora_sdk_cli>
  DEPENDS zelkora_sdk_cli $<TARGET_OBJECTS:zelkora_sdk_cli>
  COMMAND_EXPAND_LISTS VERBATIM)

add_executable(zelkora_cli ${zelkora_cli_o} ${zelkora_sdk_o} $<TARGET_OBJECTS:zelkora_core>)
set_source_files_properties(${zelkora_cli_o} ${zelkora_sdk_o} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
set_target_properties(zelkora_cli PROPERTIES LINKER_LANGUAGE CXX)
target_link_libraries(zelkora_cli PRIVATE zelkora_openssl)
if(TARGET zelkora_chttp)
  target_link_libraries(zelkora_cli PRIVATE zelkora_chttp)
endif()
install(TARGETS zelkora_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
