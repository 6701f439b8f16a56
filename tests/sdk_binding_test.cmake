# Consumers of the shared library that bring symbols of the library's own names, built
# here against the library as any application would be; the test runs them.
set(test_links_sdk OFF)
set(zelkora_binding_dir ${CMAKE_CURRENT_SOURCE_DIR}/binding)
add_executable(zelkora_binding_sha256 ${zelkora_binding_dir}/own_sha256.cpp)
add_executable(zelkora_binding_s_error ${zelkora_binding_dir}/own_s_error.c)
add_executable(zelkora_binding_reader ${zelkora_binding_dir}/read_s_error.c)
foreach(consumer zelkora_binding_sha256 zelkora_binding_s_error zelkora_binding_reader)
  target_link_libraries(${consumer} PRIVATE Zelkora_SDK zelkora_warnings)
endforeach()
# Every symbol of these two goes into their dynamic symbol table, where the dynamic
# linker looks first for each name, also for the library's references.
target_link_options(zelkora_binding_sha256 PRIVATE -rdynamic)
target_link_options(zelkora_binding_s_error PRIVATE -rdynamic)
# Not position-independent: such a program takes the library's variables into its own
# data by copy relocations where it can, which a thread-local variable never is.
set_target_properties(zelkora_binding_reader PROPERTIES POSITION_INDEPENDENT_CODE OFF)
target_compile_options(zelkora_binding_reader PRIVATE -fno-pie)
target_link_options(zelkora_binding_reader PRIVATE -no-pie)
find_package(Threads REQUIRED)
target_link_libraries(zelkora_binding_reader PRIVATE Threads::Threads)

target_compile_definitions(${test_target} PRIVATE
  ZELKORA_SDK_LIBRARY="$<TARGET_FILE:Zelkora_SDK>"
  ZELKORA_BINDING_SHA256="$<TARGET_FILE:zelkora_binding_sha256>"
  ZELKORA_BINDING_S_ERROR="$<TARGET_FILE:zelkora_binding_s_error>"
  ZELKORA_BINDING_READER="$<TARGET_FILE:zelkora_binding_reader>")
add_dependencies(${test_target} zelkora_binding_sha256 zelkora_binding_s_error zelkora_binding_reader)
